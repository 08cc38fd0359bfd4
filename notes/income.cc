#include "notes/income.h"

#include <array>
#include <span>
#include <string>

#include "notes/line_writer.h"
#include "notes/notes_util.h"
#include "notes/prospetto.h"
#include "transfer/context.h"
#include "transfer/field_copier.h"

namespace ctb {
namespace {

constexpr int16_t kHeader = 8;
constexpr int kFirstColumnMarker = 20;  // "X" or blank, in NOTA-EC3 ... NOTA-E10
constexpr int kLockOffset = 105;        // 2-byte integer of tables 203 ... 210

// section table -> line table, ExclusionFlag (offset in table 8), prospect.
struct IncomeMember {
    int16_t section;
    int16_t table;
    int16_t exclusion;
    std::string_view prospect;
};
constexpr IncomeMember kRevenue = {861, 196, 1910, "N52"};
constexpr IncomeMember kDetails[] = {
    {882, 203, 1911, "N54"}, {883, 204, 1911, "N54"}, {884, 205, 1912, "N55"},
    {885, 206, 1912, "N55"}, {886, 207, 1912, "N55"}, {887, 208, 1912, "N55"},
    {888, 209, 1912, "N55"}, {889, 210, 1912, "N55"},
};

// NOTA-EC2 -> table 196 (provenance at 113). The first row is the line's identity.
constexpr FieldMap kRevenueLine[] = {
    {21, 80, Read::kText, 196, 25, 80, Write::kText},
    {101, 12, Read::kNumber, 196, 105, 0, Write::kDouble, 0},
};
constexpr int16_t kRevenueProvenance = 113;

// NOTA-EC3 ... NOTA-E10 -> tables 203 ... 210, the same for all eight (provenance at 131).
// The opening value (M) is written only under the marker condition.
constexpr std::array<FieldMap, 3> DetailLine(int16_t table) {
    return {{
        {21, 80, Read::kText, table, 25, 80, Write::kText},
        {101, 13, Read::kNumber, table, 107, 0, Write::kDouble, 0, kFirstColumnOnly},
        {114, 13, Read::kNumber, table, 123, 0, Write::kDouble, 0},
    }};
}
constexpr std::array<std::array<FieldMap, 3>, std::size(kDetails)> kDetailLines = {
    DetailLine(203), DetailLine(204), DetailLine(205), DetailLine(206),
    DetailLine(207), DetailLine(208), DetailLine(209), DetailLine(210),
};
constexpr int16_t kDetailProvenance = 131;

// The line's identity as RegisterExistingRows reads it from a stored line: its description.
std::string IdentityKey(std::span<const FieldMap> line, int16_t section) {
    return StoredIdentityKey(line[0].table, [&] { CopyFields(line.first(1), section); });
}

}  // namespace

int16_t IncomeLineTable(int16_t section_table) {
    if (section_table == kRevenue.section) return kRevenue.table;
    for (const IncomeMember& m : kDetails)
        if (m.section == section_table) return m.table;
    return 0;
}

void TransferIncomeRevenueLine(TransferContext& ctx) {
    const LineFamily family = {kHeader, kRevenue.exclusion, kRevenue.prospect, kRevenueProvenance};
    WriteNotesLine(ctx, family, kRevenue.table, IdentityKey(kRevenueLine, kRevenue.section),
                   [] { CopyFields(kRevenueLine, kRevenue.section); });
}

void TransferIncomeDetailLine(TransferContext& ctx, int16_t section_table,
                              bool has_one_previous_period) {
    for (size_t i = 0; i < std::size(kDetails); ++i) {
        const IncomeMember& m = kDetails[i];
        if (m.section != section_table) continue;
        const bool marker =
            AreaText(m.section, kFirstColumnMarker, 1) == "X" && has_one_previous_period;
        const LineFamily family = {kHeader, m.exclusion, m.prospect, kDetailProvenance};
        const std::span<const FieldMap> line = kDetailLines[i];
        WriteNotesLine(
            ctx, family, m.table, IdentityKey(line, m.section),
            [&] {
                CopyFields(line, m.section, ConditionOptions({false, marker}));
            },
            // Locked lines keep the opening value written here when last year's closing
            // values are carried forward.
            [&] {
                if (marker) SetAreaInteger(m.table, kLockOffset, 1);
            });
        return;
    }
}

}  // namespace ctb
