/*
 * Tracks the rows of a company's line tables during a transfer and prepares the period header of
 * table 88. RegisterExistingRows enters each stored row under a key built from company, table and
 * the suffix fields in kRowKeyRules, marked for deletion. ReuseRow puts the area on a registered
 * row and clears its mark, and RegisterNewRow adds rows the transfer inserted. DeleteStaleRows
 * then deletes the rows still marked whose provenance reads "X". The header helpers write fixed
 * defaults, the run's period and kind, notes-section flags and an import stamp at fixed offsets of
 * the table 88 record.
 */
#include "transfer/shared_helpers.h"

#include <array>
#include <cstdio>
#include <vector>

#include "env/formstate.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/keys.h"
#include "storage/recordset.h"
#include "storage/vectors.h"
#include "transfer/field_copier.h"
#include "transfer/internal.h"

namespace ctb {
namespace {

using transfer_internal::TableScope;

// Table of the period header; every header helper writes through this area's record set.
constexpr int16_t kHeader = 88;

// ---- Keys of the rows of the line tables ---------------------------------------------------

struct SuffixPart {
    int16_t offset;
    int16_t width;
    bool date;  // read through the date accessor ("ddmmyyyy")
};

// One row per table: the suffix its row keys carry and the field number of its provenance.
// Tables 204-210 are laid out as 203 and their writers key their lines the same way, so they
// are registered the same way: with no suffix and no provenance a second transfer would
// neither find its earlier lines (inserting them again) nor delete them.
struct RowKeyRule {
    int16_t table;
    std::array<SuffixPart, 3> parts;
    // Field whose text RegisterExistingRows stores as provenance; DeleteStaleRows deletes only
    // rows whose provenance trims to "X".
    int16_t provenance_field;
};

// A part of width 0 is skipped when the key is built.
constexpr SuffixPart kNone{0, 0, false};
constexpr SuffixPart kDescription{25, 80, false};

// Example: a row of table 134 is keyed by the prefix, then ten characters at 25, ten at 35, and
// the date at 45 read as ddmmyyyy.
constexpr RowKeyRule kRowKeyRules[] = {
    {126, {{{105, 9, false}, {114, 9, false}, kNone}}, 21},
    {127, {{{105, 9, false}, {114, 9, false}, kNone}}, 21},
    {135, {{{105, 9, false}, {114, 9, false}, kNone}}, 21},
    {137, {{{105, 9, false}, {114, 9, false}, kNone}}, 21},
    {130, {{kDescription, kNone, kNone}}, 16},
    {131, {{kDescription, kNone, kNone}}, 16},
    {134, {{{25, 10, false}, {35, 10, false}, {45, 8, true}}}, 35},
    {136, {{kDescription, kNone, kNone}}, 12},
    {138, {{kDescription, kNone, kNone}}, 12},
    {139, {{kDescription, kNone, kNone}}, 12},
    {140, {{kDescription, kNone, kNone}}, 12},
    {141, {{kDescription, kNone, kNone}}, 12},
    {142, {{kDescription, kNone, kNone}}, 12},
    {144, {{kDescription, kNone, kNone}}, 12},
    {146, {{kDescription, kNone, kNone}}, 12},
    {147, {{kDescription, kNone, kNone}}, 12},
    {165, {{kDescription, kNone, kNone}}, 11},
    {196, {{kDescription, kNone, kNone}}, 11},
    {203, {{kDescription, kNone, kNone}}, 14},
    {204, {{kDescription, kNone, kNone}}, 14},
    {205, {{kDescription, kNone, kNone}}, 14},
    {206, {{kDescription, kNone, kNone}}, 14},
    {207, {{kDescription, kNone, kNone}}, 14},
    {208, {{kDescription, kNone, kNone}}, 14},
    {209, {{kDescription, kNone, kNone}}, 14},
    {210, {{kDescription, kNone, kNone}}, 14},
};

// Linear search; a table missing from kRowKeyRules gives nullptr, so its key is the bare prefix
// and its provenance field is 0.
const RowKeyRule* RuleOf(int16_t table) {
    for (const RowKeyRule& r : kRowKeyRules)
        if (r.table == table) return &r;
    return nullptr;
}

std::string Company4(std::string_view company) {
    std::string c = platform::Trim(company);
    // The company is padded with leading zeros, then cut to four: " 7 " becomes "0007" and "12345"
    // becomes "1234".
    if (c.size() < 4) c.insert(0, 4 - c.size(), '0');
    return c.substr(0, 4);
}

std::string Table3(int16_t table) {
    char buf[8];
    // Three digits with leading zeros, so 42 becomes "042"; the buffer holds any int16_t value.
    std::snprintf(buf, sizeof buf, "%03d", table);
    return buf;
}

// C + "00" + T: the first nine characters of key 1 of every row of a company's line table.
std::string RowsPrefix(std::string_view company, int16_t table) {
    // Company "7" and table 130 give "000700130".
    return Company4(company) + "00" + Table3(table);
}

// The rows of a company's line table in key-1 order: position of each.
std::vector<std::string> RowPositions(std::string_view company, int16_t table,
                                      const std::function<bool()>& select = {}) {
    std::vector<std::string> out;
    const std::string prefix = RowsPrefix(company, table);
    // The walk starts at row "0001" under the prefix; select is called for each visited row, and
    // an empty select keeps all of them.
    transfer_internal::WalkKeyPrefix(table, 1, prefix + "0001", prefix,
                                     [&](const std::string& position, const std::string&) {
                                         if (!select || select()) out.push_back(position);
                                         return true;
                                     });
    return out;
}

// ---- Period header -------------------------------------------------------------------------

enum class HeaderValue : uint8_t { kConstant, kInterimFlag, kPeriodStart, kPeriodEnd };
struct HeaderDefault {
    FieldMap field;  // only the target columns are used
    HeaderValue value;
    const char* text;
};

constexpr FieldMap Target(int16_t offset, Write write, int16_t width = 1, int16_t item = 0) {
    return {0, 0, Read::kText, kHeader, offset, width, write, item};
}

// The defaults of a new period header, in the order they are set.
constexpr HeaderDefault kHeaderDefaults[] = {
    {Target(546, Write::kComboInteger, 2, 160), HeaderValue::kConstant, "3"},
    {Target(544, Write::kComboInteger, 2, 159), HeaderValue::kConstant, "2"},
    {Target(20, Write::kComboInteger, 2, 9), HeaderValue::kConstant, "1"},
    {Target(292, Write::kText), HeaderValue::kConstant, "X"},
    {Target(19, Write::kComboText, 1, 8), HeaderValue::kInterimFlag, ""},
    {Target(22, Write::kNumericText, 8), HeaderValue::kPeriodStart, ""},
    {Target(30, Write::kNumericText, 8), HeaderValue::kPeriodEnd, ""},
    {Target(471, Write::kText), HeaderValue::kConstant, "X"},
    {Target(472, Write::kText), HeaderValue::kConstant, " "},
    {Target(473, Write::kText), HeaderValue::kConstant, " "},
    {Target(474, Write::kText), HeaderValue::kConstant, " "},
    {Target(475, Write::kText), HeaderValue::kConstant, " "},
    {Target(476, Write::kText), HeaderValue::kConstant, "X"},
};

// The 2016 scheme flag (539, combo item 156): 1 for periods ending after 31/12/2016.
void SetSchemeFlag(ClsRs& header) {
    const std::string end = platform::Trim(header.CampoString(30, 8, true));
    // An empty end, or one on or before 31/12/2016, leaves the flag as it is. Example: "31122016"
    // gives "20161231", which is not after the limit; "01012017" sets the flag.
    if (end.empty() || DateOrderKey(end) <= "20161231") return;
    int16_t one = 1;
    header.CampoComboInteger(156, 539, &one);
}

// Notes-section flags of the period header by notes code.
struct NotesFlag {
    const char* code;
    int16_t offset;
};
// A notes code missing here changes no section flag of its own.
constexpr NotesFlag kNotesFlags[] = {
    {"N06", 559}, {"N08", 562}, {"N10", 564}, {"N12", 566}, {"N13", 567}, {"N14", 568},
    {"N15", 569}, {"N18", 572}, {"N22", 577}, {"N28", 586}, {"N30", 587}, {"N34", 591},
    {"N37", 595}, {"N38", 596}, {"N42", 600}, {"N44", 602}, {"N46", 604}, {"N52", 608},
    {"N54", 610}, {"N55", 611}, {"N65", 582}, {"N68", 629}, {"N69", 593}, {"N84", 623},
    {"N92", 583}, {"N98", 557},
};

}  // namespace

// ---- Row registry ----------------------------------------------------------------------------

int ProvenanceField(int16_t table) {
    const RowKeyRule* rule = RuleOf(table);
    return rule ? rule->provenance_field : 0;
}

std::string ExistingRowKey(std::string_view company, int16_t table) {
    std::string key = RowsPrefix(company, table);
    const RowKeyRule* rule = RuleOf(table);
    ClsRs* rs = AreaRecordSet(table);
    // Suffix fields are appended only when the table has a rule and its area holds a record;
    // otherwise the key is the prefix alone.
    if (rule != nullptr && rs != nullptr && !rs->Value().empty()) {
        for (const SuffixPart& part : rule->parts) {
            if (part.width == 0) continue;
            key += part.date ? rs->CampoDate(part.offset, part.width)
                             : rs->CampoString(part.offset, part.width);
        }
    }
    // The key is trimmed, as ReuseRow and RegisterNewRow trim theirs, so keys built here and keys
    // passed there compare equal.
    return platform::Trim(key);
}

void RegisterExistingRows(TransferContext& ctx, std::string_view company, int16_t table) {
    if (table == 0) return;
    const int provenance = ProvenanceField(table);
    const std::string prefix = RowsPrefix(company, table);
    transfer_internal::WalkKeyPrefix(
        table, 1, prefix + "0001", prefix, [&](const std::string& position, const std::string&) {
            ClsRecordChild child;
            child.sRecidx(position);
            // With provenance field 0 the provenance is empty, so DeleteStaleRows never deletes
            // that row.
            child.sProvCont(provenance != 0 ? FieldText(table, provenance) : std::string());
            child.bDelete(true);
            child.iTab(table);
            ctx.RowRegistry.Add(ExistingRowKey(company, table), std::move(child));
            return true;
        });
}

bool ReuseRow(TransferContext& ctx, std::string_view key, int16_t table) {
    const std::string k = platform::Trim(key);
    const ClsRecordChild* found = ctx.RowRegistry.Find(k);
    // An unknown key returns false and leaves the registry unchanged.
    if (found == nullptr) return false;
    ClsRecordChild child = *found;
    TableScope scope(table);
    // When the stored row can no longer be read, false is returned and the entry keeps its
    // deletion mark.
    if (transfer_internal::ReadAt(table, child.sRecidx()) != 0) return false;
    ClsFrm frm;
    frm.BufState(2);
    if (std::vector<int>* list = frm.ColTabDb()) list->assign({table});
    StorageGlobals().g_Ilin = table;
    AreaSetKeyPadre(table, KeyPrefixFromArea());
    AreaSetPosition(table, child.sRecidx());
    // The form state, column table list, g_Ilin, parent key and position now point at the row;
    // clearing bDelete spares it from DeleteStaleRows.
    child.bDelete(false);
    ctx.RowRegistry.Replace(k, std::move(child));
    return true;
}

void RegisterNewRow(TransferContext& ctx, std::string_view key, std::string_view position) {
    const std::string k = platform::Trim(key);
    // A key already registered keeps its first entry, even one still marked for deletion.
    if (ctx.RowRegistry.Contains(k)) return;
    ClsRecordChild child;
    child.sRecidx(std::string(position));
    child.sProvCont("X");
    child.bDelete(false);
    // The table is taken from g_Ilin, which the caller must have set to the row's table.
    child.iTab(StorageGlobals().g_Ilin);
    ctx.RowRegistry.Add(k, std::move(child));
}

void DeleteStaleRows(TransferContext& ctx) {
    for (const auto& [key, child] : ctx.RowRegistry.InOrder()) {
        // Rows that were reused, or whose provenance is not "X", stay.
        if (!child.bDelete() || platform::Trim(child.sProvCont()) != "X") continue;
        // A row removed meanwhile (by the user, or by a writer) is simply gone.
        StorageState& s = StorageGlobals();
        const bool quiet = s.g_NoBtrError;
        // Engine errors are silenced for this read only, with the previous setting restored; a row
        // that fails to read is skipped.
        s.g_NoBtrError = true;
        const int16_t status = transfer_internal::ReadAt(child.iTab(), child.sRecidx());
        s.g_NoBtrError = quiet;
        if (status == 0) transfer_internal::DeleteAt(child.iTab(), child.sRecidx());
    }
}

void DeleteImportedRows(std::string_view company, int16_t section_table) {
    // Only section table 851 removes anything: the rows of table 161 whose field 12 trims to "X".
    if (section_table != 851) return;
    constexpr int16_t kDebts = 161;
    const std::vector<std::string> positions =
        RowPositions(company, kDebts, [] { return platform::Trim(FieldText(kDebts, 12)) == "X"; });
    for (const std::string& position : positions)
        if (transfer_internal::ReadAt(kDebts, position) == 0)
            transfer_internal::DeleteAt(kDebts, position);
}

// ---- Period header -----------------------------------------------------------------------------

void PreparePeriodHeader(TransferContext& ctx, std::string_view source_key) {
    ClsRs* header = AreaRecordSet(kHeader);
    // Without a header area the defaults and the scheme flag are skipped, but CarryForward and
    // AddNewPeriodCompany still run.
    if (header != nullptr) {
        TableScope scope(kHeader);
        for (const HeaderDefault& d : kHeaderDefaults) {
            SourceValue v;
            switch (d.value) {
                case HeaderValue::kConstant:
                    v.text = d.text;
                    break;
                case HeaderValue::kInterimFlag:
                    // Kind "S" gives "X"; any other kind gives a blank.
                    v.text = ctx.PeriodKind == "S" ? "X" : " ";
                    break;
                case HeaderValue::kPeriodStart:
                    v.text = ctx.PeriodStart;
                    break;
                case HeaderValue::kPeriodEnd:
                    v.text = ctx.PeriodEnd;
                    break;
            }
            v.number = NumericTextValue(v.text);
            WriteTarget(d.field, v);
        }
        // Runs after the defaults because it reads the period end that the kPeriodEnd default has
        // just written at offset 30.
        SetSchemeFlag(*header);
    }
    if (ctx.CarryForward) ctx.CarryForward();
    ctx.AddNewPeriodCompany(std::string(source_key));
}

void MarkNotesSection(std::string_view notes_code, int mode, bool clear) {
    ClsRs* header = AreaRecordSet(kHeader);
    if (header == nullptr) return;
    // Any mode but 2 sets offset 552 to "X", even for a notes code without a flag of its own.
    if (mode != 2) header->CampoString(552, 1, false, "X");
    for (const NotesFlag& f : kNotesFlags) {
        if (notes_code == f.code) {
            // With clear set, a blank is written instead of "X"; only the first matching code is
            // written.
            header->CampoString(f.offset, 1, false, clear ? " " : "X");
            return;
        }
    }
}

void StampHeaderImport(ClsRs& header) {
    // Writes today's date at 217 and the time at 225, eight and six characters.
    header.CampoString(217, 8, true, TodayText());
    header.CampoString(225, 6, true, TimeText());
    // Offset 470 is set when either 456 or 464 is non-blank; nothing here clears it.
    if (!platform::Trim(header.CampoString(456, 8)).empty() ||
        !platform::Trim(header.CampoString(464, 6)).empty())
        header.CampoString(470, 1, false, "X");
    header.CampoString(471, 1, false, "X");
    header.CampoString(472, 1, false, " ");
    header.CampoString(473, 1, false, " ");
}

void MarkPeriodImported() {
    ClsRs* header = AreaRecordSet(kHeader);
    if (header == nullptr) return;
    // Three fixed flags are set before the common import stamp.
    for (int offset : {337, 328, 342}) header->CampoString(offset, 1, false, "X");
    StampHeaderImport(*header);
}

bool VectorRangeHasData(int16_t table, int first, int last) {
    TableScope scope(table);
    // The range is inclusive; when first exceeds last the result is false, and the first non-zero
    // number or non-blank text returns true.
    for (int n = first; n <= last; ++n) {
        // g_Ilin is set to the table before each field read.
        StorageGlobals().g_Ilin = table;
        const FieldRead v = FieldValue(FieldDescriptorOf(table, n));
        if (v.number != 0 || !platform::Trim(v.text).empty()) return true;
    }
    return false;
}

}  // namespace ctb
