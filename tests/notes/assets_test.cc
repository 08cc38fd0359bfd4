// The assets notes header (table 5) from NOTA-AT1 records: prospects, their control fields,
// the forced-data merge and the formation-cost lines.
#include <gtest/gtest.h>

#include "notes/assets.h"
#include "notes/prospetto.h"
#include "platform/numimage.h"
#include "storage/areas.h"
#include "storage/forced_data.h"
#include "storage/vectors.h"
#include "tests/notes/notes_fixture.h"

namespace ctb {
namespace {

using test::AmountAt;

class AssetsTest : public test::NotesTest {};

int16_t IntegerAt(const std::string& record, int offset) {
    return platform::CVI(test::Part(record, offset, 2));
}

TEST_F(AssetsTest, ExcludedN08KeepsEveryValueWhileTheOtherProspectsAreTransferred) {
    EditHeader([] {
        AreaPutPart(5, 6557 + 1, 1, "X");
        SetFieldValue(5, 271, 7, {});
        SetFieldValue(5, 109, 3, {});  // N06 target offset 8 of block 0, a (W) column
    });
    PutAt1(true, {{7, 11}, {27, 100}, {31, 99}, {132, 42}, {188, 5}, {224, 9}, {227, 8}, {232, 6}});
    AreaPutPart(840, 22 + 12 * (225 - 7) + 1, 12, "  12AB      ");  // leading number: 12
    TransferNotesAssets(ctx_, true, 1);

    struct Expected {
        const char* code;
        int field;     // a mapped target field
        double value;  // its value after the transfer
        int marker;    // ImportMarker offset
        int16_t marker_value;
        int section_flag;  // the notes-section flag in the period header
    };
    const Expected cases[] = {
        {"N98", 234, 11, 6907, 1, 557}, {"N06", 101, 100, 6909, 1, 559},
        {"N08", 271, 7, 6911, 0, 562},  {"N12", 457, 5, 6913, 1, 566},
        {"N13", 607, 9, 6917, 1, 567},  {"N22", 720, 8, 6919, 1, 577},
        {"N30", 797, 6, 6915, 1, 587},
    };
    const std::string header = Header();
    ASSERT_FALSE(header.empty());
    for (const Expected& e : cases) {
        EXPECT_EQ(HeaderAmount(e.field), e.value) << e.code;
        EXPECT_EQ(IntegerAt(header, e.marker), e.marker_value) << e.code;
        EXPECT_EQ(PeriodHeaderFlag(e.section_flag) == "X", e.marker_value == 1) << e.code;
    }
    const bool workspace = WorkspaceMode();  // the (W) columns keep their values outside it
    EXPECT_EQ(HeaderAmount(109), workspace ? 99 : 3);
    EXPECT_EQ(IntegerAt(header, FieldDescriptorOf(5, 854).offset), workspace ? 1 : 0);
    EXPECT_EQ(HeaderAmount(610), 12);
    EXPECT_EQ(IntegerAt(header, 4783), 1);  // 607 holds a value and the first column is on
    EXPECT_EQ(IntegerAt(header, 5725), 1);
    EXPECT_EQ(PeriodHeaderFlag(552), "X");
}

TEST_F(AssetsTest, ForcedN06KeepsTheFieldChangedByHandAndTakesTheOtherNewAmounts) {
    SetForcedDataPlace({"C:\\STUDIO\\BIL", ctx_.ArchiveNumber, "0001"});
    auto transfer = [&](long long first, long long second) {
        LoadForcedData(true);
        SetForcedDataActive(true);
        SetForcedState(false);
        PutAt1(false, {{27, first}, {28, second}});
        TransferNotesAssets(ctx_, false, 1);
        ASSERT_TRUE(SaveForcedData());
        SetForcedDataActive(false);
        SetForcedState(false);
    };
    transfer(100, 200);
    EXPECT_EQ(HeaderAmount(101), 100);
    EXPECT_EQ(ForcedValue("5", "101"), "100");  // as the field reads, not "000000000100"
    EXPECT_EQ(ForcedValue("5", "103"), "");     // a blank amount is recorded as the empty value

    EditHeader([] {
        SetFieldValue(5, 101, 555, {});
        AreaPutPart(5, 6901 + 1, 1, "X");
    });
    transfer(110, 210);
    EXPECT_EQ(HeaderAmount(101), 555);
    EXPECT_EQ(HeaderAmount(102), 210);
    EXPECT_EQ(IntegerAt(Header(), 6909), 1);
    EXPECT_FALSE(ForcedState());
}

// Notes type 0 zeroes N98 and clears its mark, and writes the formation-cost lines; type 1
// transfers N98 and writes none.
TEST_F(AssetsTest, NotesTypeDecidesN98AndTheFormationCostLines) {
    for (const int16_t type : {int16_t{1}, int16_t{0}}) {
        SCOPED_TRACE(type);
        NewRun();
        AreaPutPart(88, 557 + 1, 1, "X");  // marked by an earlier run
        PutAt1(true, {{7, 11}, {38, 1}, {39, 2}, {40, 3}, {41, 4}, {65, 5}});
        Prepare(130);
        Prepare(131);
        TransferNotesAssets(ctx_, true, type);
        EXPECT_EQ(HeaderAmount(234), type == 1 ? 11 : 0);
        EXPECT_EQ(PeriodHeaderFlag(557) == "X", type == 1);
        const auto costs = Lines(130);
        const auto production = Lines(131);
        if (type == 1) {
            EXPECT_TRUE(costs.empty());
            EXPECT_TRUE(production.empty());
            continue;
        }
        ASSERT_EQ(costs.size(), 1u);
        EXPECT_EQ(test::Part(costs[0].record, 25, 21), "COSTI DI COSTITUZIONE");
        EXPECT_EQ(AmountAt(costs[0].record, 106), 1);  // column 0: marker and flag both on
        EXPECT_EQ(AmountAt(costs[0].record, 130), 4);
        EXPECT_EQ(test::Part(costs[0].record, 146, 1), "X");
        ASSERT_EQ(production.size(), 1u);
        EXPECT_EQ(test::Part(production[0].record, 25, 21), "INCREMENTO PRODUZIONE");
    }
}

TEST(WorkspaceModeTest, LastPathElementOfTheVariable) {
    EXPECT_TRUE(WorkspaceModeFrom("/srv/ws/alpha"));
    EXPECT_TRUE(WorkspaceModeFrom("/srv/ws/alpha/"));
    EXPECT_TRUE(WorkspaceModeFrom("alpha"));
    EXPECT_FALSE(WorkspaceModeFrom(""));
    EXPECT_FALSE(WorkspaceModeFrom("/"));
}

}  // namespace
}  // namespace ctb
