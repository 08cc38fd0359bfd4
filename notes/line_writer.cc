#include "notes/line_writer.h"

#include "env/formstate.h"
#include "notes/notes_util.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/forced_data.h"
#include "storage/keys.h"
#include "storage/state.h"
#include "storage/tables.h"
#include "transfer/shared_helpers.h"

namespace ctb {
namespace {

// Reads the notes header of the company by key 1; true when found. A missing header leaves a
// blank record with its key in the area, ready to be inserted as it is. While the context keeps
// the header, a read of the same key whose area still holds what the last read left there is
// answered by that area: the stored record has not changed since (context.h).
bool ReadHeader(TransferContext& ctx, int16_t table) {
    StorageGlobals().g_Ilin = table;
    std::optional<TransferContext::LinesHeader>& last = ctx.LastLinesHeader;
    if (ctx.KeepLinesHeader && last && last->table == table &&
        AreaGetPosition(table) == last->position && FormKeyPrefix(1) == last->key &&
        AreaHolds(table, last->record)) {
        AreaResetChanged(table);
        return true;
    }
    last.reset();
    AreaClear(table);
    AreaSetNoPosition(table);
    if (GetKeyRecord(1)) return false;
    if (ctx.KeepLinesHeader)
        last = TransferContext::LinesHeader{table, FormKeyPrefix(1), AreaGet(table),
                                            AreaGetPosition(table)};
    return true;
}

// A blank line in insert state with the next free line counter of the company's table.
void StartNewLine(int16_t table) {
    ClsFrm frm;
    frm.BufState(1);
    if (std::vector<int>* list = frm.ColTabDb()) list->assign({table});
    StorageGlobals().g_Ilin = table;
    AreaClear(table);
    AreaSetNoPosition(table);
    AreaNew(table);
    NextLineNumber(table);
}

}  // namespace

std::string StoredIdentityKey(int16_t table, const std::function<void()>& write_identity) {
    KeepCurrentTable keep(table);
    AreaClear(table);
    AreaSetNoPosition(table);
    AreaNew(table);
    write_identity();
    StorageGlobals().g_Ilin = table;
    std::string key = ExistingRowKey(CurrentCompany(), table);
    AreaClear(table);
    AreaResetChanged(table);
    return key;
}

LineOutcome WriteNotesLine(TransferContext& ctx, const LineFamily& family, int16_t table,
                           std::string_view key_text, const std::function<void()>& fill,
                           const std::function<void()>& before_save) {
    KeepCurrentTable keep;
    const bool header_found = ReadHeader(ctx, family.header_table);
    if (family.exclusion_offset >= 0 && AreaFlagSet(family.header_table, family.exclusion_offset))
        return LineOutcome::kExcluded;

    const std::string key(key_text);
    const bool reused = family.identified && ReuseRow(ctx, key, table);
    if (!reused) StartNewLine(table);

    StorageGlobals().g_Ilin = table;
    fill();
    StorageGlobals().g_Ilin = table;
    SetForcedState(false);
    LineOutcome outcome = LineOutcome::kUnchanged;
    if (AreaIsChanged(table)) {
        SetAreaFlag(table, family.provenance_offset, true);
        if (before_save) before_save();
        if (!header_found) {
            KeepCurrentTable header(family.header_table);
            TabInsert();
        }
        TabSaveAll();
        MarkPeriodImported();
        StorageGlobals().g_Ilin = table;  // RegisterNewRow registers for the current table
        if (!reused && family.identified && AreaHasPosition(table))
            RegisterNewRow(ctx, key, AreaGetPosition(table));
        if (!family.prospect.empty()) MarkNotesSection(family.prospect, PeriodNotesType(), false);
        outcome = LineOutcome::kWritten;
    }
    AreaClear(table);
    AreaSetNoPosition(table);
    return outcome;
}

}  // namespace ctb
