// The liabilities notes: NOTA-PA1 into tables 6 and 167 prospect by prospect, the NOTA-PA2
// lines of table 161 and the NOTA-PA3 lines of table 165.
#include <gtest/gtest.h>

#include <cstdlib>

#include "notes/liabilities.h"
#include "storage/areas.h"
#include "tests/notes/notes_rest_fixture.h"
#include "transfer/shared_helpers.h"

namespace ctb {
namespace {

// Byte offset of field n of a NOTA-PA1 record.
int Pa1(int n) {
    // Field n of a NOTA-PA1 record is 12 bytes wide, and field 6 starts at byte 21. For example,
    // field 7 starts at 33 and field 187 at 21 + 12 * 181 = 2193.
    return 21 + 12 * (n - 6);
}

class LiabilitiesTest : public test::NotesRestTest {
  protected:
    // A NOTA-PA1 record whose field n holds the amount n, for n in first..last.
    void PutPa1(int first = 6, int last = 187) {
        // The blank source record comes first, so fields outside first..last stay blank.
        PutSource(850, {});
        // Each field holds its own number as its amount, so a target field's value shows which
        // source field reached it. AreaPutPart takes the position one past the byte offset.
        for (int n = first; n <= last; ++n) AreaPutPart(850, Pa1(n) + 1, 12, Num(n));
    }
    std::string NotesFlag(int offset) { return test::Part(Header(88), offset, 1); }
    void Pa2(const std::string& date, const std::string& a1, const std::string& a2) {
        PutSource(851, {{21, date}, {29, a1}, {41, a2}});
        TransferLiabilityMovementLine(ctx_);
    }
    void Pa3(const std::string& description, const std::string& amount) {
        PutSource(853, {{21, description}, {101, amount}});
        TransferEquityLine(ctx_);
    }
};

// The record carries amounts 6..187, so every expected target value equals its source field
// number.
TEST_F(LiabilitiesTest, EveryProspectReachesTheHeaderAndTheCompanion) {
    PutPa1();
    TransferNotesLiabilities(ctx_);
    SavePeriodHeader();
    const std::string h6 = Header(6);
    const std::string h167 = Header(167);
    ASSERT_FALSE(h6.empty());
    ASSERT_FALSE(h167.empty());

    struct Case {
        int source;
        int16_t table;
        int target;
    };
    const Case copied[] = {
        {6, 6, 30},     {9, 6, 33},     {10, 6, 37},    {77, 6, 152},  {78, 6, 165},
        {85, 6, 175},   {86, 6, 179},   {87, 6, 180},   {89, 6, 182},  {90, 6, 844},
        {94, 6, 848},   {95, 6, 186},   {98, 6, 189},   {166, 167, 8}, {183, 167, 25},
        {184, 167, 27}, {185, 167, 28}, {186, 167, 30}, {99, 6, 461},  {100, 6, 463},
        {103, 6, 466},  {104, 6, 472},  {107, 6, 478},  {115, 6, 492}, {187, 6, 860},
        {116, 6, 504},  {118, 6, 506},  {119, 6, 616},  {151, 6, 668}, {152, 6, 671},
        {154, 6, 673},  {155, 6, 676},  {163, 6, 688},
    };
    // Table 6 targets are read from the table 6 header, and all others from the companion table
    // 167.
    for (const Case& c : copied)
        EXPECT_EQ(Number(c.table, c.table == 6 ? h6 : h167, c.target), c.source)
            << "source " << c.source << " -> " << c.table << "/" << c.target;
    // Gaps of the blocks, source field 88 and the companion's fields 26 and 29 get nothing.
    for (int target : {34, 181, 183, 462, 475, 669, 670})
        EXPECT_EQ(Number(6, h6, target), 0) << "table 6 field " << target;
    for (int target : {26, 29}) EXPECT_EQ(Number(167, h167, target), 0) << "field " << target;

    // Each prospect sets its lock integer to 1 in table 6, and the companion sets its own at 214.
    // The header flags record which notes were written.
    for (int marker : {8191, 8193, 8195, 8197, 8199}) EXPECT_EQ(Integer(h6, marker), 1) << marker;
    EXPECT_EQ(Integer(h167, 214), 1);
    for (int flag : {552, 591, 593, 595, 596, 600}) EXPECT_EQ(NotesFlag(flag), "X") << flag;
    // No message box may be raised along the way.
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

TEST_F(LiabilitiesTest, InWorkspaceModeBlockElevenOfN42KeepsItsValues) {
    ::setenv("DERAZED_WS", "/ws/PC01", 1);
    // A table 6 double of field f sits at byte 16 + 8 * (f - 6). Field 671 is at 16 + 8 * 665 =
    // 5336 and is preset to 5.
    StoreRecord(6, 0, {{16 + 8 * (671 - 6), DoubleBytes(5)}});
    PutPa1();
    // The variable is removed right after the transfer, so no later test runs in workspace mode.
    TransferNotesLiabilities(ctx_);
    ::unsetenv("DERAZED_WS");
    const std::string h6 = Header(6);
    EXPECT_EQ(Number(6, h6, 668), 151);
    // Field 671 keeps the preset 5 and field 673 stays 0 instead of taking 154. Fields 668 and 676
    // of the same block are still copied.
    EXPECT_EQ(Number(6, h6, 671), 5);
    EXPECT_EQ(Number(6, h6, 673), 0);
    EXPECT_EQ(Number(6, h6, 676), 155);
}

TEST_F(LiabilitiesTest, ExcludedN34AndN44WriteNeitherTheirPartsNorTheirLines) {
    // Bytes 8069 and 8074 exclude N34 and N44. Field 30 is preset to 5 to show that the excluded
    // part leaves it untouched.
    StoreRecord(6, 0, {{8069, "X"}, {8074, "X"}, {16 + 8 * (30 - 6), DoubleBytes(5)}});
    RegisterExistingRows(ctx_, kCompany, 165);
    PutPa1();
    TransferNotesLiabilities(ctx_);
    Pa3("RISERVA LEGALE", Num(100));
    // The imported rows of table 851 are deleted before the lines are sent, in the same order as a
    // run.
    DeleteImportedRows(kCompany, 851);
    Pa2("20230115", Num(1500), Num(-20));
    SavePeriodHeader();

    const std::string h6 = Header(6);
    EXPECT_EQ(Number(6, h6, 30), 5);
    EXPECT_EQ(Integer(h6, 8191), 0);
    EXPECT_TRUE(Header(167).empty());
    EXPECT_TRUE(Lines(165).empty());
    EXPECT_TRUE(Lines(161).empty());
    EXPECT_EQ(NotesFlag(591), " ");
    EXPECT_EQ(NotesFlag(602), " ");
    // The other prospects are transferred.
    EXPECT_EQ(Number(6, h6, 461), 99);
    EXPECT_EQ(Integer(h6, 8199), 1);
}

TEST_F(LiabilitiesTest, BlankRecordStillWritesTheCompanionButMarksNothing) {
    PutSource(850, {});
    TransferNotesLiabilities(ctx_);
    SavePeriodHeader();
    const std::string h167 = Header(167);
    ASSERT_FALSE(h167.empty());
    EXPECT_EQ(Integer(h167, 214), 1);
    EXPECT_EQ(Number(167, h167, 8), 0);
    // Even a blank record sets the table 6 lock at 8191.
    EXPECT_EQ(Integer(Header(6), 8191), 1);
    for (int flag : {591, 593, 595, 596, 600}) EXPECT_EQ(NotesFlag(flag), " ") << flag;
}

TEST_F(LiabilitiesTest, MovementLinesAreRebuiltAndAHandEnteredLineSurvives) {
    StoreRecord(161, 1, {{25, "HANDLINE"}});
    StoreRecord(161, 2, {{25, "20221231"}, {49, "X"}});
    auto transfer = [&] {
        // Each transfer starts by deleting the imported lines, which removes the stored 20221231
        // line. Without this step, the second transfer would add two more lines.
        DeleteImportedRows(kCompany, 851);
        Pa2("20230115", Num(1500), "      -20.50");
        Pa2("20230115", Num(1500), "      -20.50");
    };
    transfer();
    const std::vector<std::string> first = Lines(161);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(test::Part(first[0], 25, 8), "HANDLINE");
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(test::Part(first[i], 25, 8), "20230115");
        EXPECT_EQ(Double(first[i], 33), 1500);
        EXPECT_EQ(Double(first[i], 41), -20.5);
        EXPECT_EQ(test::Part(first[i], 49, 1), "X");
    }
    SavePeriodHeader();
    EXPECT_EQ(NotesFlag(602), "X");

    transfer();
    // A second transfer of the same records leaves every line and position as the first left it.
    EXPECT_EQ(Lines(161), first);
}

TEST_F(LiabilitiesTest, EquityLineIsFoundByItsDescriptionAndTakesOverAHandEnteredOne) {
    const std::string description = "RISERVA LEGALE";
    StoreRecord(165, 1, {{25, description}, {105, DoubleBytes(1)}});
    RegisterExistingRows(ctx_, kCompany, 165);
    Pa3(description, Num(250));
    // A 12-character amount with trailing letters is read by its leading number, here -40.
    Pa3("UTILI A NUOVO", "      -40EUR");  // a non-numeric amount: its leading number
    const std::vector<std::string> lines = Lines(165);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(test::Part(lines[0], 25, 14), description);
    EXPECT_EQ(Double(lines[0], 105), 250);
    // The stored line matched by description is rewritten with the new amount and gets the X at
    // 113.
    EXPECT_EQ(test::Part(lines[0], 113, 1), "X");
    EXPECT_EQ(test::Part(lines[1], 25, 13), "UTILI A NUOVO");
    EXPECT_EQ(Double(lines[1], 105), -40);
    SavePeriodHeader();
    EXPECT_EQ(NotesFlag(591), "X");
}

}  // namespace
}  // namespace ctb
