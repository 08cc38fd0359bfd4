/*
 * Turns asset-notes section records (tables 840 to 845) into lines of the notes line tables. Each
 * writer takes a constant FieldMap table, or a copy retargeted to its line table, and computes the
 * line's identity with StoredIdentityKey from the identifying rows alone. It then hands a fill
 * callback to WriteNotesLine, which checks the family's exclusion, reuses or starts the line and
 * saves only a changed area. Rows tagged M are copied only when the writer's marker condition
 * holds. Each writer returns kUnchanged without touching an area when it does not know the table
 * (or, for formation costs, the row index).
 */
#include "notes/movements.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "notes/notes_util.h"
#include "notes/prospetto.h"
#include "platform/text.h"
#include "sql/lookups.h"
#include "storage/areas.h"
#include "storage/recordset.h"
#include "transfer/field_copier.h"

namespace ctb {
namespace {

constexpr int16_t kNotesHeader = 5;
constexpr int kFirstColumnMarker = 20;  // "X" or blank, in every asset section record
// Short alias for tagging map rows; CopyLineFields passes the marker so that these rows are
// skipped when it is false.
constexpr When M = kFirstColumnOnly;

// Only an exact "X" counts; a blank or any other character means no marker.
bool RecordMarker(int16_t section_table) {
    return AreaText(section_table, kFirstColumnMarker, 1) == "X";
}

// Copies the rows of a line mapping from the section record; the (M) rows only under the
// marker condition.
void CopyLineFields(std::span<const FieldMap> map, int16_t section_table, bool marker) {
    CopyFields(map, section_table, ConditionOptions({false, marker}));
}

// ---- Formation costs (840 -> 130, 131) ------------------------------------------------------

const LineFamily kFormationCosts{kNotesHeader, -1, "", 146};
// The caption's place in tables 130 and 131; it is both a written field and the whole identity of
// the line.
constexpr int kCaptionOffset = 25, kCaptionWidth = 80;

// Column c of row k comes from source field B + 4 x (k - 1) + c.
struct FormationColumn {
    int16_t column;
    int16_t target;  // double, 0 decimals
    When when;
};
constexpr FormationColumn kFormationColumns[] = {
    {0, 106, M}, {1, 114, When::kAlways}, {2, 122, When::kAlways}, {3, 130, When::kAlways}};

// Source field of row 1, column 0: 38 for table 130 and 65 for 131. The value 0 marks any other
// table, and the writer refuses it.
int16_t FormationBase(int16_t table) {
    return table == 130 ? 38 : table == 131 ? 65 : 0;
}

// ---- AT2 lines (841 -> 134) -------------------------------------------------------------------

const LineFamily kAt2Lines{kNotesHeader, 6612, "N10", 328};

// Text copied to text; the target width may differ from the source width, as in the holdings
// description (60 into 80).
constexpr FieldMap Text(int16_t src, int16_t width, int16_t table, int16_t target,
                        int16_t target_width, When when = When::kAlways) {
    return {src, width, Read::kText, table, target, target_width, Write::kText, 0, when};
}
// A number read from the record and written as an 8-byte double with the given decimals.
constexpr FieldMap Amount(int16_t src, int16_t width, int16_t table, int16_t target,
                          When when = When::kAlways, int16_t decimals = 0) {
    return {src, width, Read::kNumber, table, target, 8, Write::kDouble, decimals, when};
}

// The first three rows of kAt2Map, used alone to build the identity key. None of them is tagged M,
// so the key never depends on the marker.
constexpr FieldMap kAt2Identity[] = {
    Text(22, 10, 134, 25, 10),
    Text(32, 10, 134, 35, 10),
    {42, 8, Read::kText, 134, 45, 8, Write::kDate},
};
// The identity rows, the flag at 202 and the last seven amounts are always copied. The two
// descriptions, the four numeric texts and the first four amounts are copied only under the
// marker.
constexpr FieldMap kAt2Map[] = {
    Text(22, 10, 134, 25, 10),
    Text(32, 10, 134, 35, 10),
    {42, 8, Read::kText, 134, 45, 8, Write::kDate},
    Text(50, 60, 134, 53, 60, M),
    Text(110, 60, 134, 113, 60, M),
    {170, 8, Read::kNumericText, 134, 173, 8, Write::kNumericText, 0, M},
    {178, 8, Read::kNumericText, 134, 181, 8, Write::kNumericText, 0, M},
    {186, 8, Read::kNumericText, 134, 189, 8, Write::kNumericText, 0, M},
    {194, 8, Read::kNumericText, 134, 197, 8, Write::kNumericText, 0, M},
    {202, 1, Read::kFlagX, 134, 207, 1, Write::kText},
    Amount(203, 12, 134, 208, M),
    Amount(215, 12, 134, 216, M),
    Amount(227, 12, 134, 224, M),
    Amount(239, 12, 134, 232, M),
    Amount(251, 12, 134, 240),
    Amount(263, 12, 134, 248),
    Amount(275, 12, 134, 256),
    Amount(287, 12, 134, 264),
    Amount(299, 12, 134, 272),
    Amount(311, 12, 134, 280),
    Amount(323, 12, 134, 288),
};

// ---- AT3 / AT4 lines (842, 843 -> 136 ... 147) --------------------------------------------------

// The nine tables share one layout; the map is written for 136 and retargeted.
const LineFamily kFixedAssetLines{kNotesHeader, 6613, "N18", 121};
// Row 0, the 80-character description, is the line's identity. No row is tagged M, and the writer
// passes a false marker.
constexpr FieldMap kFixedAssetMap[] = {
    Text(22, 80, 136, 25, 80),
    Amount(102, 12, 136, 105),
    Amount(114, 12, 136, 113),
};

// ---- Holdings (844, 845 -> 126, 127, 135, 137) ------------------------------------------------

constexpr FieldMap kHoldingIdentity[] = {
    Text(23, 9, 126, 105, 9),
    Text(32, 9, 126, 114, 9),
};
constexpr FieldMap kHoldingMap[] = {
    Text(23, 9, 126, 105, 9),
    Text(32, 9, 126, 114, 9),
    Text(41, 60, 126, 25, 80, M),
    Text(101, 5, 126, 123, 4, M),  // the cadastral code, cut to 4 characters
    Amount(122, 12, 126, 171, M),
    Text(106, 16, 126, 155, 16, M),
    Amount(134, 12, 126, 179),
    Amount(146, 12, 126, 187),
    Amount(158, 12, 126, 195),
    Amount(170, 6, 126, 203, When::kAlways, 3),
    Amount(176, 12, 126, 211),
};
// The code row of kHoldingMap writes 4 characters at 123; WriteMunicipalityName reads them back
// and writes the name, 28 characters, at 127.
constexpr int kMunicipalityCode = 123, kMunicipalityName = 127, kMunicipalityNameWidth = 28;

// One entry for each section and selector pair; the writer builds its LineFamily from the entry's
// exclusion offset and prospect.
struct HoldingTable {
    int16_t section_table;
    char selector;
    int16_t table;
    int16_t exclusion_offset;
    const char* prospect;
};
const HoldingTable kHoldingTables[] = {
    {844, '0', 137, 6614, "N14"},
    {844, '1', 135, 6615, "N15"},
    {845, '0', 126, 6616, "N65"},
    {845, '1', 127, 6617, "N92"},
};
// The provenance offset shared by all four holdings tables.
constexpr int kHoldingProvenance = 219;

struct SelectorTable {
    int16_t section_table;
    char selector;
    int16_t table;
};
// NOTA-AT3 uses selectors C, D and E and NOTA-AT4 uses A to F. All nine share the exclusion and
// prospect of kFixedAssetLines.
const SelectorTable kFixedAssetTables[] = {
    {842, 'C', 136}, {842, 'D', 146}, {842, 'E', 138}, {843, 'A', 142}, {843, 'B', 140},
    {843, 'C', 141}, {843, 'D', 147}, {843, 'E', 139}, {843, 'F', 144},
};

// The same rows aimed at another table of the family's shared layout.
template <size_t N>
std::array<FieldMap, N> Retarget(const FieldMap (&map)[N], int16_t table) {
    // Copies the map, so the constant tables stay aimed at their template table 136 or 126.
    std::array<FieldMap, N> out;
    std::copy(std::begin(map), std::end(map), out.begin());
    for (FieldMap& row : out) row.table = table;
    return out;
}

// Matches the section and table only; the selector plays no part here.
bool IsFixedAssetTable(int16_t section_table, int16_t table) {
    return std::any_of(std::begin(kFixedAssetTables), std::end(kFixedAssetTables),
                       [&](const SelectorTable& s) {
                           return s.section_table == section_table && s.table == table;
                       });
}

const HoldingTable* FindHoldingTable(int16_t section_table, int16_t table) {
    for (const HoldingTable& h : kHoldingTables)
        if (h.section_table == section_table && h.table == table) return &h;
    return nullptr;
}

// The municipality's name for the code now in the line (blank when the look-up finds none).
void WriteMunicipalityName(int16_t table) {
    // Reads the code the fill has just written, so the look-up uses the code already cut to 4
    // characters.
    const std::string code = AreaText(table, kMunicipalityCode, 4);
    const Municipality m = LookupMunicipality(code);
    if (ClsRs* rs = AreaRecordSet(table))
        rs->CampoString(kMunicipalityName, kMunicipalityNameWidth, false, m.Comune);
}

}  // namespace

LineOutcome WriteFormationCostLine(TransferContext& ctx, int16_t table, std::string_view caption,
                                   int k, bool first_column) {
    const int16_t base = FormationBase(table);
    // An unknown table or k below 1 returns before any area is read or written.
    if (base == 0 || k < 1) return LineOutcome::kUnchanged;
    std::array<FieldMap, std::size(kFormationColumns)> map{};
    for (size_t i = 0; i < map.size(); ++i) {
        const FormationColumn& c = kFormationColumns[i];
        // Column c of row k comes from base + 4(k - 1) + c. For example, table 130 with k = 3 and
        // column 2 reads field 38 + 8 + 2 = 48 into target 122.
        map[i] = {static_cast<int16_t>(base + 4 * (k - 1) + c.column),
                  0,
                  Read::kFieldNumber,
                  table,
                  c.target,
                  8,
                  Write::kDouble,
                  0,
                  c.when};
    }
    // Upper-cased once, so the key built below and the value the fill writes are the same text.
    const std::string upper = platform::Upper(caption);
    auto write_caption = [&] {
        if (ClsRs* rs = AreaRecordSet(table))
            rs->CampoString(kCaptionOffset, kCaptionWidth, false, upper);
    };
    // The run's first_column and the record's marker must both hold before column 0 (target 106)
    // is written.
    const bool marker = RecordMarker(840) && first_column;
    // The key is built before WriteNotesLine reads the header. The call leaves the table's area
    // blank, so the fill writes the caption again.
    const std::string key = StoredIdentityKey(table, write_caption);
    return WriteNotesLine(ctx, kFormationCosts, table, key, [&] {
        write_caption();
        CopyLineFields(map, 840, marker);
    });
}

LineOutcome TransferIntangibleMovementLine(TransferContext& ctx) {
    const bool marker = RecordMarker(841);
    const std::string key =
        StoredIdentityKey(134, [] { CopyLineFields(kAt2Identity, 841, false); });
    return WriteNotesLine(ctx, kAt2Lines, 134, key,
                          [marker] { CopyLineFields(kAt2Map, 841, marker); });
}

LineOutcome TransferFixedAssetLine(TransferContext& ctx, int16_t section_table, int16_t table) {
    // The pair must appear in kFixedAssetTables; any other table leaves every area untouched.
    if (!IsFixedAssetTable(section_table, table)) return LineOutcome::kUnchanged;
    const auto map = Retarget(kFixedAssetMap, table);
    // Only the description row (row 0 of the retargeted map) forms the key.
    const std::span<const FieldMap> identity(map.data(), 1);
    const std::string key =
        StoredIdentityKey(table, [&] { CopyLineFields(identity, section_table, false); });
    return WriteNotesLine(ctx, kFixedAssetLines, table, key,
                          [&] { CopyLineFields(map, section_table, false); });
}

LineOutcome TransferHoldingLine(TransferContext& ctx, int16_t section_table, int16_t table,
                                bool has_one_previous_period) {
    const HoldingTable* h = FindHoldingTable(section_table, table);
    if (h == nullptr) return LineOutcome::kUnchanged;
    // Built on each call, because exclusion and prospect differ per holdings table while the
    // header and provenance are shared.
    const LineFamily family{kNotesHeader, h->exclusion_offset, h->prospect, kHoldingProvenance};
    const bool marker = RecordMarker(section_table) && has_one_previous_period;
    const auto identity = Retarget(kHoldingIdentity, table);
    const auto map = Retarget(kHoldingMap, table);
    const std::string key =
        StoredIdentityKey(table, [&] { CopyLineFields(identity, section_table, false); });
    return WriteNotesLine(ctx, family, table, key, [&] {
        CopyLineFields(map, section_table, marker);
        // Under the same condition that copies the code row; otherwise the name keeps the value of
        // the line as read.
        if (marker) WriteMunicipalityName(table);
    });
}

// The fixed-asset pairs are searched first, then the holdings pairs. For example, (845, '1') gives
// 127, while (842, 'A') gives 0 because 842 lists only C, D and E.
int16_t AssetLineTable(int16_t section_table, char selector) {
    for (const SelectorTable& s : kFixedAssetTables)
        if (s.section_table == section_table && s.selector == selector) return s.table;
    for (const HoldingTable& h : kHoldingTables)
        if (h.section_table == section_table && h.selector == selector) return h.table;
    return 0;
}

}  // namespace ctb
