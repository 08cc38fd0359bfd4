// SQL statements over real records: field conditions by type, the archive partition, bound
// values against injection, deletes and updates that keep keys and locks right.
#include "platform/numimage.h"
#include "platform/text.h"
#include "tests/recordmgr/bridge_fixture.h"

namespace ctb::recordmgr::test {
namespace {

// Table 1 lives in file 1 (archive file). Fields: 1 code (0/4 text), 2 number (4/2 int16),
// 3 name (6/6 text), 4 amount (12/8 double). Table 2 lives in file 2 (temporary file).
class Defs : public SqlDefinitionSource {
  public:
    // Only tables 1 and 2 map to a file, each to the file of its own number, and any other table
    // gets 0. Table 2 has a file but no fields in FindField, so a condition on its fields is
    // refused (see the injection test).
    int FileOfTable(int table) const override { return table == 1 || table == 2 ? table : 0; }
    bool FindField(int table, int field, SqlFieldSpec* layout) const override {
        // Indexed by field number minus one. The first two values of each entry are the offset and
        // width given above the class.
        static const SqlFieldSpec kFields[] = {{0, 4, 1}, {4, 2, 6}, {6, 6, 1}, {12, 8, 8}};
        // Returning false for field numbers outside 1..4 keeps `field - 1` inside kFields.
        if (table != 1 || field < 1 || field > 4) return false;
        *layout = kFields[field - 1];
        return true;
    }
};

std::string Row(const std::string& code, int16_t n, const std::string& name, double amount) {
    std::string name6 = platform::PadRight(name, 6);
    // Fields are joined in layout order. For example, Row("AB", 5, "Rossi", 1234.56) gives "AB  ",
    // the two MKI bytes of 5, "Rossi " and the eight MKD bytes of 1234.56.
    return platform::PadRight(code, 4) + platform::MKI(n) + name6 + platform::MKD(amount);
}

class SqlStatementTest : public BridgeTest {
  protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Records inserted through block a go into this archive.
        bridge_ = NewBridge("B-01012023-31122023");
        bridge_->SetSqlDefinitions(&defs_);
        Block a(bridge_.get());
        ASSERT_EQ(a.Open(1), 0);
        ASSERT_EQ(a.Insert(Row("AB", 5, "Rossi", 1234.56)), 0);
        ASSERT_EQ(a.Insert(Row("CD", 7, "", 0.5)), 0);
        // A record written with zero bytes where text and number were never set.
        std::string zeros = platform::PadRight("EF", 4) + std::string(16, '\0');
        ASSERT_EQ(a.Insert(zeros), 0);
        // The position blocks are kept so tests can read back the archive a block was opened on
        // and reuse block a for a keyed read.
        block_a_ = a.pb;
        // Switching the archive before opening block b puts its AB record in a second archive.
        // Table 1 then holds four records: three in this year's archive and one in last year's.
        bridge_->SetSys_NumArc("B-01012022-31122022");
        Block b(bridge_.get());
        ASSERT_EQ(b.Open(1), 0);
        ASSERT_EQ(b.Insert(Row("AB", 9, "Bianchi", -3)), 0);
        block_b_ = b.pb;
    }

    std::unique_ptr<SqlStatement> Statement(bool distinct = false, int32_t top = 0,
                                            const SqlSelectColumns* cols = nullptr) {
        return bridge_->SQLHelper_GetObject(1, distinct, top, cols);
    }
    int64_t Count(SqlStatement& s) {
        // Count must be set before CreateSQL so that the text built is a count. The same statement
        // object goes with its text to the bridge.
        s.Count = true;
        const std::string sql = s.CreateSQL();
        return bridge_->SQLHelper_GetCountResult(1, sql, s);
    }
    int64_t CountAll() {
        auto s = Statement();
        return Count(*s);
    }

    Defs defs_;
    std::unique_ptr<DbBridge> bridge_;
    std::string block_a_, block_b_;
};

TEST_P(SqlStatementTest, FieldConditionsByTypeOnRealRecords) {
    using Add = void (*)(SqlStatement&);
    struct Case {
        const char* what;
        Add add;
        int64_t count;
    };
    const Case cases[] = {
        {"text equal, padded to the width",
         [](SqlStatement& s) {
             // "AB" matches the padded "AB  " in both archives, so the expected count is 2.
             s.AddConfCampoValore("", "T001", "T001.001", 0, std::string("AB"));
         },
         2},
        {"text of zero bytes reads blank",
         [](SqlStatement& s) { s.AddConfCampoValore("", "T001", "T001.003", 0, std::string("")); },
         2},
        {"text greater",
         [](SqlStatement& s) {
             // Codes greater than AB are CD and EF, so the expected count is 2.
             s.AddConfCampoValore("", "T001", "T001.001", 4, std::string("AB"));
         },
         2},
        {"int16 greater or equal",
         [](SqlStatement& s) { s.AddConfCampoValore("", "T001", "T001.002", 5, int64_t{7}); }, 2},
        {"int16 zero bytes read 0",
         [](SqlStatement& s) { s.AddConfCampoValore("", "T001", "T001.002", 0, int64_t{0}); }, 1},
        {"double equal",
         [](SqlStatement& s) { s.AddConfCampoValore("", "T001", "T001.004", 0, 1234.56); }, 1},
        {"double from text",
         [](SqlStatement& s) {
             // The spaces around the 1 do not stop it being read as a number. The amounts compared
             // are 1234.56, 0.5, 0 (from zero bytes) and -3.
             s.AddConfCampoValore("", "T001", "T001.004", 2, std::string(" 1 "));
         },
         3},
        {"between",
         [](SqlStatement& s) {
             // Numbers 5 and 7 fall in 5..8, but 9 does not, so the expected count is 2.
             s.AddConfBetweenValori("", "T001", "T001.002", int64_t{5}, int64_t{8});
         },
         2},
        {"like ignores case",
         [](SqlStatement& s) { s.AddConfLikeValore("", "T001", "T001.003", "ro%"); }, 1},
        {"is null: blank field",
         [](SqlStatement& s) { s.AddConfCampoIsNull("", "T001", "T001.003"); }, 2},
        {"in values",
         [](SqlStatement& s) {
             // ZZ matches no record, so only CD and EF count.
             s.AddConfCampoInValori_4("", "T001", "T001.001",
                                      {std::string("CD"), std::string("EF"), std::string("ZZ")});
         },
         2},
        {"empty in list",
         [](SqlStatement& s) { s.AddConfCampoInValori_4("", "T001", "T001.001", {}); }, 0},
        {"grouped or with not",
         [](SqlStatement& s) {
             // Together with the next line this gives NOT (n = 5 OR n = 7), with the bracket
             // opened in the prefix and closed in the suffix. Of 5, 7, 0 and 9, the records with 0
             // and 9 remain.
             s.AddConfCampoValore_2("NOT (", "T001", "T001.002", 0, int64_t{5}, "");
             s.AddConfCampoValore_2("OR", "T001", "T001.002", 0, int64_t{7}, ")");
         },
         2},
        {"archive column",
         [](SqlStatement& s) {
             // Only the record inserted through block b carries last year's archive.
             s.AddConfCampoValore("", "T001", "Sys_NumArc", 0, std::string("B-01012022-31122022"));
         },
         1},
        {"history key reads empty",
         [](SqlStatement& s) {
             s.AddConfCampoValore("", "T001", "Sys_Storico", 0, std::string(""));
         },
         4},
    };
    // Each case gets a new statement so its conditions do not add to the previous case's.
    for (const Case& c : cases) {
        auto s = Statement();
        c.add(*s);
        EXPECT_EQ(Count(*s), c.count)
            << c.what << ": " << s->Text() << " " << bridge_->SQLHelper_LastError();
    }
}

TEST_P(SqlStatementTest, InjectionAttemptsFindNothingAndHarmNothing) {
    const std::string attacks[] = {"AB' OR '1'='1", "AB\"; DROP TABLE BIL_001; --", "%' OR 1=1 --"};
    for (const std::string& v : attacks) {
        auto s = Statement();
        // The value is bound, not spliced into the text, so no code equals the whole string and
        // the count is 0.
        s->AddConfCampoValore("", "T001", "T001.001", 0, v);
        EXPECT_EQ(Count(*s), 0) << v;
        auto d = Statement();
        d->AddConfCampoValore("", "T001", "T001.003", 0, v);
        d->Delete = true;
        const std::string sql = d->CreateSQL();
        // The delete itself must succeed. Since it matches nothing, CountAll stays at 4
        // afterwards.
        EXPECT_TRUE(bridge_->SQLHelper_Delete(1, sql, *d)) << bridge_->SQLHelper_LastError();
    }
    EXPECT_EQ(CountAll(), 4);
    // Names and operators from outside are refused before any SQL is made.
    using Add = void (*)(SqlStatement&);
    // These pass table names, field names, connectives, suffixes, HAVING text or ORDER BY text
    // containing SQL. They also include a table without field definitions and a system column not
    // open to conditions.
    const Add refused[] = {
        [](SqlStatement& s) { s.AddConfCampoValore("", "T001; DROP", "T001.001", 0, int64_t{1}); },
        [](SqlStatement& s) { s.AddConfCampoValore("", "T001", "rec) OR (1", 0, int64_t{1}); },
        [](SqlStatement& s) {
            s.AddConfCampoValore("OR 1=1 OR", "T001", "T001.001", 0, int64_t{1});
        },
        [](SqlStatement& s) {
            s.AddConfCampoValore_2("", "T001", "T001.001", 0, int64_t{1}, "); --");
        },
        [](SqlStatement& s) { s.AddHaving("1=1; DELETE FROM BIL_001"); },
        [](SqlStatement& s) { s.AddOrderByCustom("'x'", 0); },
        [](SqlStatement& s) { s.AddConfCampoValore("", "T002", "T002.001", 0, int64_t{1}); },
        [](SqlStatement& s) { s.AddConfCampoValore("", "T001", "Sys_UserNumber", 0, int64_t{1}); },
    };
    for (Add add : refused) {
        auto s = Statement();
        add(*s);
        // Each refusal records an error, leaves CreateSQL empty and makes the count call return
        // -1.
        EXPECT_FALSE(s->LastError().empty());
        EXPECT_EQ(s->CreateSQL(), "");
        EXPECT_EQ(bridge_->SQLHelper_GetCountResult(1, s->Text(), *s), -1);
    }
    // Only the statement's own text runs.
    auto s = Statement();
    s->Count = true;
    s->CreateSQL();
    // The text passed differs from the one the statement built, so it is refused and nothing is
    // deleted.
    EXPECT_EQ(bridge_->SQLHelper_GetCountResult(1, "DELETE FROM BIL_001", *s), -1);
    EXPECT_EQ(CountAll(), 4);
}

TEST_P(SqlStatementTest, DeleteIsConfinedToTheArchiveOfThePositionBlock) {
    std::string arc, storico;
    // The archive and history key are read back from block a's position block.
    ASSERT_TRUE(bridge_->SQLHelper_GetPosBlk(block_a_, 1, &arc, &storico));
    EXPECT_EQ(arc, "B-01012023-31122023");  // the archive the block was opened on
    auto d = Statement();
    d->AddConfCampoValore("", "T001", "T001.001", 0, std::string("AB"));
    // The " AND" connective confines the delete to block a's archive. Only this year's AB goes, so
    // 4 becomes 3.
    d->AddConfCampoValore(" AND", "T001", "Sys_NumArc", 0, arc);
    d->Delete = true;
    std::string sql = d->CreateSQL();
    ASSERT_TRUE(bridge_->SQLHelper_Delete(1, sql, *d)) << bridge_->SQLHelper_LastError();
    EXPECT_EQ(CountAll(), 3);
    auto other = Statement();
    other->AddConfCampoValore("", "T001", "T001.001", 0, std::string("AB"));
    EXPECT_EQ(Count(*other), 1);  // the other archive's AB is still there
}

TEST_P(SqlStatementTest, UpdateRewritesFieldsAndKeys) {
    auto cols = bridge_->SQLHelperSelectColumns_GetObject();
    // Field 2 is set to 42, and field 3 is copied from field 1. The condition selects CD, which
    // exists in one archive only.
    cols->AddUpdateColumn("T001", "T001.002", int64_t{42});
    cols->AddUpdateColumnFromColumn("T001", "T001.003", "T001", "T001.001");
    auto u = Statement(false, 0, cols.get());
    u->AddConfCampoValore("", "T001", "T001.001", 0, std::string("CD"));
    u->Update = true;
    u->CreateSQL();
    ASSERT_EQ(bridge_->ExecuteUpdateQuery(*u), 0) << bridge_->SQLHelper_LastError();
    // The record is found again by its integer key (key 2), so the key column moved too.
    Block b(bridge_.get());
    // Block a's position block is reused to read from the same archive the update changed.
    b.pb = block_a_;
    ASSERT_EQ(b.Get(Op::kGetEqual, 1, Int16Key(42)), 0);
    EXPECT_EQ(CodeOf(b.rec), "CD  ");
    // Bytes 6..11 hold the name, now the code "CD  " padded to six.
    EXPECT_EQ(b.rec.substr(6, 6), "CD    ");
}

TEST_P(SqlStatementTest, SelectWithColumnsOrderJoinAndLimit) {
    auto cols = bridge_->SQLHelperSelectColumns_GetObject();
    cols->AddColumn_3("T001", "T001.001", "T001_T001.001");
    cols->AddCustomColumn_2("T001.002 * 2", "twice");
    auto s = Statement(false, 2, cols.get());
    // The condition n > 0 matches 5, 7 and 9, and top 2 keeps two of them.
    s->AddConfCampoValore("", "T001", "T001.002", 4, int64_t{0});
    // The expected rows, n = 9 (twice is 18) then n = 7 (twice is 14), show this order is
    // descending. The first row is therefore last year's AB.
    s->AddOrderBy("T001", "T001.002", 1);
    const std::string sql = s->CreateSQL();
    auto rows = bridge_->SQLHelper_GetQueryRecorset(1, sql, *s);
    ASSERT_TRUE(rows) << bridge_->SQLHelper_LastError();
    ASSERT_EQ(rows->rows.size(), 2u);
    EXPECT_EQ(rows->columns[0], "T001_T001.001");
    EXPECT_EQ(std::get<std::string>(rows->rows[0][0]), "AB  ");
    EXPECT_EQ(std::get<int64_t>(rows->rows[0][1]), 18);
    EXPECT_EQ(std::get<int64_t>(rows->rows[1][1]), 14);
    // Each table appears once in a statement.
    EXPECT_EQ(s->NewJoinStatement_4("T001"), 0);
}

// Every test above runs once for each record manager backend.
CTB_BRIDGE_BACKENDS(SqlStatementTest);

}  // namespace
}  // namespace ctb::recordmgr::test
