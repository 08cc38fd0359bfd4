// Other information (NOTA-INF, prospect N68) and the management report (RELG: prospect N84
// and the five grids) into table 12.
#include <gtest/gtest.h>

#include "notes/other_info.h"
#include "storage/areas.h"
#include "storage/forced_data.h"
#include "storage/keys.h"
#include "storage/state.h"
#include "storage/tables.h"
#include "tests/notes/notes_rest_fixture.h"

namespace ctb {
namespace {

class OtherInfoTest : public test::NotesRestTest {
  protected:
    // A RELG record: part markers, the five N84 values (fields 7-11), the single value and
    // grid cells given by source byte offset.
    void PutRelg(const std::string& marker1, const std::string& marker2,
                 std::initializer_list<std::pair<int, std::string>> cells = {}) {
        PutSource(881, {{21, marker1},
                        {22, "12.345"},
                        {28, "     2"},
                        {46, "    -5"},
                        {52, marker2},
                        {54, " 0.125"}});
        for (const auto& [offset, text] : cells)
            AreaPutPart(881, offset + 1, static_cast<int>(text.size()), text);
    }
};

TEST_F(OtherInfoTest, NineAmountsOfN68EvenForNotesTypeTwo) {
    LoadPeriodHeader(2);
    PutSource(870, {});
    for (int n = 12; n <= 20; ++n) AreaPutPart(870, 52 + 12 * (n - 12) + 1, 12, Num(n * 10));
    TransferOtherInformation(ctx_, 2);
    SavePeriodHeader();
    const std::string h12 = Header(12);
    const int targets[] = {60, 61, 62, 63, 64, 65, 67, 68, 69};
    for (int n = 12; n <= 20; ++n) EXPECT_EQ(Number(12, h12, targets[n - 12]), n * 10) << n;
    EXPECT_EQ(Number(12, h12, 66), 0);
    EXPECT_EQ(Integer(h12, 3638), 1);
    EXPECT_EQ(test::Part(Header(88), 629, 1), "X");  // N68
    EXPECT_EQ(test::Part(Header(88), 552, 1), " ");  // mode 2 leaves the notes mark
}

TEST_F(OtherInfoTest, ExcludedN68KeepsItsValues) {
    StoreRecord(12, 0, {{2043, "X"}, {749, DoubleBytes(3)}});
    const std::string before = Header(12);
    PutSource(870, {{52, Num(9)}});
    TransferOtherInformation(ctx_, 0);
    EXPECT_EQ(Header(12), before);
}

TEST_F(OtherInfoTest, BothPartsAndTheirGrids) {
    // Grid A row 7 column 2, grid B row 10 column 4, grid E row 3 column 3.
    PutRelg("x", "X",
            {{60 + 90 * 2 + 9 * 7, "      260"},
             {510 + 99 * 4 + 9 * 10, "      327"},
             {1257 + 36 * 3 + 9 * 3, "     -371"}});
    TransferManagementReport(ctx_, 0);
    SavePeriodHeader();
    const std::string h12 = Header(12);
    EXPECT_DOUBLE_EQ(Double(h12, 39), 12.345);
    EXPECT_EQ(Double(h12, 47), 2);
    EXPECT_EQ(Double(h12, 71), -5);
    EXPECT_EQ(Integer(h12, 3614), 1);
    EXPECT_EQ(test::Part(Header(88), 623, 1), "X");  // N84
    EXPECT_DOUBLE_EQ(Double(h12, 1803), 0.125);
    EXPECT_EQ(Double(h12, 2238 + 40 * 7 + 8 * 2), 260);
    EXPECT_EQ(Number(12, h12, 260), 260);
    EXPECT_EQ(Double(h12, 2638 + 40 * 10 + 8 * 4), 327);
    EXPECT_EQ(Number(12, h12, 327), 327);
    EXPECT_EQ(Double(h12, 3302 + 32 * 3 + 8 * 3), -371);
    EXPECT_EQ(Number(12, h12, 371), -371);
    EXPECT_EQ(Integer(h12, 2234), 1);
}

TEST_F(OtherInfoTest, MarkersExclusionAndKindDecideEachPart) {
    StoreRecord(12, 0, {{1932, "X"}, {39, DoubleBytes(7)}});
    const std::string before = Header(12);
    for (int16_t kind : {0, 2}) {
        PutRelg(kind == 2 ? "X" : " ", kind == 2 ? "X" : " ", {{60, "        1"}});
        TransferManagementReport(ctx_, kind);
        EXPECT_EQ(Header(12), before) << "kind " << kind;
    }
    // N84 excluded, grids marked: only the second part is written.
    PutRelg("X", "X", {{60, "        1"}});
    TransferManagementReport(ctx_, 0);
    const std::string h12 = Header(12);
    EXPECT_EQ(Double(h12, 39), 7);
    EXPECT_EQ(Integer(h12, 3614), 0);
    EXPECT_EQ(Double(h12, 2238), 1);
    EXPECT_EQ(Integer(h12, 2234), 1);
}

TEST_F(OtherInfoTest, ForcedGridsKeepHandEditsOfRecordedCellsOnly) {
    SetForcedDataPlace({"C:\\STUDIO\\BIL", ctx_.ArchiveNumber, kCompany});
    SetForcedFamily("CTB");
    const int a72 = 60 + 90 * 2 + 9 * 7;  // field 260, never recorded
    const int a73 = 60 + 90 * 3 + 9 * 7;  // field 261
    auto transfer = [&] {
        LoadForcedData(true);
        SetForcedDataActive(true);
        PutRelg(" ", "X", {{a72, "       10"}, {a73, "       11"}});
        TransferManagementReport(ctx_, 0);
        SetForcedDataActive(false);
        SaveForcedData();
    };
    transfer();
    EXPECT_EQ(ForcedValue("012", "260"), "");
    EXPECT_NE(ForcedValue("012", "261"), "");

    // The user edits both cells and sets the grids' forced flag.
    StorageGlobals().g_Ilin = 12;
    AreaClear(12);
    AreaSetNoPosition(12);
    GetKeyRecord(1);
    SetFieldValue(12, 260, 99, {});
    SetFieldValue(12, 261, 98, {});
    AreaPutPart(12, 2232 + 1, 1, "X");  // the grids' ForcedFlag (1-based start)
    TabUpdate();

    transfer();
    const std::string h12 = Header(12);
    EXPECT_EQ(Number(12, h12, 260), 10);
    EXPECT_EQ(Number(12, h12, 261), 98);
}

}  // namespace
}  // namespace ctb
