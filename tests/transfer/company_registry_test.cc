// The registry section: one "ANABIL" record into the registry (1), its snapshot (301) and the
// text-line tables (252, 253, 254, 270).
#include <gtest/gtest.h>

#include "platform/numimage.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "storage/tables.h"
#include "tests/transfer/transfer_fixture.h"
#include "transfer/company_registry.h"
#include "transfer/field_copier.h"
#include "transfer/periods.h"

namespace ctb {
namespace {

using test::Part;

// Exactly 60 characters, as SetUp asserts, so it fills the 60-byte full-name field at 103, and its
// first 40 characters are what the short-name field at 16 must receive.
const std::string kName60 = "ROSSI COSTRUZIONI E RISTRUTTURAZIONI EDILI DEL CENTRO ITALIA";
// The 16-character code sent in source field 3, followed by the "1" of field 19; the registry
// keeps this 17-byte form at both 86 and 56.
const std::string kSourceKey = "RSSMRA80A01H501U1";

class CompanyRegistryTest : public test::TransferTest {
  protected:
    void SetUp() override {
        TransferTest::SetUp();
        ASSERT_EQ(kName60.size(), 60u);
        // Company 0001 already exists under another name, so the tests check that the transfer
        // overwrites it instead of adding a company.
        AddCompany("0001", kSourceKey, "OLD NAME");
    }

    // With the defaults "x" and "1", the two flags end up as "X" and a blank at 718 and 719.
    void PutAnabil(const std::string& flag1401 = "x", const std::string& flag1402 = "1") {
        // Text arrives in lower case and is stored in capitals, except the e-mail of field 1162.
        // Line fields are 20 wide and 40 apart per line, so 1403 + 40 * 9 + 20 = 1783 is the
        // second column of the tenth line.
        PutSource(801, {{3, "RSSMRA80A01H501U"},
                        {19, "1"},
                        {20, "rossi costruzioni e ristrutturazioni edili del centro italia"},
                        {80, "01234567890"},
                        {91, "2"},
                        {126, "via del corso 1, interno 2 bis"},
                        {171, "       -1234.567"},
                        {259, "3"},
                        {1162, "Info@Rossi-Costruzioni.it"},
                        {1332, "692011"},
                        {1398, "100"},
                        {1401, flag1401},
                        {1402, flag1402},
                        {1403, "prima riga"},
                        {1423, "seconda colonna"},
                        {1403 + 40 * 9 + 20, "ultima"},
                        {2603, "tabella 270"}});
    }

    // Only state 1, used by the new-company test, makes the second argument true.
    void Transfer(int16_t buf_state) {
        ClsFrm frm;
        frm.BufState(buf_state);
        MakeCurrent("0001");
        TransferCompanyRegistry(ctx_, buf_state == 1, ctx_.PeriodStart, ctx_.PeriodEnd, " ");
    }

    std::string Registry() { return ReadRecord(1, 1, "0001"); }
    std::string Snapshot() { return ReadRecord(301, 1, "0001"); }
};

TEST_F(CompanyRegistryTest, FieldsOfTheRegistryAndOfItsSnapshot) {
    PutAnabil();
    Transfer(2);
    const std::string reg = Registry();
    ASSERT_FALSE(reg.empty());
    EXPECT_EQ(Part(reg, 86, 17), kSourceKey);
    EXPECT_EQ(Part(reg, 103, 60), kName60);               // stored whole, in capitals
    EXPECT_EQ(Part(reg, 16, 40), kName60.substr(0, 40));  // cut for the short name
    EXPECT_EQ(Part(reg, 56, 17), kSourceKey);
    EXPECT_EQ(Part(reg, 75, 11), "01234567890");
    EXPECT_EQ(platform::CVI(Part(reg, 73, 2)), 2);
    EXPECT_EQ(platform::CVI(Part(reg, 907, 2)), 3);
    EXPECT_EQ(Part(reg, 318, 40), "VIA DEL CORSO 1, INTERNO 2 BIS          ");  // 30 into 40
    // The leading blanks of field 171 are skipped, and the text is stored as an 8-byte double.
    EXPECT_EQ(platform::CVD(Part(reg, 404, 8)), -1234.567);
    // Unlike the name and the address, the e-mail keeps its case; it is padded to 50.
    EXPECT_EQ(Part(reg, 856, 50), platform::PadRight("Info@Rossi-Costruzioni.it", 50));
    EXPECT_EQ(Part(reg, 547, 6), "692011");
    // Neither this description nor "Italia" at 676 is among the source fields put above; the
    // transfer supplies them beside the codes at 547 and 673.
    EXPECT_EQ(platform::TrimRight(Part(reg, 553, 60)), "Servizi forniti da dottori commercialisti");
    EXPECT_EQ(Part(reg, 673, 3), "100");
    EXPECT_EQ(platform::TrimRight(Part(reg, 676, 40)), "Italia");
    EXPECT_EQ(Part(reg, 718, 2), "X ");         // "x" is "X", "1" is blank
    EXPECT_EQ(Part(reg, 6337, 8), "20231231");  // the period end, stored year first

    const std::string snap = Snapshot();
    ASSERT_FALSE(snap.empty());
    EXPECT_EQ(Part(snap, 56, 17), kSourceKey);
    EXPECT_EQ(Part(snap, 16, 40), kName60.substr(0, 40));
    EXPECT_EQ(Part(snap, 103, 60), kName60);
    EXPECT_EQ(Part(snap, 6337, 8), "20231231");
    // The stamp is today's date, so the repeat below must blank it before comparing.
    EXPECT_EQ(Part(snap, 2957, 8), TodayText());  // the change stamp
    EXPECT_EQ(platform::TrimRight(Part(snap, 2971, 10)), "MROSSI");

    // Line tables are keyed by the company number followed by the table number.
    const std::string lines = ReadRecord(252, 1, "0001252");
    EXPECT_EQ(Part(lines, 19, 20), platform::PadRight("PRIMA RIGA", 20));
    EXPECT_EQ(Part(lines, 39, 20), platform::PadRight("SECONDA COLONNA", 20));
    // Target lines are 52 bytes apart, so the tenth line's second column lands at 39 + 52 * 9 =
    // 507.
    EXPECT_EQ(Part(lines, 39 + 52 * 9, 20), platform::PadRight("ULTIMA", 20));
    EXPECT_EQ(Part(ReadRecord(270, 1, "0001270"), 19, 20), platform::PadRight("TABELLA 270", 20));
    EXPECT_TRUE(ReadRecord(253, 1, "0001253").empty());  // nothing to write: no record
    EXPECT_TRUE(PeriodExists("0001", ctx_.ArchiveNumber));
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();

    // The same record again leaves the registry as it was (the stamp aside).
    PutAnabil();
    Transfer(2);
    std::string again = Registry(), before = reg;
    // Bytes 2957 to 2980 cover the 8-byte date at 2957 and the 10-byte field at 2971, the only
    // parts that may differ.
    for (std::string* r : {&again, &before}) r->replace(2957, 24, 24, ' ');
    EXPECT_EQ(again, before);
    // The second run rewrites the existing line record and period instead of adding new ones.
    EXPECT_EQ(CountRecords(252, 1, "0001252"), 1);
    EXPECT_EQ(CountRecords(4, 1, "0001"), 1);
}

TEST_F(CompanyRegistryTest, FlagsAreXOnlyForX) {
    const struct {
        const char* source;
        const char* stored;
    } cases[] = {{"x", "X"}, {"X", "X"}, {"1", " "}, {" ", " "}, {"Y", " "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Both flags get the same value, so both bytes at 718 and 719 must equal the stored form.
        PutAnabil(c.source, c.source);
        Transfer(2);
        EXPECT_EQ(Part(Registry(), 718, 2), std::string(2, c.stored[0]));
    }
}

// Making 2024 the current period turns the run's 2023 period into an older one. The registry must
// stay as it was, while the snapshot and the line table are still written.
TEST_F(CompanyRegistryTest, AnOlderPeriodLeavesTheCurrentRegistryAlone) {
    EnsurePeriod(ctx_, "0001", false, "01012024", "31122024", "B", 0, 0, 0, "");
    const std::string before = Registry();
    PutAnabil();
    Transfer(2);
    EXPECT_EQ(Registry(), before);
    EXPECT_EQ(Part(Snapshot(), 103, 60), kName60);
    EXPECT_EQ(Part(ReadRecord(252, 1, "0001252"), 19, 20), platform::PadRight("PRIMA RIGA", 20));
}

TEST_F(CompanyRegistryTest, NewCompanyGetsItsPeriodHeader) {
    PutAnabil();
    Transfer(1);
    EXPECT_EQ(Part(Registry(), 103, 60), kName60);
    // Start and end go at 22 one after the other in day-month-year form; 539 is 1 because the
    // period ends after 2016.
    CreatePeriodHeader(ctx_, true, ctx_.PeriodStart, ctx_.PeriodEnd, " ");
    const std::string header = ReadRecord(88, 1, "0001");
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(Part(header, 22, 16), "0101202331122023");
    EXPECT_EQ(Part(header, 292, 1), "X");
    EXPECT_EQ(platform::CVI(Part(header, 539, 2)), 1);
    EXPECT_TRUE(ctx_.NewPeriodCompanies.Contains(kSourceKey));
    // A second call finds the header and writes nothing more.
    CreatePeriodHeader(ctx_, true, ctx_.PeriodStart, ctx_.PeriodEnd, " ");
    EXPECT_EQ(CountRecords(88, 1, "0001"), 1);
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

// For table 36 the hook writes "X" at 92 unless the sign at 73 is "N" (AreaPutPart counts from 1,
// so 74 and 93 there are 73 and 92 here). For table 88 it leaves the area unchanged.
TEST_F(CompanyRegistryTest, WriteHookOfTheChartOfAccounts) {
    const struct {
        const char* sign;
        const char* flag;
    } cases[] = {{"S", "X"}, {"N", " "}, {" ", "X"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sign);
        // The hook takes its table from g_Ilin, so it is set before each call.
        StorageGlobals().g_Ilin = 36;
        AreaNew(36);
        AreaPutPart(36, 74, 1, c.sign);
        RegistryWriteHook(36);
        // ZeroToBlank is needed because a new area holds zero bytes where nothing was written.
        EXPECT_EQ(ZeroToBlank(AreaGetPart(36, 93, 1)), c.flag);
    }
    StorageGlobals().g_Ilin = 88;
    AreaNew(88);
    const std::string header = AreaGet(88);
    RegistryWriteHook(88);
    EXPECT_EQ(AreaGet(88), header);

    // Installed, it runs in every insert and update of the engine.
    ClsFrm frm;
    frm.BufState(1);
    StorageGlobals().g_Ilin = 36;
    AreaSetKeyPadre(36, "110100");
    AreaNew(36);
    AreaPutPart(36, 74, 1, "S");
    ASSERT_EQ(TabInsert(), 0) << BoxTexts();
    // The flag is in the stored record, so the hook ran inside TabInsert.
    EXPECT_EQ(Part(ReadRecord(36, 1, "110100"), 92, 1), "X");
    StorageGlobals().g_Ilin = 1;
    // Written at 1-based 104, which is 103 from 0, this is the start of the full name; the update
    // copies it into the short name, where it reads back at 16.
    AreaPutPart(1, 104, 7, "NUOVO N");
    ASSERT_EQ(TabUpdate(), 0) << BoxTexts();
    EXPECT_EQ(Part(ReadRecord(1, 1, "0001"), 16, 7), "NUOVO N");
}

}  // namespace
}  // namespace ctb
