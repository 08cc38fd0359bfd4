// The forced-data register of a company: an XML file per company and period that records the
// values the transfer brought from the accounting program, so that the balance-sheet program
// can mark them and the user can keep values changed by hand ("Forza dati").
//
// Layout: root "ROOT"; one element per table "TAB" + table ("000"); in it one element per
// field "IP" + field number ("000") whose text is the value and whose attribute "from" is the
// source family of the run.
//
// Two documents are held for the company being written: the working register (loaded,
// changed, saved) and, when asked for, a read-only copy as loaded, whose values the
// record-area layer applies when a forced block is written (AreaIsChanged).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ctb {

class ClsRs;

// Where the register of the company being written lives. The run sets it per company.
struct ForcedDataPlace {
    std::string program_folder;  // archive drive + complete path of program 50 ("C:\STUDIO\BIL")
    std::string archive_number;  // B-01012023-31122023
    std::string company;         // 4 digits
};
void SetForcedDataPlace(ForcedDataPlace place);
// program folder + "\ARCHIVI\" + archive number + "\COLORDATA" + company + ".XML".
std::string ForcedDataFile();

// The source family written in "from", trimmed and in capitals ("CTB").
void SetForcedFamily(std::string_view family);

// Loads the register file into the working document (a missing, unreadable or not well-formed
// file gives an empty one) and, with `keep_copy`, a second read-only copy. Returns true when
// the working document was read from the file.
bool LoadForcedData(bool keep_copy);
// Drops the read-only copy (after a new company).
void ReleaseForcedDataCopy();

// Records the value of a field the transfer writes: "*" takes the field's current value from
// the record set's area. With `only_when_not_empty` an empty value records nothing.
void RecordForcedValue(const ClsRs& rs, int field, bool only_when_not_empty,
                       std::string_view value);
// Replaces the field's element of the working register ("130", "005", Windows-1252 value).
void SetForcedValue(std::string_view table, std::string_view field, std::string_view value);
// The value registered in the working document, for tools and tests; nullptr-like "" when none.
std::string ForcedValue(std::string_view table, std::string_view field);

// Saves the working register. The file is written on a thread of its own, in the order the
// saves are made, and replaced only once the new one is written whole, so a failed save leaves
// the previous register as it was; it shows the permissions warning (at FinishForcedDataSaves)
// and the run goes on. Returns false, after the warning, when the file has no place to go.
bool SaveForcedData();
// Waits until every register saved so far is in place, then shows the permissions warning once
// for each save that failed. The file engine calls it before a group of writes commits and
// before it gives up any lock, so that whoever takes a company next, in this process or
// another, reads the register saved with its writes. LoadForcedData waits for the saves of its
// own register.
void FinishForcedDataSaves();
// FinishForcedDataSaves, then the writer's thread ends (the end of the run; a later save
// starts another).
void EndForcedDataSaves();

// The company's other files in the archive (the copies of its XML files) go through the same
// thread, in order with the registers, and are in place at the same points: a committed
// company never has older copies than those made with it, and whoever takes it next reads
// them. The caller reads the source, so the copy holds what the source held at that moment.
//
// Reads `source` now and hands its bytes over to replace the file at `target`: a file that
// already holds them is left as it is, and a failed write removes it, as a copy that cannot be
// made leaves none. Returns 0 when handed over; -1 when the source is no file (missing, or a
// folder); else the error of reading it or, when the target has no place, ENOENT. Nothing is
// written unless 0. The result is kept as the last file error (LastFileError), and so is the
// error of a write that fails, once FinishForcedDataSaves or CopyOutcome finds it.
int CopyFileBehind(std::string_view source, std::string_view target);
// The outcome of the last copy handed over for `target`, waited for if it is not done: 0 when
// it is in place (or none was handed over), else the error of its write.
int CopyOutcome(std::string_view target);

// Reads the current table's record for its formed key 1 and keeps it, as read, as the only
// record of RecordSnapshot. Returns the not-found flag. Needs the file engine (registered
// through SetStorageEngine); without one nothing can be read and the result is true.
bool ReadForImport();
// Replaces RecordSnapshot by the areas of the given tables as they are now.
void SnapshotTables(const std::vector<int16_t>& tables);
void DropRecordSnapshot();
const std::map<std::string, std::string>& RecordSnapshot();

// Run-level switch (on from loading a company's register for writing until it is saved) and
// the forced switch of the block being written.
void SetForcedDataActive(bool on);
bool ForcedDataActive();
void SetForcedState(bool on);
bool ForcedState();
// Set each time the merge runs.
bool ForcedMergeApplied();

// Forgets documents, snapshot, switches and place; the saves made are finished and their
// failures forgotten. For tests.
void ResetForcedDataState();

}  // namespace ctb
