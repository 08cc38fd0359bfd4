#include "notes/liabilities.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "notes/line_writer.h"
#include "notes/notes_util.h"
#include "notes/prospetto.h"
#include "storage/areas.h"
#include "storage/forced_data.h"
#include "transfer/context.h"
#include "transfer/field_copier.h"
#include "transfer/shared_helpers.h"

namespace ctb {
namespace {

constexpr int16_t kPa1 = 850;
constexpr int16_t kPa2 = 851;
constexpr int16_t kPa3 = 853;
constexpr int16_t kHeader = 6;
constexpr int16_t kCompanion = 167;

// `count` blocks of `width` consecutive source fields: block j starts at source +
// source_step x j and goes to target + target_step x j, field by field.
struct FieldBlocks {
    int16_t source;
    int16_t target;
    int16_t width;
    int16_t count = 1;
    int16_t source_step = 0;
    int16_t target_step = 0;
    When when = When::kAlways;
};

template <size_t B>
constexpr size_t FieldCount(const FieldBlocks (&blocks)[B]) {
    size_t n = 0;
    for (const FieldBlocks& b : blocks) n += static_cast<size_t>(b.width * b.count);
    return n;
}

// The amount rows of the blocks, in order, into `table`.
template <size_t N, size_t B>
constexpr std::array<FieldMap, N> Expand(const FieldBlocks (&blocks)[B], int16_t table) {
    std::array<FieldMap, N> out{};
    size_t k = 0;
    for (const FieldBlocks& b : blocks)
        for (int j = 0; j < b.count; ++j)
            for (int i = 0; i < b.width; ++i)
                out[k++] =
                    AmountField(static_cast<int16_t>(b.source + b.source_step * j + i), table,
                                static_cast<int16_t>(b.target + b.target_step * j + i), b.when);
    return out;
}

// NOTA-PA1 field numbers (table 850) -> target field numbers. Source field 88 is not copied
// but counts for the presence of N34; 164 and 165 are not used.
constexpr FieldBlocks kN34HeaderBlocks[] = {
    {6, 30, 4, 18, 4, 7},  // 18 blocks of 4: 6 + 4j + i -> 30 + 7j + i
    {78, 165, 4},         {82, 172, 4}, {86, 179, 2}, {89, 182, 1}, {90, 844, 5}, {95, 186, 4},
};
constexpr FieldBlocks kN34CompanionBlocks[] = {
    {166, 8, 18},
    {184, 27, 1},
    {185, 28, 1},
    {186, 30, 1},
};
constexpr FieldBlocks kN69Blocks[] = {
    {99, 461, 1},
    {100, 463, 4},
};
constexpr FieldBlocks kN37Blocks[] = {
    {104, 472, 3, 4, 3, 6},  // 104-106 -> 472-474, ..., 113-115 -> 490-492
    {187, 860, 1},           // outside the presence range
};
constexpr FieldBlocks kN38Blocks[] = {
    {116, 504, 3},
};
constexpr FieldBlocks kN42Blocks[] = {
    {119, 616, 3, 11, 3, 5},                    // blocks 0-10: 119 + 3j + i -> 616 + 5j + i
    {152, 671, 3, 1, 0, 0, kOutsideWorkspace},  // block 11
    {155, 676, 3, 3, 3, 5},                     // blocks 12-14
};

constexpr auto kN34Header = Expand<FieldCount(kN34HeaderBlocks)>(kN34HeaderBlocks, kHeader);
constexpr auto kN34Companion =
    Expand<FieldCount(kN34CompanionBlocks)>(kN34CompanionBlocks, kCompanion);
constexpr auto kN69 = Expand<FieldCount(kN69Blocks)>(kN69Blocks, kHeader);
constexpr auto kN37 = Expand<FieldCount(kN37Blocks)>(kN37Blocks, kHeader);
constexpr auto kN38 = Expand<FieldCount(kN38Blocks)>(kN38Blocks, kHeader);
constexpr auto kN42 = Expand<FieldCount(kN42Blocks)>(kN42Blocks, kHeader);

constexpr FieldRange kN34HeaderPresence[] = {{6, 98}};
constexpr FieldRange kN34CompanionPresence[] = {{166, 186}};
constexpr FieldRange kN69Presence[] = {{99, 103}};
constexpr FieldRange kN37Presence[] = {{104, 115}};
constexpr FieldRange kN38Presence[] = {{116, 118}};
constexpr FieldRange kN42Presence[] = {{119, 163}};

// The steps in their order. Step 1 writes table 167 under the N34 ExclusionFlag of table 6.
//   code, source, written, exclusion table, ExclusionFlag, ForcedFlag, ImportMarker
constexpr Prospect kSteps[] = {
    {"N34", kPa1, kHeader, kHeader, 8069, 8186, 8191, kN34Header, kN34HeaderPresence},
    {"N34", kPa1, kCompanion, kHeader, 8069, 213, 214, kN34Companion, kN34CompanionPresence},
    {"N69", kPa1, kHeader, kHeader, 8070, 8187, 8193, kN69, kN69Presence},
    {"N37", kPa1, kHeader, kHeader, 8071, 8188, 8195, kN37, kN37Presence},
    {"N38", kPa1, kHeader, kHeader, 8072, 8189, 8197, kN38, kN38Presence},
    {"N42", kPa1, kHeader, kHeader, 8073, 8190, 8199, kN42, kN42Presence},
};

// NOTA-PA2 -> table 161: always a new line, never registered (the run deletes the imported
// lines once before the section).
constexpr FieldMap kPa2Line[] = {
    {21, 8, Read::kText, 161, 25, 8, Write::kNumericText},
    {29, 12, Read::kLeading, 161, 33, 0, Write::kDouble, 0},
    {41, 12, Read::kLeading, 161, 41, 0, Write::kDouble, 0},
};
//   header, ExclusionFlag (N44), prospect, provenance, identified
constexpr LineFamily kPa2Lines = {kHeader, 8074, "N44", 49, false};

// NOTA-PA3 -> table 165, identified by the description (the first row).
constexpr FieldMap kPa3Line[] = {
    {21, 80, Read::kText, 165, 25, 80, Write::kText},
    {101, 12, Read::kLeading, 165, 105, 0, Write::kDouble, 0},
};
constexpr LineFamily kPa3Lines = {kHeader, 8069, "N34", 113};

// Writes the record of table 6 or 167 when its area changed and stamps the period header.
void WriteStep(int16_t table, bool* found) {
    if (!AreaIsChanged(table)) return;
    WriteProspectRecord(table, found);
    MarkPeriodImported();
}

}  // namespace

void TransferNotesLiabilities(TransferContext& /*ctx*/) {
    KeepCurrentTable keep;
    ClearRecordArea(kCompanion);
    bool header_found = ReadProspectRecord(kHeader);
    bool companion_found = false;
    SetForcedState(false);
    const CopyConditions when{WorkspaceMode(), false};
    const int mark_mode = PeriodNotesType();

    CopyProspect(kSteps[0], when, mark_mode);
    // Each step's changes are written at the head of the next pass; the last pass only writes.
    for (size_t step = 1; step <= std::size(kSteps); ++step) {
        WriteStep(kHeader, &header_found);
        WriteStep(kCompanion, &companion_found);
        if (step == std::size(kSteps)) break;
        const Prospect& p = kSteps[step];
        (p.target_table == kCompanion ? companion_found : header_found) =
            ReadProspectRecord(p.target_table);
        CopyProspect(p, when, mark_mode);
    }

    ClearRecordArea(kHeader);
    ClearRecordArea(kCompanion);
    DropRecordSnapshot();
    SetForcedState(false);
}

void TransferLiabilityMovementLine(TransferContext& ctx) {
    WriteNotesLine(ctx, kPa2Lines, 161, {}, [] { CopyFields(kPa2Line, kPa2); });
}

void TransferEquityLine(TransferContext& ctx) {
    const std::string key =
        StoredIdentityKey(165, [] { CopyFields(std::span(kPa3Line).first(1), kPa3); });
    WriteNotesLine(ctx, kPa3Lines, 165, key, [] { CopyFields(kPa3Line, kPa3); });
}

}  // namespace ctb
