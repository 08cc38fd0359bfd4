// The accounting situation: account records through the insert batch of table 11, the
// duplicate test, the replacement of a company's accounts, the account plan and the header marks.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/numimage.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "tests/transfer/transfer_fixture.h"
#include "transfer/field_copier.h"
#include "transfer/situation.h"

namespace ctb {
namespace {

using test::Part;

// Each test starts with company 0001 registered and current, and with an accounts batch open on
// ctx_, so WriteAccountBalance queues into that batch until EndAccountsBatch.
class SituationTest : public test::TransferTest {
  protected:
    void SetUp() override {
        TransferTest::SetUp();
        // The source key takes 17 characters with its trailing blank; PutAccount writes the
        // 16-character form at offset 3 of a blank record, so a blank follows it there too.
        AddCompany("0001", "RSSMRA80A01H501U ");
        BeginAccountsBatch(ctx_);
    }

    // Offsets are 0-based: source key at 3, sub-account 20, its description 35, account 87,
    // balance text 99, plan code 112 and plan description 118; every other byte of the 802 record
    // stays blank.
    void PutAccount(const std::string& account, const std::string& sub, const std::string& balance,
                    const std::string& plan = "") {
        PutSource(802, {{3, "RSSMRA80A01H501U"},
                        {20, sub},
                        {35, "DESCRIZIONE " + sub},
                        {87, account},
                        {99, balance},
                        {112, plan},
                        {118, "PIANO DEI CONTI " + plan}});
    }
    // Key("110100", "001") is "0001" + "110100" and 6 blanks + "001" and 12 blanks, 31 characters,
    // read by key number 5.
    static std::string Key(const std::string& account, const std::string& sub) {
        return "0001" + platform::PadRight(account, 12) + platform::PadRight(sub, 15);
    }
    std::string Account(const std::string& account, const std::string& sub) {
        return ReadRecord(11, 5, Key(account, sub));
    }
    // g_Ilin is set to 36 first because BtrInsert names no table; the key goes in with
    // AreaSetKeyPadre, the description at 14, the type at 66 and the sign at 74.
    void AddChartAccount(const std::string& account, const std::string& description,
                         const std::string& type, const std::string& sign) {
        StorageGlobals().g_Ilin = 36;
        AreaSetKeyPadre(36, account);
        AreaNew(36);
        AreaPutPart(36, 14, static_cast<int>(description.size()), description);
        AreaPutPart(36, 66, 1, type);
        AreaPutPart(36, 74, 1, sign);
        std::string position, key;
        ASSERT_EQ(BtrInsert(&position, 1, &key), 0) << BoxTexts();
    }
};

// A balance text with leading blanks such as "   -1234.567" is stored as the 8-byte double
// -1234.567 at offset 98; chart data is copied when the account is found in table 36 and left
// blank when it is not.
TEST_F(SituationTest, AccountRecordsWithAndWithoutTheChartOfAccounts) {
    AddChartAccount("110100", "CASSA CONTANTI", "A", "S");
    PutAccount("110100", "001", "   -1234.567");
    EXPECT_TRUE(WriteAccountBalance(ctx_));
    PutAccount("999999", "", "0.001");
    EXPECT_TRUE(WriteAccountBalance(ctx_));
    EXPECT_TRUE(EndAccountsBatch(ctx_));
    // Once the batch has ended, no account of the run is left pending.
    EXPECT_TRUE(ctx_.InRunAccounts.empty());

    const std::string a = Account("110100", "001");
    ASSERT_FALSE(a.empty()) << BoxTexts();
    // Company and account, with the account padded to 12.
    EXPECT_EQ(Part(a, 12, 16), "0001110100      ");
    EXPECT_EQ(platform::TrimRight(Part(a, 28, 52)), "CASSA CONTANTI");
    EXPECT_EQ(Part(a, 80, 1), "A");
    EXPECT_EQ(Part(a, 88, 1), "S");
    EXPECT_EQ(platform::CVD(Part(a, 98, 8)), -1234.567);  // the same negative double
    EXPECT_EQ(Part(a, 107, 15), platform::PadRight("001", 15));
    EXPECT_EQ(platform::TrimRight(Part(a, 122, 52)), "DESCRIZIONE 001");

    const std::string b = Account("999999", "");
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(Part(b, 28, 52), std::string(52, ' '));  // not in the chart: blank
    EXPECT_EQ(Part(b, 80, 1), " ");
    EXPECT_EQ(Part(b, 88, 1), " ");
    EXPECT_EQ(platform::CVD(Part(b, 98, 8)), 0.001);
    // A missing chart account shows no box either.
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

// A key is a duplicate while it waits in the batch and also once it has been written to table 11.
TEST_F(SituationTest, DuplicatesAreFoundBeforeAndAfterTheFlush) {
    PutAccount("110100", "001", "1");
    // Nothing has been written yet, so the key is absent.
    EXPECT_FALSE(AccountExists(ctx_, Key("110100", "001"), 5));
    EXPECT_TRUE(WriteAccountBalance(ctx_));
    EXPECT_TRUE(AccountExists(ctx_, Key("110100", "001"), 5));  // still in the batch
    // The record is only in the batch; table 11 has none of company 0001 yet.
    EXPECT_EQ(CountRecords(11, 1, "0001"), 0);
    PutAccount("110100", "001", "2");
    EXPECT_FALSE(WriteAccountBalance(ctx_));  // an unattended run sends it anyway: refused

    // Enough accounts to make the batch flush on its own: each stays findable, and the
    // duplicate has not stopped the flush.
    char account[16];
    // "2%05d" gives the accounts 200000 to 200149; for i = 3 it gives "200003", which is sent
    // again below.
    for (int i = 0; i < 150; ++i) {
        std::snprintf(account, sizeof account, "2%05d", i);
        PutAccount(account, "", "1");
        ASSERT_TRUE(WriteAccountBalance(ctx_));
        EXPECT_TRUE(AccountExists(ctx_, Key(account, ""), 5)) << account;
    }
    EXPECT_GT(CountRecords(11, 1, "0001"), 0);  // flushed at least once
    PutAccount("200003", "", "1");
    EXPECT_FALSE(WriteAccountBalance(ctx_));  // flushed already, found in table 11
    EXPECT_TRUE(EndAccountsBatch(ctx_));
    // 151 = 110100/001 plus the 150 generated accounts; neither refused duplicate adds a record.
    EXPECT_EQ(CountRecords(11, 1, "0001"), 151);
    // The first record's balance 1 stays and the refused 2 is not written.
    EXPECT_EQ(platform::CVD(Part(Account("110100", "001"), 98, 8)), 1);
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

// DeleteByKeyPrefix on key 1 removes only the records whose company prefix matches.
TEST_F(SituationTest, ARetransferredCompanyLosesEveryEarlierAccount) {
    AddCompany("0002", "VRDLGU70B02F205X ");
    MakeCurrent("0001");
    for (const char* acc : {"110100", "120100", "130100"}) {
        PutAccount(acc, "001", "5");
        // Return values are not checked here; the counts below check the result.
        WriteAccountBalance(ctx_);
    }
    ASSERT_TRUE(EndAccountsBatch(ctx_));  // the end of company 0001: its accounts are written
    ASSERT_EQ(CountRecords(11, 1, "0001"), 3);
    MakeCurrent("0002");
    PutAccount("110100", "001", "5");
    WriteAccountBalance(ctx_);  // the batch goes on after a flush
    ASSERT_TRUE(EndAccountsBatch(ctx_));
    ASSERT_EQ(CountRecords(11, 1, "0002"), 1);

    DeleteByKeyPrefix(11, "0001", 1);
    EXPECT_EQ(CountRecords(11, 1, "0001"), 0);
    EXPECT_EQ(CountRecords(11, 1, "0002"), 1);
    // Table numbers 0 and 9999 name no table and leave table 11 untouched.
    DeleteByKeyPrefix(0, "0002", 1);  // no table: nothing
    DeleteByKeyPrefix(9999, "0002", 1);
    EXPECT_EQ(CountRecords(11, 1, "0002"), 1);
}

TEST_F(SituationTest, AReplacedCompanyKeepsWhatTheSectionBringsAgainAndLosesTheRest) {
    // The stored position of a key-5 record in table 11, or empty when the key is absent; an equal
    // position before and after shows the record was updated where it stood.
    auto position = [](const std::string& key) {
        StorageGlobals().g_Ilin = 11;
        std::string k = key, at;
        return BtrGetEqual(&at, 5, &k) == 0 ? at : std::string();
    };
    auto balance = [this](const std::string& account) {
        return platform::CVD(Part(Account(account, "001"), 98, 8));
    };
    AddCompany("0002", "VRDLGU70B02F205X ");
    MakeCurrent("0002");
    PutAccount("110100", "001", "5");
    WriteAccountBalance(ctx_);
    MakeCurrent("0001");
    ReplaceAccounts(ctx_, "0001");  // nothing stored yet
    for (const char* acc : {"110100", "120100", "130100"}) {
        PutAccount(acc, "001", "5");
        ASSERT_TRUE(WriteAccountBalance(ctx_));
    }
    ASSERT_TRUE(EndAccountsBatch(ctx_));
    ASSERT_EQ(CountRecords(11, 1, "0001"), 3);
    const std::string kept = position(Key("110100", "001"));
    const std::string changed = position(Key("120100", "001"));

    // The same company again: 110100 unchanged, 120100 changed, 140100 new, 130100 not brought.
    ReplaceAccounts(ctx_, "0001");
    // After ReplaceAccounts, the stored accounts of 0001 no longer block the section from bringing
    // them again.
    EXPECT_FALSE(AccountExists(ctx_, Key("130100", "001"), 5));  // stored ones count as absent
    PutAccount("110100", "001", "5");
    EXPECT_TRUE(WriteAccountBalance(ctx_));
    EXPECT_TRUE(AccountExists(ctx_, Key("110100", "001"), 5));
    PutAccount("120100", "001", "7");
    EXPECT_TRUE(WriteAccountBalance(ctx_));
    PutAccount("140100", "001", "1");
    EXPECT_TRUE(WriteAccountBalance(ctx_));
    PutAccount("110100", "001", "9");
    EXPECT_FALSE(WriteAccountBalance(ctx_));  // the first record of an account wins
    ASSERT_TRUE(EndAccountsBatch(ctx_));

    // 110100, 120100 and 140100 remain; 130100 was not brought again and is removed.
    EXPECT_EQ(CountRecords(11, 1, "0001"), 3);
    EXPECT_EQ(position(Key("110100", "001")), kept);
    EXPECT_EQ(balance("110100"), 5);
    EXPECT_EQ(position(Key("120100", "001")), changed);
    EXPECT_EQ(balance("120100"), 7);
    EXPECT_EQ(balance("140100"), 1);
    EXPECT_TRUE(Account("130100", "001").empty());
    EXPECT_EQ(CountRecords(11, 1, "0002"), 1);  // another company's accounts stay
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

// The plan goes to table 197 under its code padded to 6 ("PC01  "), with its description at 7 and
// an X at 47.
TEST_F(SituationTest, AccountPlanAndHeaderMarks) {
    PutAccount("110100", "001", "1", "");
    FinishAccountsCompany();  // no plan code: nothing
    // With an empty prefix every record is counted, so table 197 is still empty.
    EXPECT_EQ(CountRecords(197, 1, ""), 0);
    // The area of 802 now holds plan PC01 for FinishAccountsCompany to take.
    PutAccount("110100", "001", "1", "PC01");
    FinishAccountsCompany();
    std::string plan = ReadRecord(197, 1, "PC01  ");
    ASSERT_FALSE(plan.empty()) << BoxTexts();
    EXPECT_EQ(platform::TrimRight(Part(plan, 7, 40)), "PIANO DEI CONTI PC01");
    EXPECT_EQ(Part(plan, 47, 1), "X");
    // A second finish with the same plan does not add a second plan record.
    FinishAccountsCompany();
    EXPECT_EQ(CountRecords(197, 1, ""), 1);

    // The header of table 88 starts with no position, with a calculation date at 457.
    StorageGlobals().g_Ilin = 88;
    AreaSetNoPosition(88);
    AreaPutPart(88, 457, 8, "01012024");  // a calculation date: 470 is marked
    FinishSituationCompany();
    const std::string h = ReadRecord(88, 1, "0001");
    ASSERT_FALSE(h.empty()) << BoxTexts();
    // The header takes the plan code at 1000, marks at 337 and 1566, today's date at 217, and "X"
    // then two blanks in the three bytes from 471.
    EXPECT_EQ(Part(h, 1000, 6), "PC01  ");
    EXPECT_EQ(Part(h, 337, 1), "X");
    EXPECT_EQ(Part(h, 1566, 1), "X");
    EXPECT_EQ(Part(h, 217, 8), TodayText());
    EXPECT_EQ(Part(h, 471, 3), "X  ");
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

}  // namespace
}  // namespace ctb
