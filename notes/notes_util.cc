/*
 * Byte-offset accessors over the record areas, plus reads of the company and notes type and a
 * guard for the current table. Each accessor does nothing, or yields a blank or 0, when the table
 * has no record set.
 */
#include "notes/notes_util.h"

#include "storage/areas.h"
#include "storage/recordset.h"
#include "storage/state.h"

namespace ctb {

bool AreaFlagSet(int16_t table, int offset) {
    // AreaGetPart receives offset + 1, while the other helpers hand the 0-based offset to the
    // record set directly.
    return AreaGetPart(table, offset + 1, 1) == "X";
}

void SetAreaFlag(int16_t table, int offset, bool on) {
    if (ClsRs* rs = AreaRecordSet(table)) rs->CampoString(offset, 1, false, on ? "X" : " ");
}

int16_t AreaInteger(int16_t table, int offset) {
    const ClsRs* rs = AreaRecordSet(table);
    // A missing record set reads as 0, the same as a stored 0.
    return rs ? rs->CampoInteger(offset) : 0;
}

void SetAreaInteger(int16_t table, int offset, int16_t value) {
    if (ClsRs* rs = AreaRecordSet(table)) rs->CampoInteger(offset, value);
}

std::string AreaText(int16_t table, int offset, int width) {
    const ClsRs* rs = AreaRecordSet(table);
    return rs ? rs->CampoString(offset, width) : std::string();
}

std::string CurrentCompany() {
    return AreaText(1, 12, 4);
}

int16_t PeriodNotesType() {
    // The field's number is cast to 16 bits.
    return static_cast<int16_t>(FieldNumber(88, 151));
}

void ClearRecordArea(int16_t table) {
    AreaClear(table);
    AreaSetNoPosition(table);
    AreaResetChanged(table);
}

// The saved table comes back in the destructor, so every early return of a caller also restores
// it.
KeepCurrentTable::KeepCurrentTable() : saved_(StorageGlobals().g_Ilin) {}
KeepCurrentTable::KeepCurrentTable(int16_t table) : saved_(StorageGlobals().g_Ilin) {
    StorageGlobals().g_Ilin = table;
}
KeepCurrentTable::~KeepCurrentTable() {
    StorageGlobals().g_Ilin = saved_;
}

}  // namespace ctb
