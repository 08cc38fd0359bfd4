#include "notes/assets.h"

#include <array>
#include <span>
#include <string>

#include "notes/movements.h"
#include "notes/notes_util.h"
#include "notes/prospetto.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/forced_data.h"
#include "transfer/shared_helpers.h"

namespace ctb {
namespace {

constexpr int16_t kSource = 840;  // NOTA-AT1
constexpr int16_t kHeader = 5;    // notes header, assets

// ---- Mappings (source field of table 840 -> field of table 5) -------------------------------

constexpr FieldMap F(int16_t source, int16_t target, When when = When::kAlways) {
    return AmountField(source, kHeader, target, when);
}

constexpr FieldMap kN98[] = {
    F(7, 234),  F(8, 361),  F(9, 552),   F(10, 235),  F(11, 362),  F(12, 556),  F(13, 236),
    F(14, 363), F(15, 553), F(16, 237),  F(17, 364),  F(18, 555),  F(23, 554),  F(24, 240),
    F(25, 367), F(26, 557), F(253, 847), F(254, 848), F(255, 849), F(256, 850), F(257, 851),
};

// A block column: source field at offset i of the block goes to target T + d.
struct Column {
    int16_t d;
    When when = When::kAlways;
};

// Blocks of consecutive source fields starting at `starts[k]`, target T = base + step x k.
template <size_t B, size_t W>
constexpr std::array<FieldMap, B * W> Blocks(const std::array<int16_t, B>& starts, int16_t base,
                                             int16_t step, const std::array<Column, W>& columns) {
    std::array<FieldMap, B * W> out{};
    for (size_t k = 0; k < B; ++k)
        for (size_t i = 0; i < W; ++i)
            out[k * W + i] =
                F(static_cast<int16_t>(starts[k] + i),
                  static_cast<int16_t>(base + step * k + columns[i].d), columns[i].when);
    return out;
}

constexpr When W = kWorkspaceOnly;

// N06: seven blocks of 11; source fields 38-53 and 65-76 feed the formation-cost lines.
constexpr auto kN06 =
    Blocks<7, 11>({27, 54, 77, 88, 99, 110, 121}, 101, 19,
                  {{{0}, {1}, {2}, {3}, {8, W}, {5}, {4, W}, {6}, {7}, {9}, {14}}});
// N08: five blocks of 10.
constexpr auto kN08 = Blocks<5, 10>({132, 142, 152, 162, 172}, 271, 18,
                                    {{{0}, {1}, {2}, {3}, {7, W}, {4, W}, {5}, {6}, {8}, {13}}});

// N12: blocks of 6 copied one to one; the block 247-252 fills the fourth target block.
template <size_t B>
constexpr std::array<FieldMap, B * 6> SixBlocks(
    const std::array<std::array<int16_t, 2>, B>& source_target) {
    std::array<FieldMap, B * 6> out{};
    for (size_t k = 0; k < B; ++k)
        for (int16_t i = 0; i < 6; ++i)
            out[k * 6 + static_cast<size_t>(i)] = F(static_cast<int16_t>(source_target[k][0] + i),
                                                    static_cast<int16_t>(source_target[k][1] + i));
    return out;
}
constexpr auto kN12 = SixBlocks<7>(
    {{{188, 457}, {194, 469}, {200, 481}, {247, 493}, {206, 505}, {212, 529}, {218, 541}}});

constexpr When M = kFirstColumnOnly;
constexpr FieldMap kN13[] = {F(224, 607, M), F(225, 610), F(226, 611)};
constexpr FieldMap kN22[] = {F(227, 720, M), F(228, 723), F(229, 724)};

// N30: 232-246 -> 797-811, one to one.
constexpr std::array<FieldMap, 15> N30Fields() {
    std::array<FieldMap, 15> out{};
    for (int16_t i = 0; i < 15; ++i)
        out[static_cast<size_t>(i)] =
            F(static_cast<int16_t>(232 + i), static_cast<int16_t>(797 + i));
    return out;
}
constexpr auto kN30Fields = N30Fields();

// ---- Prospects ----------------------------------------------------------------------------

constexpr FieldRange kN98Presence[] = {{7, 26}, {253, 257}};
constexpr FieldRange kN06Presence[] = {{27, 131}};
constexpr FieldRange kN08Presence[] = {{132, 181}};
constexpr FieldRange kN12Presence[] = {{188, 223}, {247, 252}};
constexpr FieldRange kN13Presence[] = {{224, 226}};
constexpr FieldRange kN22Presence[] = {{227, 229}};
constexpr FieldRange kN30Presence[] = {{232, 246}};

// clang-format off
// Columns: code, source, target, table and offset of ExclusionFlag, offsets of ForcedFlag and
// ImportMarker, mapping, presence ranges, first-column field and the integer it sets.
const Prospect kProspectN98{"N98", kSource, kHeader, kHeader, 6555, 6900, 6907, kN98,       kN98Presence};
const Prospect kProspectN06{"N06", kSource, kHeader, kHeader, 6556, 6901, 6909, kN06,       kN06Presence};
const Prospect kProspectN08{"N08", kSource, kHeader, kHeader, 6557, 6902, 6911, kN08,       kN08Presence};
const Prospect kProspectN12{"N12", kSource, kHeader, kHeader, 6558, 6903, 6913, kN12,       kN12Presence};
const Prospect kProspectN13{"N13", kSource, kHeader, kHeader, 6559, 6905, 6917, kN13,       kN13Presence, 607, 4783};
const Prospect kProspectN22{"N22", kSource, kHeader, kHeader, 6560, 6906, 6919, kN22,       kN22Presence, 720, 5725};
const Prospect kProspectN30{"N30", kSource, kHeader, kHeader, 6562, 6904, 6915, kN30Fields, kN30Presence};
// clang-format on

// The write-loop steps 1 to 6, in order.
const Prospect* const kSteps[] = {&kProspectN06, &kProspectN08, &kProspectN12,
                                  &kProspectN13, &kProspectN22, &kProspectN30};

// In WorkspaceMode a written N06 / N08 also sets its two workspace combos to 1.
struct WorkspaceCombos {
    const Prospect* prospect;
    int16_t fields[2];
};
const WorkspaceCombos kWorkspaceCombos[] = {{&kProspectN06, {854, 855}},
                                            {&kProspectN08, {856, 857}}};

// ---- Formation-cost lines -----------------------------------------------------------------

struct FormationRow {
    int16_t table;
    int k;
    const char* caption;  // written in capitals
    FieldRange source;
};
const FormationRow kFormationRows[] = {
    {130, 1, "Costi di costituzione", {38, 41}},
    {130, 2, "Costi di aumento di capitale", {42, 45}},
    {130, 3, "Costi di trasformazione", {46, 49}},
    {130, 4, "Spese di avviamento impianto", {50, 53}},
    {131, 1, "Incremento produzione", {65, 68}},
    {131, 2, "Decrementi costi di produzione", {69, 72}},
    {131, 3, "Decrementi costi di distribuzione", {73, 76}},
};

// ---- Steps --------------------------------------------------------------------------------

// N98 is handled on the record read at the start: transferred for type 1, otherwise zeroed
// with its exclusion and its mark cleared (nothing recorded then).
void StepN98(const CopyConditions& c, int16_t notes_type) {
    if (notes_type == 1) {
        if (!ProspectExcluded(kProspectN98)) CopyProspect(kProspectN98, c, notes_type);
        return;
    }
    SetAreaFlag(kHeader, kProspectN98.exclusion_offset, false);
    for (const FieldMap& row : kN98) SetFieldValue(kHeader, row.target, 0, {});
    MarkNotesSection("N98", notes_type, true);
}

void ProspectStep(const Prospect& p, const CopyConditions& c, int16_t notes_type) {
    if (!CopyProspect(p, c, notes_type) || !c.workspace) return;
    for (const WorkspaceCombos& w : kWorkspaceCombos)
        if (w.prospect == &p)
            for (int16_t field : w.fields) SetAndRecordField(kHeader, field, 1);
}

void FormationCostLines(TransferContext& ctx, bool first_column) {
    for (const FormationRow& row : kFormationRows)
        if (VectorRangeHasData(kSource, row.source.first, row.source.last))
            WriteFormationCostLine(ctx, row.table, platform::Upper(row.caption), row.k,
                                   first_column);
}

}  // namespace

void TransferNotesAssets(TransferContext& ctx, bool first_column, int16_t notes_type) {
    KeepCurrentTable keep;
    const CopyConditions c{WorkspaceMode(), first_column};
    bool found = ReadProspectRecord(kHeader);
    SetForcedState(false);
    StepN98(c, notes_type);
    // Each pass writes what the previous step changed, under that step's forced state.
    for (int step = 1; step <= 7; ++step) {
        WriteProspectRecord(kHeader, &found);
        MarkPeriodImported();
        if (step == 7) break;
        found = ReadProspectRecord(kHeader);
        ProspectStep(*kSteps[step - 1], c, notes_type);
    }
    if (notes_type == 0 && !AreaFlagSet(kHeader, kProspectN06.exclusion_offset))
        FormationCostLines(ctx, first_column);
    AreaClear(kHeader);
    AreaSetNoPosition(kHeader);
    DropRecordSnapshot();
    SetForcedState(false);
}

}  // namespace ctb
