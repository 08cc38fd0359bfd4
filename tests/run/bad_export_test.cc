// Exports that are not what the transfer expects: every good record is kept, and what is
// refused or cannot be read is said. These run the real domain modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/presenter.h"
#include "platform/text.h"
#include "run/section_reader.h"
#include "run/transfer_run.h"
#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/state.h"
#include "tests/support/archive_fixture.h"
#include "transfer/listing.h"

namespace ctb {
namespace {

class BadExportTest : public test::ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        ResetListingState();
        p_.DefinitionDrive = p_.InstallDrive = p_.ImportDrive = "C:";
        p_.ImportFolder = "\\EXPORT\\";
        p_.PeriodStart = "01012023";
        p_.PeriodEnd = "31122023";
        p_.PeriodKind = "B";
        p_.PrintListing = "0";
        p_.UserNumber = 7;
        p_.Unattended = true;
        StorageGlobals().g_NoBtrError = true;
    }
    void TearDown() override {
        ResetListingState();
        ArchiveTest::TearDown();
    }
    static test::SectionRecord Account(const std::string& tax, const std::string& account,
                                       const std::string& sub, const std::string& balance) {
        test::SectionRecord r(802);
        r.Company(tax).Set(87, account).Set(20, sub).Set(99, balance);
        return r;
    }
    // Company number + account + sub-account of every record of table 11, in key order.
    std::vector<std::string> Accounts() {
        std::vector<std::string> out;
        StorageGlobals().g_Ilin = 11;
        std::string position, key;
        for (int16_t s = BtrGetFirst(&position, 1, &key); s == 0;
             s = BtrGetNext(&position, 1, key, &key)) {
            std::string sub = AreaGetPart(11, 108, 15);
            std::replace(sub.begin(), sub.end(), '\0', ' ');
            out.push_back(platform::TrimRight(AreaGetPart(11, 13, 4) + " " +
                                              platform::TrimRight(AreaGetPart(11, 17, 12)) + " " +
                                              sub));
        }
        return out;
    }

    RunParameters p_;
};

TEST_F(BadExportTest, CompanyRecordsApartKeepEveryAccount) {
    InsertCompany("0001", "XXX", "", "X SPA");
    InsertCompany("0002", "YYY", "", "Y SPA");
    WriteSection("SIT-CONT", {Account("XXX", "100", "1", "10"), Account("YYY", "200", "1", "20"),
                              Account("XXX", "300", "1", "30")});
    EXPECT_EQ(RunTransfer(p_), RunOutcome::kEnded);
    EXPECT_EQ(Accounts(), std::vector<std::string>({"0001 100 1", "0001 300 1", "0002 200 1"}));
}

TEST_F(BadExportTest, DuplicateAccountInAnUnattendedRunKeepsTheRestOfTheBatch) {
    InsertCompany("0001", "XXX", "", "X SPA");
    InsertCompany("0002", "YYY", "", "Y SPA");
    WriteSection("SIT-CONT", {Account("XXX", "100", "1", "10"), Account("XXX", "100", "1", "99"),
                              Account("XXX", "300", "1", "30"), Account("YYY", "200", "1", "20")});
    EXPECT_EQ(RunTransfer(p_), RunOutcome::kEnded);
    EXPECT_EQ(Accounts(), std::vector<std::string>({"0001 100 1", "0001 300 1", "0002 200 1"}));
    StorageGlobals().g_Ilin = 11;
    std::string key = "0001100         1              ";
    std::string position;
    ASSERT_EQ(BtrGetEqual(&position, 5, &key), 0);
    EXPECT_DOUBLE_EQ(AreaRecordSet(11)->CampoDouble(98, 3, false), 10.0);  // the first one wins
}

TEST_F(BadExportTest, FlushInsertsTheRecordsAfterARefusedOne) {
    // The engine's batch alone: a duplicate of a unique key in the middle of a batch.
    StorageGlobals().g_Ilin = 11;
    ASSERT_EQ(BtrInsertBatch(0, 100000, {}, nullptr), 0);
    for (const char* account : {"A", "B", "A", "C"}) {
        std::string key = std::string("0001") + account;
        key.resize(31, ' ');
        AreaSetKeyPadre(11, key);
        AreaNew(11);
        ASSERT_EQ(BtrInsertBatch(1, 100000, AreaGet(11), nullptr), 0);
    }
    bool flushed = false;
    EXPECT_EQ(BtrInsertBatch(2, 100000, {}, &flushed), recordmgr::Status::kDuplicateKey);
    EXPECT_TRUE(flushed);
    EXPECT_EQ(Accounts(), std::vector<std::string>({"0001 A", "0001 B", "0001 C"}));
    ASSERT_EQ(boxes_->boxes().size(), 1u);
    EXPECT_NE(boxes_->boxes()[0].text.find("1 record non scritti (stato 5)"), std::string::npos)
        << boxes_->boxes()[0].text;
}

TEST_F(BadExportTest, ReaderKeepsMemoryFlatWhateverTheLineEnds) {
    // CR or LF alone stays in the line, NUL becomes a blank, a long line is cut, the last line
    // needs no CR LF, and a CR LF split across the reader's chunks still ends a line.
    std::string text = "ab\rc\nd?e\r\n";
    text[6] = '\0';
    text += std::string(70000, 'x') + "\r\n";
    text += std::string(2 * 65536 - 1 - text.size(), 'y') + "\r\n";  // CR ends a chunk
    text += "last";
    WriteSection("SIT-CONT", text);
    SectionReader reader;
    ASSERT_EQ(reader.Open("C:\\EXPORT\\SIT-CONT", 10), 0);
    std::vector<std::string> records;
    for (std::string r; reader.Next(&r);) records.push_back(r);
    EXPECT_EQ(reader.error(), 0);
    EXPECT_EQ(records,
              std::vector<std::string>({"ab\rc\nd e  ", "xxxxxxxxxx", "yyyyyyyyyy", "last      "}));
}

}  // namespace
}  // namespace ctb
