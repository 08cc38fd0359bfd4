// Prospects (prospetti) of the notes headers. A notes header is one record per company
// (tables 5, 6, 167, ...) that holds several blocks of amounts, the prospects, each with three
// control fields:
//   - `ExclusionFlag` "X": the prospect keeps its archived values; nothing is copied or marked;
//   - `ForcedFlag` "X": the forced state is switched on for the prospect, so the write that
//     follows keeps the values the user changed by hand since the last transfer (the forced
//     merge of AreaIsChanged, against the record kept by ReadForImport);
//   - `ImportMarker`: a 2-byte integer set to 1 whenever the transfer writes the prospect.
// The prospect copier moves one prospect from the current section record into the header's
// area through the transfer's field copier (a constant FieldMap table per prospect, source
// field number to target field number) and records every value it writes in the forced-data
// register. It changes areas only: the section writes the header (WriteProspectRecord) at the
// point its order prescribes, so an interruption loses at most the prospect in hand.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "transfer/field_copier.h"

namespace ctb {

// The caller conditions of the notes' mapping rows.
inline constexpr When kWorkspaceOnly = When::kCaller1;     // the (W) columns
inline constexpr When kOutsideWorkspace = When::kCaller2;  // columns dropped in WorkspaceMode
inline constexpr When kFirstColumnOnly = When::kCaller3;   // the (M) columns

struct CopyConditions {
    bool workspace = false;     // WorkspaceMode
    bool first_column = false;  // the first-column marker (or the family's marker condition)
};
// The copier options that decide the caller conditions above.
CopyOptions ConditionOptions(const CopyConditions& c);

// An amount row of a prospect: source field number (numeric text of the section record) to
// target field number of `table`.
constexpr FieldMap AmountField(int16_t source, int16_t table, int16_t target,
                               When when = When::kAlways) {
    return FieldMap{source, 0, Read::kFieldNumber, table, target, 0, Write::kField, 0, when};
}

// Inclusive range of source field numbers.
struct FieldRange {
    int16_t first;
    int16_t last;
};

struct Prospect {
    std::string_view code;    // "N06": the notes-section flag of the period header it marks
    int16_t source_table;     // the section record (840, 850, ...)
    int16_t target_table;     // the header record written
    int16_t exclusion_table;  // the record that holds the ExclusionFlag (usually the target)
    int16_t exclusion_offset;
    int16_t forced_offset;  // 1 character, in the target record
    int16_t marker_offset;  // 2-byte integer, in the target record
    std::span<const FieldMap> fields;
    std::span<const FieldRange> presence;  // source fields tested by VectorRangeHasData
    // A first-column field whose stored value, when not 0, sets the 2-byte integer at
    // `follow_offset` to 1 (0 / -1: none). The integer is left as it is when the value is 0.
    int16_t follow_field = 0;
    int16_t follow_offset = -1;
};

// WorkspaceMode: the last path element of DERAZED_WS (what follows the last "/" once a
// trailing "/" is removed) is not empty.
bool WorkspaceMode();
// The same rule on a given value, for tests.
bool WorkspaceModeFrom(std::string_view derazed_ws);

// Clears the table's area and reads the company's record by key 1 with ReadForImport, which
// keeps the record as read as the only record of RecordSnapshot. True when it was found; the
// area then holds the record, otherwise a blank record with its key.
bool ReadProspectRecord(int16_t table);

// True when the prospect's ExclusionFlag, in the area of its exclusion table, is "X".
bool ProspectExcluded(const Prospect& p);

// One prospect step on the areas as they are: the forced state is set from the ForcedFlag;
// unless the prospect is excluded, its ImportMarker is set to 1, the rows that apply are
// copied and recorded, and the prospect's notes-section flag is set (MarkNotesSection with
// `mark_mode`) when VectorRangeHasData holds over one of its presence ranges. A prospect is
// never cleared here. False when the prospect is excluded.
bool CopyProspect(const Prospect& p, const CopyConditions& c, int mark_mode);

// Copies the rows that apply and records each value written in the forced-data register.
void CopyAndRecordFields(std::span<const FieldMap> fields, int16_t source_table,
                         const CopyConditions& c);

// Sets a field (by number) to a constant and records it.
void SetAndRecordField(int16_t table, int16_t field, double value);

// Records the field's value as it now reads in the table's area. The register keeps the value
// in the form the forced merge compares with the record as read, so an unchanged field of a
// forced prospect takes the new amount; the raw section text ("000000001500", blanks for 0)
// would make every field look changed by hand.
void RecordWrittenField(int16_t table, int16_t field);

// Writes the header record when its area changed: TabInsert when the last read found nothing,
// TabUpdate otherwise; a successful insert sets *found. The status of the write, 0 when
// nothing was written.
int16_t WriteProspectRecord(int16_t table, bool* found);

}  // namespace ctb
