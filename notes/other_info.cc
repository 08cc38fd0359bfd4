#include "notes/other_info.h"

#include <array>
#include <cstddef>

#include "notes/notes_util.h"
#include "notes/prospetto.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/forced_data.h"
#include "transfer/context.h"
#include "transfer/field_copier.h"
#include "transfer/shared_helpers.h"

namespace ctb {
namespace {

constexpr int16_t kTarget = 12;
constexpr int16_t kInfSource = 870;
constexpr int16_t kRelgSource = 881;

// NOTA-INF field numbers (table 870) -> table 12 field numbers (offsets 749 ... 821).
constexpr FieldMap kN68Fields[] = {
    AmountField(12, kTarget, 60), AmountField(13, kTarget, 61), AmountField(14, kTarget, 62),
    AmountField(15, kTarget, 63), AmountField(16, kTarget, 64), AmountField(17, kTarget, 65),
    AmountField(18, kTarget, 67), AmountField(19, kTarget, 68), AmountField(20, kTarget, 69),
};
constexpr FieldRange kN68Presence[] = {{12, 20}};
//   code, source, target, exclusion table, ExclusionFlag, ForcedFlag, ImportMarker
constexpr Prospect kN68 = {"N68", kInfSource, kTarget,    kTarget,     2043,
                           3637,  3638,       kN68Fields, kN68Presence};

// RELG, first part: marker at 21; source fields 7-11 (6 characters at 22 ... 46) -> table 12
// fields 9-13 (doubles with 3 decimals at 39 ... 71).
constexpr int kN84Marker = 21;
constexpr int kN84Exclusion = 1932;
constexpr int kN84Forced = 2233;
constexpr int kN84Import = 3614;
constexpr FieldMap kN84Fields[] = {
    AmountField(7, kTarget, 9),   AmountField(8, kTarget, 10),  AmountField(9, kTarget, 11),
    AmountField(10, kTarget, 12), AmountField(11, kTarget, 13),
};
constexpr int kN84First = 7;  // presence range in table 881
constexpr int kN84Last = 11;

// RELG, second part: marker at 52, no ExclusionFlag, no prospect.
constexpr int kGridsMarker = 52;
constexpr int kGridsForced = 2232;
constexpr int kGridsImport = 2234;
// The single value: source field 14 (6 characters at 54) -> field 394 (offset 1803).
constexpr FieldMap kGridsValue = AmountField(14, kTarget, 394);

// A grid of 9-character figures, stored column by column in the source (row r, column c at
// byte source + column_step x c + 9 x r) and row by row in table 12 (8-byte doubles at
// target + row_step x r + 8 x c, field first_field + columns x r + c).
struct Grid {
    int16_t rows;
    int16_t columns;
    int16_t source;
    int16_t column_step;
    int16_t target;
    int16_t row_step;
    int16_t first_field;
};
constexpr Grid kGrids[] = {
    {10, 5, 60, 90, 2238, 40, 223},   // A
    {11, 5, 510, 99, 2638, 40, 273},  // B
    {4, 4, 1005, 36, 3078, 32, 328},  // C
    {3, 4, 1149, 27, 3206, 32, 344},  // D
    {4, 4, 1257, 36, 3302, 32, 356},  // E
};
// Cells copied but never recorded as imported: A row 7 column 2, A row 4 column 4, B row 10
// column 1, B row 7 column 3.
constexpr int16_t kCellsNotRecorded[] = {260, 247, 324, 311};

// The source figures are fields 15 ... 163 of table 881, 9 characters each from byte 60.
constexpr int kFirstFigureField = 15;
constexpr int kFirstFigureOffset = 60;
constexpr int kFigureWidth = 9;

constexpr bool Recorded(int field) {
    for (int16_t f : kCellsNotRecorded)
        if (f == field) return false;
    return true;
}

// The cells of every grid, in order, that are (or are not) recorded.
template <bool kRecorded>
constexpr size_t CellCount() {
    size_t n = 0;
    for (const Grid& g : kGrids)
        for (int r = 0; r < g.rows; ++r)
            for (int c = 0; c < g.columns; ++c)
                if (Recorded(g.first_field + g.columns * r + c) == kRecorded) ++n;
    return n;
}

template <bool kRecorded>
constexpr std::array<FieldMap, CellCount<kRecorded>()> Cells() {
    std::array<FieldMap, CellCount<kRecorded>()> out{};
    size_t k = 0;
    for (const Grid& g : kGrids) {
        for (int r = 0; r < g.rows; ++r) {
            for (int c = 0; c < g.columns; ++c) {
                const int field = g.first_field + g.columns * r + c;
                if (Recorded(field) != kRecorded) continue;
                const int source = g.source + g.column_step * c + kFigureWidth * r;
                out[k++] =
                    AmountField(static_cast<int16_t>(kFirstFigureField +
                                                     (source - kFirstFigureOffset) / kFigureWidth),
                                kTarget, static_cast<int16_t>(field));
            }
        }
    }
    return out;
}
constexpr auto kRecordedCells = Cells<true>();
constexpr auto kUnrecordedCells = Cells<false>();
static_assert(kRecordedCells.size() + kUnrecordedCells.size() == 371 - 223 + 1);

bool PartMarked(int offset) {
    return platform::Upper(AreaText(kRelgSource, offset, 1)) == "X";
}

// Writes table 12 when its area changed, setting the import marker first when one is given,
// and stamps the period header.
void WriteTarget(bool* found, int import_marker = -1) {
    if (!AreaIsChanged(kTarget)) return;
    if (import_marker >= 0) SetAreaInteger(kTarget, import_marker, 1);
    WriteProspectRecord(kTarget, found);
    MarkPeriodImported();
}

void Finish() {
    ClearRecordArea(kTarget);
    DropRecordSnapshot();
    SetForcedState(false);
}

}  // namespace

void TransferOtherInformation(TransferContext& /*ctx*/, int16_t /*balance_sheet_kind*/) {
    KeepCurrentTable keep;
    bool found = ReadProspectRecord(kTarget);
    CopyProspect(kN68, {}, PeriodNotesType());
    WriteTarget(&found);
    Finish();
}

void TransferManagementReport(TransferContext& /*ctx*/, int16_t balance_sheet_kind) {
    KeepCurrentTable keep;
    const bool copy = balance_sheet_kind != 2;

    bool found = ReadProspectRecord(kTarget);
    SetForcedState(AreaFlagSet(kTarget, kN84Forced));
    if (!AreaFlagSet(kTarget, kN84Exclusion) && PartMarked(kN84Marker) && copy) {
        CopyAndRecordFields(kN84Fields, kRelgSource, {});
        if (VectorRangeHasData(kRelgSource, kN84First, kN84Last))
            MarkNotesSection("N84", PeriodNotesType(), false);
    }
    WriteTarget(&found, kN84Import);

    found = ReadProspectRecord(kTarget);
    SetForcedState(AreaFlagSet(kTarget, kGridsForced));
    if (PartMarked(kGridsMarker) && copy) {
        CopyAndRecordFields({&kGridsValue, 1}, kRelgSource, {});
        CopyAndRecordFields(kRecordedCells, kRelgSource, {});
        CopyFields(kUnrecordedCells, kRelgSource);
    }
    WriteTarget(&found, kGridsImport);
    Finish();
}

}  // namespace ctb
