/*
 * Moves one prospect's amounts from a section record into a header record's area and, through a
 * hook on the field copier, records each field written in the forced-data register.
 * ConditionOptions turns the caller's CopyConditions into the copier's row filter, and
 * CopyAndRecordFields and CopyProspect both build on it. A section calls ReadProspectRecord first,
 * which sets the found flag; the copy steps then change the area only; WriteProspectRecord
 * afterwards uses that flag to choose between insert and update.
 */
#include "notes/prospetto.h"

#include <string>

#include "notes/notes_util.h"
#include "platform/process.h"
#include "storage/areas.h"
#include "storage/forced_data.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "storage/tables.h"
#include "transfer/shared_helpers.h"

namespace ctb {

CopyOptions ConditionOptions(const CopyConditions& c) {
    CopyOptions options;
    // A row whose condition is none of the three caller conditions always applies; a
    // kFirstColumnOnly row, for example, is copied only when c.first_column is true.
    options.when = [c](const FieldMap& row) {
        switch (row.when) {
            case kWorkspaceOnly:
                return c.workspace;
            case kOutsideWorkspace:
                return !c.workspace;
            case kFirstColumnOnly:
                return c.first_column;
            default:
                return true;
        }
    };
    return options;
}

bool WorkspaceModeFrom(std::string_view derazed_ws) {
    return !platform::LastPathElement(std::string(derazed_ws)).empty();
}

bool WorkspaceMode() {
    return !platform::WorkstationName().empty();
}

bool ReadProspectRecord(int16_t table) {
    StorageGlobals().g_Ilin = table;
    AreaClear(table);
    AreaSetNoPosition(table);
    // ReadForImport returns 0 when the record was found, so the result is negated.
    return !ReadForImport();
}

bool ProspectExcluded(const Prospect& p) {
    return AreaFlagSet(p.exclusion_table, p.exclusion_offset);
}

void RecordWrittenField(int16_t table, int16_t field) {
    if (const ClsRs* rs = AreaRecordSet(table)) RecordForcedValue(*rs, field, false, "*");
}

void CopyAndRecordFields(std::span<const FieldMap> fields, int16_t source_table,
                         const CopyConditions& c) {
    CopyOptions options = ConditionOptions(c);
    options.after = [](const FieldMap& row, std::string_view) {
        RecordWrittenField(row.table, row.target);
    };
    CopyFields(fields, source_table, options);
}

void SetAndRecordField(int16_t table, int16_t field, double value) {
    SetFieldValue(table, field, value, {});
    RecordWrittenField(table, field);
}

bool CopyProspect(const Prospect& p, const CopyConditions& c, int mark_mode) {
    // The forced state is set before the exclusion test, so an excluded prospect still leaves it
    // as its ForcedFlag says.
    SetForcedState(AreaFlagSet(p.target_table, p.forced_offset));
    if (ProspectExcluded(p)) return false;
    SetAreaInteger(p.target_table, p.marker_offset, 1);
    CopyOptions options = ConditionOptions(c);
    options.after = [&p](const FieldMap& row, std::string_view) {
        // Runs after each row is copied, so FieldNumber reads the value just stored; a stored 0
        // leaves the follow integer untouched.
        if (row.target == p.follow_field && p.follow_offset >= 0 &&
            FieldNumber(row.table, row.target) != 0)
            SetAreaInteger(row.table, p.follow_offset, 1);
        RecordWrittenField(row.table, row.target);
    };
    CopyFields(p.fields, p.source_table, options);
    for (const FieldRange& r : p.presence) {
        // One range with data is enough: the section is marked once and the loop stops.
        if (VectorRangeHasData(p.source_table, r.first, r.last)) {
            MarkNotesSection(p.code, mark_mode, false);
            break;
        }
    }
    return true;
}

int16_t WriteProspectRecord(int16_t table, bool* found) {
    KeepCurrentTable keep(table);
    if (!AreaIsChanged(table)) return 0;
    const int16_t status = *found ? TabUpdate() : TabInsert();
    // A failed write leaves *found unchanged, so the next write of this record tries the same
    // operation again.
    if (status == 0) *found = true;
    return status;
}

}  // namespace ctb
