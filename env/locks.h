// Program and operation locks between the processes that share the archives.
//
// Operation lock files (".ope") in LockFolder() stand for a lock on one record. The firm's
// programs keep such a file open for as long as the lock lasts and treat a file they can
// delete as stale. On Linux an open file can be deleted, so here a lock file is live while its
// owner holds an exclusive fcntl lock on it (platform/filelock.h): a probe that obtains the
// lock knows the owner is gone, deletes the file while holding the lock, and counts it free.
// Program locks belong to the user-management component.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ctb::platform {
class FileLock;
}

namespace ctb {

// What the lock name needs to know of the table a record belongs to.
struct LockTable {
    int table = 1;             // table number (1: the company registry)
    std::string kind = "ARC";  // folder kind of the file holding the table
    long long id_racc = 0;     // custom key prefix read as a number; 1 locks through table 1
};

// The file engine's facts the locks read; set by the file engine. Until then: table 1 of
// kind "ARC", no current archive, and messages silenced only in unattended runs.
struct LockContext {
    std::function<LockTable()> current_table;
    std::function<std::string()> current_archive;
    std::function<bool()> silent;
    // Called before this process releases a lock file: the file engine commits the writes
    // made under the lock, so that the next holder never reads the record without them.
    std::function<void()> before_release;
    // True while the writes made under a lock may still be undone as a whole (the file engine's
    // unit of work): a release then only marks the file, which stays held until the engine
    // commits or rolls back those writes and calls ReleaseDeferredLockFiles.
    std::function<bool()> defer_release;
};

// A lock file this process holds.
struct HeldLockFile {
    std::unique_ptr<platform::FileLock> lock;
    std::string content;    // what the file holds (its owner lines)
    bool deferred = false;  // released by its user; goes at ReleaseDeferredLockFiles
    // A spare taken over keeps its spare name besides the lock's (the lock's path() is the
    // lock's name); empty for a file with one name.
    std::string spare_path;
    // The Windows path the lock was asked for by (lock folder and file name): where the file
    // waits, once released, for that lock to be taken again (LockState::idle_lock_files).
    std::string idle_key;
};

struct LockState {
    // Open lock files of this process by native path: holding the lock keeps the file live.
    std::map<std::string, HeldLockFile> held_lock_files;
    LockContext context;
    // When the lock folder was last swept of stale files (UptimeMillis); whether it was yet.
    bool swept = false;
    uint64_t last_sweep_ms = 0;
    // LockFolder() as worked out for that program drive (see LockFolder).
    std::string lock_folder_drive;
    std::string lock_folder;
    // Released lock files kept, still locked, for the next locks to take over by a rename (see
    // AcquireLockFile); `spare_serial` numbers their names.
    std::vector<HeldLockFile> spare_lock_files;
    uint64_t spare_serial = 0;
    // Released lock files left at their names, open but unlocked, by the Windows path of the
    // lock (see AcquireLockFile); `idle_process` is the process that left them, so that a
    // forked child never takes its parent's.
    std::map<std::string, HeldLockFile> idle_lock_files;
    int idle_process = 0;
    // How many may be left so: worked out at the first release.
    std::optional<size_t> max_idle_lock_files;
    // The lock folder's file system gives no hard links (or /proc is missing): spares are
    // moved to a lock's name instead of linked there.
    bool spare_links_refused = false;
    // The native folder the last lock file was taken in: where a release looks for the file
    // first (a file held here and still at that name is the one to release).
    std::string last_native_folder;
};

// ProgramDrive + "\" + installation root of that drive + "\Utenti\Lock". Worked out once per
// program drive and process, like every other path of a run (the run reads the installation
// root at its start and keeps it); a missing root is asked for again each time.
std::string LockFolder();

// The name of a record's lock file: "BIL-B-01012023-31122023-KEY.ope" for table 1 of an "ARC"
// file, "BIL-T005-<archive>-KEY.ope" for another table of an "ARC" file, and
// "BIL-T005-<kind>-KEY.ope" for a table of any other kind.
std::string OperationLockFileName(std::string_view lock_text, std::string_view program_code,
                                  std::string_view archive_name, const LockTable& table);

enum class LockProbe { kFree, kHeldByOther, kHeldByThisProcess };
// The state of the lock file at a Windows path. A stale file is deleted and counts as free.
// A live one is this process's when its "UserID" is the current user's Id and its
// "ProcessId" is `process_id`; anything else, and any read error, is another's.
LockProbe ProbeLockFile(std::string_view path, std::string_view process_id);

// Takes the lock file of that name in LockFolder() (writing its four lines). True when this
// process holds it afterwards. A file this process holds is taken again at once when its lines
// name the same user and process; a file whose release is deferred was given up by its user,
// so it is taken whoever it names, and its lines are rewritten when they differ (as a new file
// would be written). The stale ".ope" files of the folder are deleted at this
// process's first acquisition, whenever an acquisition meets another's live file at its
// name, and otherwise at most once every kLockSweepIntervalMs: a stale file harms no one
// until someone asks for its name, and whoever does deletes it then.
bool AcquireLockFile(std::string_view file_name, std::string_view process_id);
inline constexpr uint64_t kLockSweepIntervalMs = 60'000;
// A released lock file not left at its name (see kMaxIdleLockFiles) is not deleted but kept,
// still locked, as a spare ("~spare-<process id>-
// <n>.ope" in the same folder). The next acquisition links a spare at the lock's name (a link
// never replaces a file) and its release deletes that name again, the spare keeping its own: a
// file then appears at a lock's name already locked and written, and no file is created or
// deleted per lock (on some file systems each new file costs a scan past every recently deleted
// one). Where the file system has no hard links, a spare is renamed to the lock's name and back
// instead. Spares are ordinary lock files of this process: a colleague's sweep leaves them
// while it lives and deletes them once it is gone; the closing step deletes them. At most
// kMaxSpareLockFiles are kept unused.
inline constexpr size_t kMaxSpareLockFiles = 256;
// A released lock file is first of all left at its name, unlocked and still open: a file no one
// holds the lock of is free for every colleague, whose probe deletes it as stale, and taking the
// same lock again (a transfer takes each company's lock once per pass) is then a lock and a stat
// of the name, with no file made, linked or deleted. A file whose name has meanwhile been
// deleted, or taken by another, is let go. Up to kMaxIdleLockFiles (and a quarter of the
// process's descriptors) are left so; the closing step deletes them. A file found at a free
// name is never taken over: it is deleted and a new one made, so that no two processes ever
// hold one file in turn and a released file still at its name is this process's.
inline constexpr size_t kMaxIdleLockFiles = 4096;
// Releases a lock file of this process; false (with *error the failure's description, when
// there was one) when the file names another holder. A file this process holds the lock of
// is known to be its own without reading it: no other holder can have written it meanwhile.
// While LockContext::defer_release says so, a held file is only marked: it stays held (others
// are refused) until ReleaseDeferredLockFiles, which leaves it free at its name, or deletes its
// name only while that is still this file's (a held file deleted by hand and its name taken by
// another is then refused only there, silently, instead of here).
bool ReleaseLockFile(std::string_view file_name, std::string* error);
// Releases the lock files whose release was deferred; the caller has just committed or undone
// the writes made under them.
void ReleaseDeferredLockFiles();
bool HasDeferredLockFiles();
// Releases every lock file this process holds and deletes its spares (a closing step,
// registered with the first lock file).
void ReleaseAllLockFiles();

// 1 when the record is locked for this process, 0 when another holds it (then, unless the run
// is silent, 95255 names the holder). Key 0 means this program; an empty archive the current.
int16_t LockOperation(std::string_view lock_text, int program_key = 0, int year = 0,
                      std::string_view archive_name = {});
bool UnlockOperation(std::string_view lock_text, int program_key = 0, int year = 0,
                     std::string_view archive_name = {});

// True (after the warning 95052 naming the holder) when another user's exclusive operation
// runs on this program.
bool CheckExclusiveLock();
// The exclusive lock of a program (key -1: this program); false after 90012 when refused.
bool LockProgramExclusive(int program_key, int year);
void UnlockProgramExclusive(int program_key, int year);

}  // namespace ctb
