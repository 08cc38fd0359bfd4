// The file operations engine: the single path between the transfer code and the record
// manager (recordmgr/dbbridge.h). It owns the bridge object, one position block per file
// (StorageState::PosBlk), the mapping of tables to files and of files to path names, and the
// typed record operations. Every record operation acts on the current table g_Ilin: the
// caller sets it, calls, and restores it. Key numbers are 1-based here; the record manager
// receives key number - 1. Positions are 4-byte texts.
//
// Write grouping. Every write outside a transaction is a transaction of its own (a commit
// each): far from bulk-load speed for a transfer, but it holds the database's write lock only
// for the call. Commits do not wait for the disk; the record manager makes the end of a run
// durable (recordmgr/sqlite_db.h). The engine therefore groups writes only inside units of work:
//   - BeginWriteUnit opens a unit (a company of a transfer). The first write or walk step of
//     the unit opens the group, a transaction of the bridge, when none is open; every write
//     of the unit goes into it. While a unit is open the group never commits on its own.
//   - EndWriteUnit closes the unit: the group commits there when it has reached
//     kGroupMaxCalls record calls or kGroupMaxMillis milliseconds since it was opened, else
//     it stays open for the next unit, which then starts at a savepoint of the group.
//   - RollbackWriteUnit undoes the unit in progress back to its start (its savepoint, or the
//     start of the group); the units completed before it stay and are committed later. The
//     orderly exit uses it on a signal or an escaping exception.
//   - CommitPendingWrites commits the group now: at the end of a pass and before any long work
//     without record calls. Committing inside a unit moves the unit's start to that point.
//   - the group is also committed before anything that waits or lets others in: before every
//     message box (the presenter's hook), before a record lock or an operation lock is
//     released outside a unit (so that nobody reads the record before the write made under
//     its lock is committed), before a record call made outside any unit, at BtrCloseAll, at
//     DisposeDbBridge and in ShutdownProgram.
//   - inside a unit with writes pending, locks are two-phase: releasing an operation lock
//     (UnlockOperation, BtrUnlock) commits nothing and keeps the lock file held, so others
//     are still refused; a new acquisition of it succeeds at once. The deferred lock files go
//     right after the group commits (so at most about kGroupMaxMillis after the unit's end,
//     like others' waits for the database) or the whole group is rolled back; a rollback to a
//     unit's savepoint leaves them for the next commit. BtrUnlock's release of the record
//     manager's locks waits in the same way (a read with lock checks that lock as it reads, so
//     it is what keeps others from reading the record before the write is committed); a file
//     read with lock again meanwhile keeps its record locks until its next BtrUnlock.
// Outside units reads, walks and opens of existing files take no write lock and writes are
// committed one by one, so nothing is held while the program does other work. A process
// killed at any instant loses at most the group in progress and leaves the database
// consistent (SQLite's journal): each unit is there whole or not at all. A commit that fails
// is shown as message 90016 even while messages are suppressed, because the writes of that
// group are lost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recordmgr/dbbridge.h"

namespace ctb {

// The time limit is what keeps other processes' waits short; the call limit only bounds the
// work a group holds when calls are fast.
inline constexpr int kGroupMaxCalls = 8000;
inline constexpr uint64_t kGroupMaxMillis = 250;

// The lock arguments of reads with lock (bias 400), passed through to LockOperation.
struct LockArgs {
    int program_key = 0;  // 0: this program
    int year = 0;
    std::string archive;  // empty: the current archive
};

// What the engine keeps per record file once it has been used (from the catalogue).
struct EngineKey {
    int16_t length = 0;  // KEYLEN
    struct Seg {
        int16_t pos = 1;  // 1-based in the record
        int16_t len = 0;
        int16_t attr = 0;
        int16_t type = 0;
    };
    std::vector<Seg> segs;
};
struct EngineFile {
    bool known = false;
    uint64_t generation = 0;      // StorageState::catalogue_generation it was built from
    std::vector<EngineKey> keys;  // [0] = key 1
    // The text segments (TYPE 0) of all keys as ranges of the record (0-based start, length),
    // in order, overlapping and touching ones joined: every write blanks their zero bytes.
    std::vector<std::pair<int32_t, int32_t>> text_key_runs;
};
// What the record calls ask of a table's catalogue entry, read once per catalogue load.
struct EngineTable {
    uint64_t generation = 0;  // StorageState::catalogue_generation it was read from
    int16_t file = 0;         // NRTABIDX
    int16_t length = 0;       // NRTABLEN
    int16_t flag_key = 0;     // GETFLAGKEY
    bool text = false;        // IsTextTable
    bool known = false;
};
static_assert(sizeof(EngineTable) == 16, "a power of two: the table is indexed on every call");

struct EngineState {
    std::unique_ptr<recordmgr::FileSpecSource> layouts;
    std::unique_ptr<recordmgr::DbBridge> bridge;
    std::string num_arc;           // Sys_NumArc
    std::string external_num_arc;  // Sys_ExternalNumArc
    std::string cim_archive_code;  // archive code of the "CIM" family
    int32_t process_id = 0;        // Sys_ProcessId and temporary file names; 0: this process's id
    // Program path override: the drive ("X:") taken from the command line; empty when none.
    std::string program_path_override;
    // Batch insert.
    std::string batch;
    int16_t batch_count = 0;
    int32_t batch_max = 0;
    // Write grouping (see the header comment).
    uint64_t group_started_ms = 0;
    int group_calls = 0;
    bool unit_open = false;
    bool unit_savepoint = false;  // the unit started at a savepoint of the open group
    // Files whose record locks BtrUnlock released inside a unit: they go with the group's
    // lock files (see the header comment).
    std::set<int> deferred_unlocks;
    // Per file number / table number, built on first use.
    std::vector<EngineFile> files;
    std::vector<EngineTable> tables;
    // [table] offset, len of its text fields, overlapping and touching ones joined
    std::vector<std::vector<std::pair<int32_t, int32_t>>> text_fields;
    std::vector<int8_t> text_fields_built;
    // The record buffers of reads and of writes, lent to one record call at a time so that
    // their memory is reused from call to call (a nested call finds them empty and makes its
    // own).
    std::string read_buffer, write_buffer;
    // The database name prefix ("-" + firm code, or empty), asked by InitDbBridge; set by the
    // start-up (it needs the direct database access). Unset: no prefix.
    std::function<std::string()> database_prefix;
    // The record manager of the firm's archives as its settings choose it, made by
    // InitDbBridge; null with the reason when the settings cannot be used. Set by the
    // start-up (it needs the direct database access's settings). Unset: the embedded SQLite.
    std::function<std::unique_ptr<recordmgr::DbBridge>(const recordmgr::FileSpecSource*,
                                                       std::string* error)>
        make_bridge;
    // The folder rule of foreign archive families ("CCI", "IMP", "CIM", "TAO", "ARO"): the
    // full path of a file, or empty. Set by the start-up.
    std::function<std::string(std::string_view family, std::string_view file)> foreign_path;
    // The transfer's hook before every insert and update (tables.h).
    std::function<void(int16_t)> pre_write;
    // NextProgressiveKey silences the lock messages while it runs.
    bool lock_messages_off = false;
    // Reading only (inspection commands): files are opened read-only and never created, no
    // folder is made and no archive number registered.
    bool read_only = false;
    bool connected = false;  // seam, lock context and closing steps registered
};

// Inline: every record call asks for it several times.
inline EngineState& EngineGlobals() {
    static EngineState state;
    return state;
}
// Disposes the bridge (rolling back an open group) and forgets everything. For tests.
void ResetEngineState();

// The record-file descriptions the bridge asks for, taken from the loaded catalogue: record
// length RECLEN; partition by PATH ("ARC" with DB bit 1: archive; "TMP": user, private to the
// process unless the name starts with "MULTI_"; anything else none); keys and segments.
bool CatalogueFileSpec(int file_number, recordmgr::FileSpec* layout);
std::unique_ptr<recordmgr::FileSpecSource> MakeCatalogueFileSpecs();

// Registers the engine with the area layer (SetStorageEngine), the lock context, the user
// access hooks (close all files, prepare the engine), the presenter's commit hook and the
// closing steps of ShutdownProgram. Idempotent.
void ConnectFileEngine();

// ---- Bridge ------------------------------------------------------------------------------
// Creates and initialises the bridge once (nothing when it exists). False when it could not
// be initialised (the failure was shown).
bool InitDbBridge();
void DisposeDbBridge();
void ClearDbCache();
recordmgr::DbBridge* CurrentDbBridge();  // nullptr before InitDbBridge
// Sets Sys_ExternalProcedure only when the bridge's value is empty.
void SetExternalProcedure(std::string_view families);
int16_t LoadCodCampiAlternativo(std::string_view file_path, std::string_view name);
int16_t DeleteFromTabTmp(bool all_files);
// Commits the group of writes in progress (see the header comment); 0 or the commit status.
int16_t CommitPendingWrites();
// Units of work (see the header comment). Each gives 0 or the status of the commit or
// rollback it made. A BeginWriteUnit while a unit is open first ends that one.
int16_t BeginWriteUnit();
int16_t EndWriteUnit();
int16_t RollbackWriteUnit();
bool WriteUnitOpen();

// ---- Record calls ------------------------------------------------------------------------
int16_t BtrCall(int16_t code, std::string& pos_block, std::string& data, int32_t& data_len,
                std::string& key, int16_t key_no);

bool FileIsOpen(int file);
int16_t BtrOpen(int file, int mode);
// Opens a file the record manager already holds, never creating it (12 when it was never
// created); the status is checked as BtrOpen's.
int16_t BtrOpenExisting(int file, int mode);
int16_t BtrOpenTable();
int16_t BtrCreate(int file, int flag = -1);
int16_t BtrCreateTable();
int16_t BtrClose(int file);
int16_t BtrCloseTable();
void BtrCloseAll();

// Reads by key of the current table, filling its area. *key (GetEqual) is padded to the key
// length and stays so; key_out receives the found key, empty on failure.
int16_t BtrGetEqual(std::string* position, int key_number, std::string* key,
                    std::string* key_out = nullptr, int16_t lock_bias = 0,
                    const LockArgs& lock = {});
int16_t BtrGetGreaterOrEqual(std::string* position, int key_number, std::string_view key_in,
                             std::string* key_out, int16_t lock_bias = 0,
                             const LockArgs& lock = {});
int16_t BtrGetNext(std::string* position, int key_number, std::string_view key_in,
                   std::string* key_out, const LockArgs& lock = {});
int16_t BtrGetPrevious(std::string* position, int key_number, std::string_view key_in,
                       std::string* key_out);
int16_t BtrGetLessThan(std::string* position, int key_number, std::string_view key_in,
                       std::string* key_out, int16_t lock_bias = 0, const LockArgs& lock = {});
int16_t BtrGetFirst(std::string* position, int key_number, std::string* key_out);
int16_t BtrGetLast(std::string* position, int key_number, std::string* key_out);
int16_t BtrGetDirect(std::string_view position, int key_number, std::string* key_out = nullptr,
                     int16_t lock_bias = 0, const LockArgs& lock = {});
int16_t BtrInsert(std::string* position, int key_number, std::string* key_out);
int16_t BtrUpdate(std::string* position, int key_number, std::string* key_out);
int16_t BtrDelete(std::string_view position, int key_number);
int16_t BtrUnlock(const LockArgs& lock = {});
// mode 0 start (max_length capped by ExtendedBufferSize), 1 add `record`, 2 flush.
int16_t BtrInsertBatch(int mode, int max_length, std::string_view record, bool* flushed);
// The bytes an insert or update of table t's area would store (text key segments and text
// fields blanked, cut or padded to the write length); the area is not touched. Equal images
// mean a write would change nothing.
std::string AreaWriteImage(int16_t t);
// Key-only reads: the area is not touched; *key in/out.
int16_t BtrKeyGetEqual(int key_number, std::string* key);
int16_t BtrKeyGetGreaterOrEqual(int key_number, std::string* key);
int16_t BtrKeyGetLessThan(int key_number, std::string* key);
int16_t BtrKeyGetLessOrEqual(int key_number, std::string* key);
// The last 4 characters of the current table's position block (opening the file if needed).
int16_t BtrGetPosition(std::string* position);

// Message 90016 for a status not tolerated (0, 9, 4, 25, 59), unless g_NoBtrError is set.
void BtrCheckStatus(int file, int code, int16_t status);

// ---- Names, folders, archive number --------------------------------------------------------
std::string BuildFileName(int file);
void MakeFolders(std::string_view path);
void EnsureFolders();
const std::string& GetNumArc();
void SetNumArc(std::string_view num_arc);
// The program drive the engine puts in front of program paths: the override, else the
// ProgramDrive of the current user. Archives are always on the current user's ProgramDrive.
std::string ProgramDrive();
int16_t KeyLength(int file, int key);

// The key-1 lock text of the current table's area: the key-1 segment bytes, else KeyPadre;
// empty when both are null.
std::string LockKeyFromArea();
// Upper-cases the case-insensitive segments of key k of file f in a key text.
void ApplyCaseRule(int file, int key, std::string* key_text);

}  // namespace ctb
