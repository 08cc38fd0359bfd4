// The income-statement notes: the lines of NOTA-EC2 (table 196) and NOTA-EC3 ... NOTA-E10
// (tables 203 ... 210) under header 8, with the opening value and lock integer of the marker
// condition.
#include <gtest/gtest.h>

#include "notes/income.h"
#include "storage/areas.h"
#include "tests/notes/notes_rest_fixture.h"
#include "transfer/shared_helpers.h"

namespace ctb {
namespace {

std::string Description(const std::string& text) {
    return text + std::string(80 - text.size(), ' ');
}

class IncomeTest : public test::NotesRestTest {
  protected:
    // One record of NOTA-EC3 ... NOTA-E10 (section table 882 ... 889), its target table
    // registered first as the run does.
    void Detail(int16_t section, const std::string& marker, const std::string& description,
                const std::string& opening, const std::string& closing, bool previous = true) {
        RegisterExistingRows(ctx_, kCompany, IncomeLineTable(section));
        PutSource(section, {{20, marker}, {21, description}, {101, opening}, {114, closing}});
        TransferIncomeDetailLine(ctx_, section, previous);
    }
    void Revenue(const std::string& description, const std::string& amount) {
        RegisterExistingRows(ctx_, kCompany, 196);
        PutSource(861, {{21, description}, {101, amount}});
        TransferIncomeRevenueLine(ctx_);
    }
};

TEST_F(IncomeTest, BlankMarkerKeepsTheOpeningValueAndSetsNoLock) {
    StoreRecord(205, 1, {{25, Description("PLUSVALENZE")}, {107, DoubleBytes(77)}});
    Detail(884, " ", "PLUSVALENZE", "0000000001000", "-000001234567");
    Detail(884, " ", "SOPRAVVENIENZE", "0000000001000", "       -12.50");
    const std::vector<std::string> lines = Lines(205);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Double(lines[0], 107), 77);
    EXPECT_EQ(Double(lines[0], 123), -1234567);
    EXPECT_EQ(Integer(lines[0], 105), 0);
    EXPECT_EQ(test::Part(lines[0], 131, 1), "X");
    EXPECT_EQ(test::Part(lines[1], 25, 14), "SOPRAVVENIENZE");
    EXPECT_EQ(Double(lines[1], 107), 0);
    EXPECT_EQ(Double(lines[1], 123), -12.5);
    EXPECT_EQ(Integer(lines[1], 105), 0);
}

TEST_F(IncomeTest, MarkerWritesTheOpeningValueAndLocksOnlyAChangedLine) {
    // Stored as a transfer would leave it, but with the lock integer cleared by hand.
    StoreRecord(203, 1,
                {{25, Description("INTERESSI BANCARI")},
                 {107, DoubleBytes(1000)},
                 {123, DoubleBytes(-250)},
                 {131, "X"}});
    const std::vector<std::string> before = Lines(203);
    Detail(882, "X", "INTERESSI BANCARI", "0000000001000", "-000000000250");
    EXPECT_EQ(Lines(203), before);  // unchanged: not rewritten, lock kept at 0

    Detail(882, "X", "INTERESSI BANCARI", "0000000001000", "-000000000300");
    std::vector<std::string> lines = Lines(203);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Double(lines[0], 123), -300);
    EXPECT_EQ(Integer(lines[0], 105), 1);

    // Without a single previous period the marker does not hold.
    Detail(883, "X", "DIVIDENDI", "0000000000500", "0000000000700", false);
    lines = Lines(204);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Double(lines[0], 107), 0);
    EXPECT_EQ(Double(lines[0], 123), 700);
    EXPECT_EQ(Integer(lines[0], 105), 0);
    // With it, a new line takes the opening value and the lock.
    Detail(883, "X", "INTERESSI ATTIVI", "0000000000500", "0000000000700");
    lines = Lines(204);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Double(lines[1], 107), 500);
    EXPECT_EQ(Integer(lines[1], 105), 1);
}

TEST_F(IncomeTest, ExclusionAt1912StopsTables205To210Only) {
    StoreRecord(8, 0, {{1912, "X"}});
    Revenue("VENDITE ITALIA", "000000010000");
    for (int16_t section = 882; section <= 889; ++section)
        Detail(section, " ", "VOCE", "0000000000001", "0000000000002");
    SavePeriodHeader();
    EXPECT_EQ(Lines(196).size(), 1u);
    EXPECT_EQ(Double(Lines(196)[0], 105), 10000);
    EXPECT_EQ(Lines(203).size(), 1u);
    EXPECT_EQ(Lines(204).size(), 1u);
    for (int16_t table = 205; table <= 210; ++table)
        EXPECT_TRUE(Lines(table).empty()) << "table " << table;
    const std::string header = Header(88);
    EXPECT_EQ(test::Part(header, 608, 1), "X");  // N52
    EXPECT_EQ(test::Part(header, 610, 1), "X");  // N54
    EXPECT_EQ(test::Part(header, 611, 1), " ");  // N55
}

TEST_F(IncomeTest, AnotherSectionTableWritesNothing) {
    EXPECT_EQ(IncomeLineTable(853), 0);
    PutSource(853, {{21, "VOCE"}});
    TransferIncomeDetailLine(ctx_, 853, true);
    EXPECT_TRUE(Header(8).empty());
}

}  // namespace
}  // namespace ctb
