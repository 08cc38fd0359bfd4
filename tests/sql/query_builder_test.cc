// The query builder over the installed definitions: operator normalisation, the automatic
// archive condition from the file's position block, CreateSQLCond, the start-up test count
// and the SQL error report.
#include <gtest/gtest.h>

#include "env/messages.h"
#include "env/sysutil.h"
#include "platform/text.h"
#include "sql/query_builder.h"
#include "storage/catalogue.h"
#include "storage/state.h"
#include "storage/vectors.h"
#include "tests/support/test_home.h"

namespace ctb {
namespace {

// The record manager's view of the catalogue, as the file engine gives it.
class CatalogueSpecs : public recordmgr::FileSpecSource {
  public:
    bool FindFileSpec(int file, recordmgr::FileSpec* layout) const override {
        const auto& files = StorageGlobals().files;
        if (file < 1 || file >= static_cast<int>(files.size())) return false;
        const DesFile& d = files[file];
        layout->file_number = file;
        layout->record_length = d.RECLEN;
        const std::string path = platform::Trim(d.PATH);
        layout->partition = path == "ARC" && d.DB == 1 ? recordmgr::Partition::kArchive
                            : path == "TMP"            ? recordmgr::Partition::kUser
                                                       : recordmgr::Partition::kNone;
        layout->keys.clear();
        for (int k = 1; k <= d.KEY; ++k) {
            const DesKey* key = FindDesKey(file, k);
            if (key == nullptr) continue;
            recordmgr::KeySpec ks;
            for (int g = 1; g <= key->SEGS; ++g) {
                const DesSeg* s = FindDesSeg(file, k, g);
                ks.segments.push_back({s->POS, s->LEN, s->ATTR, s->TYPE});
                ks.duplicates = ks.duplicates || (s->ATTR & 1) != 0;
            }
            layout->keys.push_back(ks);
        }
        return true;
    }
};

constexpr int16_t kArcTable = 11;  // accounts: file 10, PATH ARC, DB 1
constexpr int kArcFile = 10;
const char kArcA[] = "B-01012023-31122023";
const char kArcB[] = "B-01012022-31122022";

class QueryBuilderTest : public test::HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        MakeInstallation();
        ResetStorageState();
        const std::string folder = "C:\\STUDIO\\BIL\\";
        std::string error;
        for (const char* family : {"BIL", "TCO"}) {
            ASSERT_TRUE(LoadVectorTablesFrom(folder, family, &error)) << error;
            ASSERT_TRUE(LoadCatalogueFrom(folder, family, &error)) << error;
        }
        LoadMessageFile(folder + "MESSAGGI.XML");
        bridge_ = recordmgr::CreateSqliteBridge(&layouts_);
        bridge_->SetPartialNameDB("cvstudio");
        ASSERT_EQ(bridge_->Initialize("C:\\STUDIO", "BIL", "TCO"), 0) << bridge_->TextERRORSQL();
        std::string buf;
        for (int file : {1, kArcFile}) ASSERT_EQ(bridge_->MyBtrCall_CreateExt(file, -1, buf), 0);
    }
    void TearDown() override {
        bridge_.reset();
        ResetStorageState();
        HomeTest::TearDown();
    }

    // Inserts `n` account records of table 11 in an archive; the block stays open as the
    // file's position block when `keep`.
    void InsertAccounts(const std::string& arc, int n, bool keep) {
        bridge_->SetSys_NumArc(arc);
        std::string pb;
        ASSERT_EQ(bridge_->MyBtrCall_OpenExt(kArcFile, 0, pb), 0);
        for (int i = 0; i < n; ++i) {
            std::string rec(StorageGlobals().files[kArcFile].RECLEN, '\0');
            rec.replace(12, 4, "0001");
            rec.replace(16, 12, platform::PadRight(std::to_string(100 + i), 12));
            rec.replace(107, 15, platform::PadRight(std::to_string(i), 15));
            int32_t len = static_cast<int32_t>(rec.size());
            std::string key(64, ' ');
            ASSERT_EQ(bridge_->MyBtrCall_Insert(2, pb, rec, len, key, 64, 0), 0)
                << bridge_->TextERRORSQL();
        }
        if (keep)
            StorageGlobals().PosBlk.resize(kArcFile + 1), StorageGlobals().PosBlk[kArcFile] = pb;
    }

    CatalogueSpecs layouts_;
    std::unique_ptr<recordmgr::DbBridge> bridge_;
};

TEST_F(QueryBuilderTest, FirstOperatorIsNormalised) {
    struct Case {
        const char* op;
        const char* where;  // how the WHERE clause starts
    };
    // Table 1 lives in a firm-wide file: no automatic condition, no group.
    const Case cases[] = {
        {"AND", " WHERE ctb_txt("},
        {" or ", " WHERE ctb_txt("},
        {"not", " WHERE NOT ctb_txt("},
        {"(", " WHERE ( ctb_txt("},
    };
    for (const Case& c : cases) {
        clsSQLHelper h;
        h.InitProperties(bridge_.get(), 1, false, 0, nullptr);
        h.AddConfCampoValore(c.op, 0, 2, 0, std::string("0001"), c.op[0] == '(' ? ")" : "");
        const std::string sql = h.CreateSQL();
        EXPECT_NE(sql.find(c.where), std::string::npos) << c.op << ": " << sql;
    }
}

// The two orders that used to give wrong SQL: a first condition on the archive replaces the
// automatic one; clearing the automatic one after the first condition is a clear error.
TEST_F(QueryBuilderTest, ArchiveConditionEdgeOrders) {
    InsertAccounts(kArcB, 2, false);
    InsertAccounts(kArcA, 3, true);
    clsSQLHelper first;
    first.InitProperties(bridge_.get(), kArcTable, false, 0, nullptr);
    first.AddConfCampoValore("", 0, "Sys_NumArc", 0, std::string(kArcB));
    const std::string sql = first.CreateSQL();
    EXPECT_EQ(sql.find("Sys_NumArc = ? AND"), std::string::npos) << sql;
    EXPECT_EQ(SqlGetCount(first, true), 2);  // the other archive's records

    clsSQLHelper cleared;
    cleared.InitProperties(bridge_.get(), kArcTable, false, 0, nullptr);
    cleared.AddConfCampoValore("", 0, 5, 0, std::string("0001"));
    cleared.AutomaticSys_NumArc(false);
    StorageGlobals().g_NoBtrError = true;
    EXPECT_EQ(cleared.CreateSQL(), "");
    StorageGlobals().g_NoBtrError = false;
    EXPECT_EQ(SqlGetCount(cleared, true), -1);
    ASSERT_FALSE(boxes_->boxes().empty());
    EXPECT_NE(boxes_->boxes().front().text.find("AutomaticSys_NumArc"), std::string::npos)
        << boxes_->boxes().front().text;
}

TEST_F(QueryBuilderTest, ArchiveConditionComesFromThePositionBlock) {
    InsertAccounts(kArcB, 2, false);
    InsertAccounts(kArcA, 3, true);
    bridge_->SetSys_NumArc(kArcB);  // the block keeps the archive it was opened on

    clsSQLHelper h;
    h.InitProperties(bridge_.get(), kArcTable, false, 0, nullptr);
    EXPECT_EQ(SqlGetCount(h, true), 3);

    clsSQLHelper g;  // user conditions are grouped, then " AND" the archive
    g.InitProperties(bridge_.get(), kArcTable, false, 0, nullptr);
    g.AddConfCampoValore("AND", 0, 5, 1, std::string("0001"));
    g.AddConfCampoValore("OR", 0, "Sys_NumArc", 0, std::string(kArcB));
    const std::string sql = g.CreateSQL();
    EXPECT_NE(sql.find("WHERE ( ctb_txt(T011.rec, 12, 4, 4) <> CAST(? AS BLOB) OR "
                       "T011.Sys_NumArc = ? ) AND T011.Sys_NumArc = ?"),
              std::string::npos)
        << sql;
    g.Count(true);
    EXPECT_EQ(SqlGetCount(g, true), 0);  // the same text again: CODDITTA is 0001 everywhere

    clsSQLHelper all;  // cleared: every archive
    all.InitProperties(bridge_.get(), kArcTable, false, 0, nullptr);
    all.AutomaticSys_NumArc(false);
    EXPECT_EQ(SqlGetCount(all, true), 5);

    EXPECT_FALSE(CountRecordsSql(bridge_.get(), kArcTable, kArcB, true));
    EXPECT_TRUE(CountRecordsSql(bridge_.get(), kArcTable, "B-01012021-31122021", true));

    clsSQLHelper d;  // a delete on the current archive leaves the other one whole
    d.InitProperties(bridge_.get(), kArcTable, false, 0, nullptr);
    d.AddConfCampoValore("", 0, 5, 0, std::string("0001"));
    ASSERT_TRUE(SqlDelete(d, true));
    EXPECT_EQ(SqlGetCount(all, true), 2);
    EXPECT_TRUE(boxes_->boxes().empty());
}

TEST_F(QueryBuilderTest, CreateSQLCondGroupsTheGivenValues) {
    clsSQLHelper h;
    h.InitProperties(bridge_.get(), kArcTable, false, 0, nullptr);
    std::string sql = h.CreateSQLCond(std::nullopt, std::nullopt, std::string("S"));
    EXPECT_TRUE(sql.ends_with(" WHERE ( '' = ? )")) << sql;
    EXPECT_FALSE(h.AutomaticSys_NumArc());

    clsSQLHelper all;
    all.InitProperties(bridge_.get(), kArcTable, false, 0, nullptr);
    all.AddConfCampoValore("", 0, 5, 0, std::string("0001"));
    sql = all.CreateSQLCond(std::string(kArcA), std::string("1"), std::nullopt);
    EXPECT_NE(sql.find("= CAST(? AS BLOB) ) AND ( T011.Sys_NumArc = ? AND '' = ? )"),
              std::string::npos)
        << sql << all.SQLHelperObject()->LastError();
}

TEST_F(QueryBuilderTest, MissingPositionBlockAndFailuresAreReported) {
    clsSQLHelper h;
    h.InitProperties(bridge_.get(), kArcTable, false, 0, nullptr);
    StorageGlobals().g_NoBtrError = true;
    EXPECT_EQ(h.CreateSQL(), "");
    EXPECT_TRUE(boxes_->boxes().empty());
    StorageGlobals().g_NoBtrError = false;
    EXPECT_EQ(h.CreateSQL(), "");  // 90016 is shown; the caller decides
    ASSERT_EQ(boxes_->Numbers(), std::vector<int32_t>{90016});
    const std::string text = boxes_->boxes()[0].text;
    EXPECT_NE(text.find("tabella 11"), std::string::npos) << text;
    EXPECT_NE(text.find("CreateSQL"), std::string::npos) << text;
    EXPECT_NE(text.find(" File 10 PosBlk non impostato"), std::string::npos) << text;

    // The start-up test count: fine on the registry, message 375 when the table is missing.
    EXPECT_TRUE(StartupTestQuery(bridge_.get()));
    bridge_->Dispose();
    EXPECT_FALSE(StartupTestQuery(bridge_.get()));
    EXPECT_EQ(boxes_->Numbers().back(), 375);
}

}  // namespace
}  // namespace ctb
