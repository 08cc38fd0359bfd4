// Internal to the file engine (storage/engine*.cc, keys.cc, tables.cc).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/engine_seam.h"
#include "storage/state.h"

namespace ctb::internal {

// The engine's facts about a file, built from the catalogue on first use (and again after a
// catalogue load).
const EngineFile& LoadFileInfo(int file);
inline const EngineFile& FileInfo(int file) {
    const EngineState& e = EngineGlobals();
    if (file > 0 && static_cast<size_t>(file) < e.files.size()) {
        const EngineFile& f = e.files[static_cast<size_t>(file)];
        if (f.known && f.generation == StorageGlobals().catalogue_generation) return f;
    }
    return LoadFileInfo(file);
}
const DesFile* FileDes(int file);
// NRTABIDX, NRTABLEN, IsTextTable and GETFLAGKEY of a table, from the engine's copy: every
// record call asks several of them. A table outside the catalogue goes to the accessors
// themselves, which report it.
const EngineTable* LoadTableInfo(int table);
inline const EngineTable* TableInfo(int table) {
    const EngineState& e = EngineGlobals();
    if (table > 0 && static_cast<size_t>(table) < e.tables.size()) {
        const EngineTable& i = e.tables[static_cast<size_t>(table)];
        if (i.known && i.generation == StorageGlobals().catalogue_generation) return &i;
    }
    return LoadTableInfo(table);
}
inline int16_t TableFile(int table) {
    const EngineTable* i = TableInfo(table);
    return i ? i->file : NRTABIDX(table);
}
inline int16_t TableLength(int table) {
    const EngineTable* i = TableInfo(table);
    return i ? i->length : NRTABLEN(table);
}
inline bool TableIsText(int table) {
    const EngineTable* i = TableInfo(table);
    return i ? i->text : IsTextTable(table);
}
inline int16_t TableFlagKey(int table) {
    const EngineTable* i = TableInfo(table);
    return i ? i->flag_key : GETFLAGKEY(table);
}
// Sorts ranges (start, length) and joins the overlapping and touching ones; empty ranges and
// ranges before the record's start go, since they cover no byte of it.
void JoinRanges(std::vector<std::pair<int32_t, int32_t>>* ranges);
// Turns the zero bytes of bytes[0, size) into blanks; true when there was one. Eight bytes at a
// time, with the library's search to skip long stretches without zero bytes: most runs are short
// fields and key segments, and empty fields are zero bytes throughout.
bool BlankZeroBytes(char* bytes, size_t size);
// The position block of a file, the array grown when needed.
std::string& PosBlock(int file);
// Write grouping around every record call (engine.h). BeforeCall gives a status when the
// call must not be made (the group of a unit could not be opened).
int16_t BeforeCall(int16_t code);
void AfterCall();
// BtrGetDirect without touching the area: makes the record at `position` the file's current
// one (an update applies to it) and gives its key.
int16_t PositionOnRecord(std::string_view position, int k, std::string* key_out);
// True while an operation lock's release waits for the writes of the unit in progress (a unit
// is open and its group has writes or walks pending): see engine.h.
bool LockReleasesWait();
// Releases the record locks and lock files whose release waited: the writes made under them
// have just been committed or undone.
void ReleaseDeferredLocks();
// The engine's implementation of the area layer's seam.
StorageEngine& EngineSeam();

// Keeps g_Ilin for the length of a call that works on another table.
class KeepTable {
  public:
    explicit KeepTable(int16_t t);
    ~KeepTable();
    KeepTable(const KeepTable&) = delete;
    KeepTable& operator=(const KeepTable&) = delete;

  private:
    int16_t saved_;
};

}  // namespace ctb::internal
