#include "env/locks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "env/globals.h"
#include "env/messages.h"
#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/env.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/presenter.h"
#include "platform/process.h"
#include "platform/text.h"

namespace ctb {
namespace {

LockState& Locks() {
    return EnvGlobals().locks;
}

std::string ProcessIdText() {
    return std::to_string(platform::CurrentProcessId());
}

int32_t CurrentUserId() {
    const auto& user = UserAccess().user;
    return user ? user->Id : 0;
}

std::string CurrentUserName() {
    const auto& user = UserAccess().user;
    return user ? user->name : CurrentUserInfo().Name;
}

LockTable CurrentTable() {
    const LockContext& ctx = Locks().context;
    return ctx.current_table ? ctx.current_table() : LockTable{};
}

bool Silent() {
    const LockContext& ctx = Locks().context;
    return ctx.silent ? ctx.silent() : platform::Unattended();
}

std::string ProgramCode(int program_key, int year) {
    return program_key == 0 ? UserAccess().code_with_year : ProgramCodeFromKey(program_key, year);
}

// "UserID" and "ProcessId" of a lock file at a native path (at most 100 characters each); 0,
// or the error that kept it from being read.
int ReadOwnerError(const std::string& native, std::string* user_id, std::string* process_id) {
    std::string text;
    if (const int err = platform::CurrentEnv()->ReadFile(native, &text)) return err;
    const platform::IniText ini = platform::IniText::Parse(text);
    *user_id = ini.Get("Lock", "UserID").value_or("").substr(0, 100);
    *process_id = ini.Get("Lock", "ProcessId").value_or("").substr(0, 100);
    return 0;
}

bool OwnedHere(const std::string& user_id, const std::string& process_id,
               std::string_view this_process) {
    return user_id == std::to_string(CurrentUserId()) && process_id == this_process;
}

// The lines of a lock file taken now for `process_id`.
std::string LockFileText(std::string_view process_id) {
    return "[Lock]\r\nUserID=" + std::to_string(CurrentUserId()) +
           "\r\nUserName=" + CurrentUserName() + "\r\nProcessId=" + std::string(process_id) +
           "\r\n";
}

// Whether the lines a held file was written with name the current user and `process_id`.
bool HeldFor(const HeldLockFile& held, std::string_view process_id) {
    const platform::IniText ini = platform::IniText::Parse(held.content);
    return OwnedHere(ini.Get("Lock", "UserID").value_or("").substr(0, 100),
                     ini.Get("Lock", "ProcessId").value_or("").substr(0, 100), process_id);
}

bool DeferRelease() {
    const LockContext& ctx = Locks().context;
    return ctx.defer_release && ctx.defer_release();
}

// This process's released files left at their names. A forked child lets its parent's go
// unused (closing its copies of their descriptors leaves them to the parent).
std::map<std::string, HeldLockFile>& IdleFiles() {
    LockState& s = Locks();
    const int pid = platform::CurrentProcessId();
    if (s.idle_process != pid) {
        s.idle_lock_files.clear();
        s.idle_process = pid;
    }
    return s.idle_lock_files;
}

size_t MaxIdleFiles() {
    std::optional<size_t>& max = Locks().max_idle_lock_files;
    if (!max) max = std::min(kMaxIdleLockFiles, platform::DescriptorLimit() / 4);
    return *max;
}

bool WarnLockFile(const std::string& text) {
    ShowFixedText(text, platform::kMbOk | platform::kMbWarning);
    return false;
}

// A lock file must name its owner: false after the box when there is no user or process.
bool OwnerKnown(std::string_view process_id) {
    if (CurrentUserId() == 0) return WarnLockFile("CreateLockFile: UserId = 0");
    if (process_id.empty() || process_id == "0")
        return WarnLockFile("CreateLockFile: ProcessId = 0");
    return true;
}

// Deletes the file when no one holds its lock. True when it is gone afterwards. The file may
// be another user's: the lock needs only what the firm's group is given.
bool DeleteIfStale(const std::string& native) {
    std::unique_ptr<platform::FileLock> lock;
    const int err = platform::FileLock::TryAcquireForRemoval(native, &lock);
    if (err == ENOENT) return true;
    // A link or special file planted at a lock name is no one's lock: removed, never followed.
    if (err == platform::kErrNotRegularFile) return platform::CurrentEnv()->RemoveFile(native) == 0;
    if (err != 0) return false;
    if (lock->StillLinked()) lock->Unlink();
    return true;
}

// `folder`: the lock folder (LockFolder reads the registry: once per operation is enough).
void SweepStaleLockFiles(const std::string& folder) {
    // This process's released files left at their names are free, not stale: they are deleted
    // at the closing step, and taken again meanwhile.
    std::set<std::string> idle;
    for (const auto& [key, file] : IdleFiles()) idle.insert(file.lock->path());
    for (const std::string& name : platform::FindFiles(folder + "\\*.ope")) {
        const auto native = platform::ToNative(platform::JoinPath(folder, name));
        if (!native || Locks().held_lock_files.count(*native) != 0 || idle.count(*native) != 0)
            continue;
        DeleteIfStale(*native);
    }
}

// Sweeps the lock folder when it is due (see AcquireLockFile). `met_holder`: the acquisition met
// another's live file at its name, a sign that others' files may be lying about.
void SweepIfDue(const std::string& folder, bool met_holder) {
    LockState& s = Locks();
    const uint64_t now = platform::UptimeMillis();
    if (s.swept && !met_holder && now - s.last_sweep_ms < kLockSweepIntervalMs) return;
    s.swept = true;
    s.last_sweep_ms = now;
    SweepStaleLockFiles(folder);
}

bool IsLockFileThere(const std::string& native) {
    platform::FileInfo info;
    return platform::CurrentEnv()->Stat(native, &info) == 0 && info.exists && !info.is_dir;
}

// ProbeLockFile on a native path, `there` when a lookup just found an entry at it.
LockProbe ProbeNative(const std::string& native, bool there, std::string_view process_id) {
    auto& held = Locks().held_lock_files;
    const auto it = held.find(native);
    // Held here and still the file at that name: written by this process, and no one else
    // writes a file while its lock is held. One whose release waits was given up by its user
    // and is this process's to take again, whoever it names.
    if (it != held.end() && it->second.lock->StillLinked())
        return it->second.deferred || HeldFor(it->second, process_id)
                   ? LockProbe::kHeldByThisProcess
                   : LockProbe::kHeldByOther;
    if (!there || !IsLockFileThere(native)) return LockProbe::kFree;
    if (it == held.end() && DeleteIfStale(native)) return LockProbe::kFree;
    std::string user_id, pid;
    if (ReadOwnerError(native, &user_id, &pid) != 0) return LockProbe::kHeldByOther;
    return OwnedHere(user_id, pid, process_id) ? LockProbe::kHeldByThisProcess
                                               : LockProbe::kHeldByOther;
}

// Deletes every name of a file given up for good that is still its own.
void Discard(HeldLockFile& file) {
    // A spare linked at a lock's name: that name first. When it cannot be deleted the file is
    // left to go stale with its lock, and to be swept.
    if (!file.spare_path.empty() && file.lock->RemoveName(file.spare_path) > 0) return;
    if (file.lock->StillLinked()) file.lock->Unlink();
}

// Gives up a held file of one name by leaving it at its name, open and unlocked (see
// kMaxIdleLockFiles). False when there is no room, or it cannot be left so.
bool LeaveAtName(HeldLockFile& file) {
    if (file.idle_key.empty() || !file.spare_path.empty()) return false;
    auto& idle = IdleFiles();
    if (idle.size() >= MaxIdleFiles() || idle.count(file.idle_key) != 0) return false;
    if (file.lock->Unlock() != 0) return false;
    std::string key = file.idle_key;
    idle.emplace(std::move(key), std::move(file));
    return true;
}

// Gives up a held file: left free at its name when there is room (LeaveAtName); else its lock's
// name goes (only while it is still this file's: never a later holder's file) and the file is
// kept as a spare when there is room, else deleted.
void Retire(HeldLockFile file) {
    LockState& s = Locks();
    file.deferred = false;
    if (LeaveAtName(file)) return;
    const bool room = s.spare_lock_files.size() < kMaxSpareLockFiles;
    if (!file.spare_path.empty()) {
        // A spare linked at the lock's name: that name goes, its own stays.
        if (!room || file.lock->RemoveName(file.spare_path) > 0) return Discard(file);
        file.spare_path.clear();
        s.spare_lock_files.push_back(std::move(file));
        return;
    }
    if (!file.lock->StillLinked()) return;
    if (room) {
        const std::string path = file.lock->path();
        const std::string spare = path.substr(0, path.find_last_of('/')) + "/~spare-" +
                                  ProcessIdText() + "-" + std::to_string(++s.spare_serial) + ".ope";
        if (file.lock->RenameNoReplace(spare) == 0) {
            s.spare_lock_files.push_back(std::move(file));
            return;
        }
    }
    file.lock->Unlink();
}

// Gives a spare the free name `native`: linked there (or moved, without hard links), its lines
// made those of a new file. False when there is no spare to give, or the name was taken
// meanwhile (then the usual creation decides).
bool TakeSpare(const std::string& native, std::string_view process_id) {
    LockState& s = Locks();
    auto& spares = s.spare_lock_files;
    while (!spares.empty()) {
        HeldLockFile file = std::move(spares.back());
        spares.pop_back();
        const std::string spare = file.lock->path();
        int err = s.spare_links_refused ? EPERM : file.lock->LinkNoReplace(native);
        if (err == 0) {
            file.spare_path = spare;
        } else if (err != EEXIST) {
            // Removed by hand: dropped, its lock with it. Otherwise there are no links here.
            if (!file.lock->StillLinked()) continue;
            s.spare_links_refused = true;
            err = file.lock->RenameNoReplace(native);
        }
        if (err == EEXIST) {
            spares.push_back(std::move(file));
            return false;
        }
        std::string content = LockFileText(process_id);
        if (err != 0 || (content != file.content && file.lock->Rewrite(content) != 0)) {
            Discard(file);
            continue;
        }
        file.content = std::move(content);
        s.held_lock_files[native] = std::move(file);
        return true;
    }
    return false;
}

// Opens, locks and writes a free lock file. False after the box that says why.
bool CreateLockFile(const std::string& native, std::string_view process_id,
                    const std::string& folder) {
    const auto box = WarnLockFile;
    if (!OwnerKnown(process_id)) return false;
    if (TakeSpare(native, process_id)) return true;
    // A file deleted by its previous holder between our open and our lock guards nothing;
    // such a race is rare, so a few tries settle it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::unique_ptr<platform::FileLock> lock;
        // The name was just found free: creating is tried first.
        const int err = platform::FileLock::TryAcquire(native, 0, 0, /*create=*/true, &lock,
                                                       /*likely_missing=*/true);
        if (err == EAGAIN) return false;  // another process took it meanwhile
        // The folder is made when the first lock needs it.
        if (err == ENOENT && attempt == 0 && platform::CreateFolders(folder) == 0) continue;
        if (err == platform::kErrNotRegularFile && platform::CurrentEnv()->RemoveFile(native) == 0)
            continue;  // a link planted at the name: removed, never followed
        if (err != 0)
            return box(fmt::format("CreateLockFile: Errore: {} {}", err, platform::ErrorText(err)));
        if (!lock->StillLinked()) continue;
        // A file that appeared at the name since it was found free, and that no one holds, is
        // stale (or another's released file): deleted under its lock, never taken over.
        if (!lock->Created()) {
            lock->Unlink();
            continue;
        }
        std::string content = LockFileText(process_id);
        if (const int werr = lock->Rewrite(content)) {
            lock->Unlink();
            lock.reset();
            return box(
                fmt::format("CreateLockFile: Errore: {} {}", werr, platform::ErrorText(werr)));
        }
        Locks().held_lock_files[native] =
            HeldLockFile{std::move(lock), std::move(content), false, {}, {}};
        RegisterClosingStep(kCloseLockFiles, "lock files", ReleaseAllLockFiles);
        return true;
    }
    return false;
}

// Takes again a file this process holds (AcquireLockFile). A file whose release waits is taken
// as a new one would be: same checks, and its lines rewritten when they would differ.
bool RetakeHeldFile(const std::string& native, std::string_view process_id) {
    auto& held = Locks().held_lock_files;
    const auto it = held.find(native);
    if (it == held.end() || !it->second.deferred) return true;
    if (!OwnerKnown(process_id)) return false;
    std::string content = LockFileText(process_id);
    if (content != it->second.content) {
        if (const int werr = it->second.lock->Rewrite(content))
            return WarnLockFile(
                fmt::format("CreateLockFile: Errore: {} {}", werr, platform::ErrorText(werr)));
        it->second.content = std::move(content);
    }
    it->second.deferred = false;
    return true;
}

// Takes the lock of `key` (lock folder and file name) through the file this process left at its
// name when it released it. False when there is none, or it is no longer at the name (the usual
// acquisition decides then); else true, *taken telling whether the lock is held.
bool TakeLeftFile(const std::string& key, std::string_view process_id, bool* taken) {
    auto& idle = IdleFiles();
    const auto it = idle.find(key);
    if (it == idle.end()) return false;
    *taken = false;
    if (!OwnerKnown(process_id)) return true;
    HeldLockFile file = std::move(it->second);
    idle.erase(it);
    // Another holder has it: a colleague deleting it as stale, or one that took the name's file
    // over. Either way the lock is not this process's now (and the file's lines, still naming
    // this process, must not be read as saying so).
    if (file.lock->Relock() != 0) return true;
    if (!file.lock->StillLinked()) return false;
    std::string content = LockFileText(process_id);
    if (content != file.content) {
        if (const int werr = file.lock->Rewrite(content)) {
            Discard(file);
            return WarnLockFile(
                fmt::format("CreateLockFile: Errore: {} {}", werr, platform::ErrorText(werr)));
        }
        file.content = std::move(content);
    }
    const std::string& native = file.lock->path();
    Locks().last_native_folder = native.substr(0, native.find_last_of('/'));
    Locks().held_lock_files[native] = std::move(file);
    *taken = true;
    return true;
}

}  // namespace

std::string LockFolder() {
    LockState& s = Locks();
    const std::string& drive = CurrentUserInfo().ProgramDrive;
    if (!s.lock_folder.empty() && s.lock_folder_drive == drive) return s.lock_folder;
    const std::string root = GetInstallRoot(drive);
    const std::string folder = drive + "\\" + root + "\\Utenti\\Lock";
    if (root.empty()) return folder;
    s.lock_folder_drive = drive;
    s.lock_folder = folder;
    return folder;
}

// The key text comes from the records (ultimately from the export files): characters that a
// file name cannot hold, path separators among them, become "_" so that a key can never name
// a file outside the lock folder. Two keys that differ only there share a lock, which errs on
// the safe side.
static std::string FileNameSafe(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
            c = '_';
    return out;
}

std::string OperationLockFileName(std::string_view raw_lock_text, std::string_view program_code,
                                  std::string_view archive_name, const LockTable& table) {
    const std::string lock_text = FileNameSafe(raw_lock_text);
    const bool arc = platform::IEquals(table.kind, "ARC");
    if (arc && table.table == 1)
        return fmt::format("{}-{}-{}.ope", program_code, archive_name, lock_text);
    return fmt::format("{}-T{:03}-{}-{}.ope", program_code, table.table,
                       arc ? archive_name : std::string_view(table.kind), lock_text);
}

LockProbe ProbeLockFile(std::string_view path, std::string_view process_id) {
    bool there = false;
    const auto native = platform::ToNative(path, &there);
    return native ? ProbeNative(*native, there, process_id) : LockProbe::kFree;
}

bool AcquireLockFile(std::string_view file_name, std::string_view process_id) {
    const std::string folder = LockFolder();
    const std::string key = platform::JoinPath(folder, file_name);
    if (bool taken = false; TakeLeftFile(key, process_id, &taken)) {
        if (taken) SweepIfDue(folder, false);
        return taken;
    }
    bool there = false;
    // A lock's name is usually free: the lock folder's kept names answer without a stat.
    const auto native = platform::ToNative(key, &there, /*likely_missing=*/true);
    if (!native) {
        ShowFixedText(
            fmt::format("CreateLockFile: Errore: {} {}", ENOENT, platform::ErrorText(ENOENT)),
            platform::kMbOk | platform::kMbWarning);
        return false;
    }
    switch (ProbeNative(*native, there, process_id)) {
        case LockProbe::kHeldByOther:
            SweepIfDue(folder, true);
            return false;
        case LockProbe::kHeldByThisProcess:
            return RetakeHeldFile(*native, process_id);
        case LockProbe::kFree:
            break;
    }
    if (!CreateLockFile(*native, process_id, folder)) return false;
    Locks().held_lock_files[*native].idle_key = key;
    Locks().last_native_folder = native->substr(0, native->find_last_of('/'));
    // A stale file met at the name was deleted by the probe. It is no sign of others' debris:
    // a colleague's released files are stale to this process, and met all the time while both
    // transfer one firm (a sweep per meeting deleted every one of them, over and over).
    SweepIfDue(folder, false);
    return true;
}

namespace {

// Releases the file held here at `native` when it is still the file at that name (true);
// false when it is not held here or no longer there.
bool ReleaseHeldFile(const std::string& native) {
    auto& held = Locks().held_lock_files;
    const auto it = held.find(native);
    if (it == held.end()) return false;
    // A release that waits only marks the file: whether its name is still this file's is seen
    // when the name goes (Retire), which never deletes another's file. The file was this
    // process's unless someone deleted it by hand.
    if (DeferRelease()) {
        it->second.deferred = true;
        return true;
    }
    if (!it->second.lock->StillLinked()) {
        held.erase(it);  // our file is gone: the lock guards nothing; the name is another's now
        return false;
    }
    if (Locks().context.before_release) Locks().context.before_release();
    // The commit may have released the deferred files: the entry is looked up again.
    if (const auto again = held.find(native); again != held.end()) {
        HeldLockFile file = std::move(again->second);
        held.erase(again);
        Retire(std::move(file));
    }
    return true;
}

}  // namespace

bool ReleaseLockFile(std::string_view file_name, std::string* error) {
    error->clear();
    // A file held here is looked for first where it was taken, without resolving its name.
    const std::string& last = Locks().last_native_folder;
    if (!last.empty() && ReleaseHeldFile(last + "/" + platform::Cp1252ToUtf8(file_name)))
        return true;
    const auto native = platform::ToNative(platform::JoinPath(LockFolder(), file_name));
    if (!native) return true;
    if (ReleaseHeldFile(*native)) return true;
    if (!IsLockFileThere(*native)) return true;
    std::string user_id, pid;
    const int err = ReadOwnerError(*native, &user_id, &pid);
    // A file that vanished while it was read has just been released by its holder: there
    // is nothing left to release. One that cannot be read is not shown to be ours: the
    // release is refused without a message (the caller's unlock then answers 81).
    if (err != 0 && err != ENOENT) return false;
    return err != 0 || OwnedHere(user_id, pid, ProcessIdText());
}

void ReleaseDeferredLockFiles() {
    auto& held = Locks().held_lock_files;
    for (auto it = held.begin(); it != held.end();) {
        if (!it->second.deferred) {
            ++it;
            continue;
        }
        HeldLockFile file = std::move(it->second);
        it = held.erase(it);
        Retire(std::move(file));
    }
}

bool HasDeferredLockFiles() {
    for (const auto& [native, file] : Locks().held_lock_files)
        if (file.deferred) return true;
    return false;
}

void ReleaseAllLockFiles() {
    auto& held = Locks().held_lock_files;
    auto& spares = Locks().spare_lock_files;
    if (!held.empty() && Locks().context.before_release) Locks().context.before_release();
    // A file no longer at its name is not ours to delete: the name may be another's now.
    for (auto& [native, file] : held) Discard(file);
    held.clear();
    for (HeldLockFile& file : spares) Discard(file);
    spares.clear();
    // A file left at its name is deleted only under its lock, as any stale file is: never one
    // a colleague holds or has put there since.
    for (auto& [key, file] : IdleFiles())
        if (file.lock->Relock() == 0 && file.lock->StillLinked()) file.lock->Unlink();
    IdleFiles().clear();
}

int16_t LockOperation(std::string_view lock_text, int program_key, int year,
                      std::string_view archive_name) {
    LockTable table = CurrentTable();
    if (table.id_racc == 1) table = LockTable{};  // locked through table 1
    const std::string archive = archive_name.empty() && Locks().context.current_archive
                                    ? Locks().context.current_archive()
                                    : std::string(archive_name);
    const std::string name =
        OperationLockFileName(lock_text, ProgramCode(program_key, year), archive, table);
    if (AcquireLockFile(name, ProcessIdText())) return 1;
    if (!Silent()) {
        std::string holder;
        if (auto* component = UserAccess().component.get())
            holder = component->GetLockUserName(platform::JoinPath(LockFolder(), name));
        ShowUserManagementMessage(
            95255, (table.table == 1 ? "La dichiarazione " : "Il record ") + std::string(lock_text),
            holder);
    }
    return 0;
}

bool UnlockOperation(std::string_view lock_text, int program_key, int year,
                     std::string_view archive_name) {
    LockTable table = CurrentTable();
    if (table.id_racc == 1) table = LockTable{};
    const std::string archive = archive_name.empty() && Locks().context.current_archive
                                    ? Locks().context.current_archive()
                                    : std::string(archive_name);
    const std::string name =
        OperationLockFileName(lock_text, ProgramCode(program_key, year), archive, table);
    std::string error;
    const bool released = ReleaseLockFile(name, &error);
    if (!released && !error.empty())
        ShowUserManagementMessage(95158, "UnlockOperationInternal", error);
    return released;
}

bool CheckExclusiveLock() {
    usermgmt::Interface* component = UserAccess().component.get();
    if (!component) return false;
    const std::string& code = UserAccess().code_with_year;
    if (!component->ReleaseLockFiles(code))
        ShowUserManagementMessage(95158, "RidezovaZiruve.ReleaseLockFiles", component->LastError());
    if (!component->LockFileExists(code + ".lck")) return false;
    ShowUserManagementMessage(95052, component->GetLockUserName(code + ".lck"));
    return true;
}

namespace {

struct ExclusiveTarget {
    std::string code;
    int32_t id = 0;
};

ExclusiveTarget ExclusiveTargetOf(int program_key, int year) {
    if (program_key != -1)
        return {ProgramCodeFromKey(program_key, year), GetProgramObject(program_key, year).Id};
    ExclusiveTarget t{UserAccess().code_with_year, 0};
    const auto& user = UserAccess().user;
    if (user) {
        const auto it = user->Programs.find(t.code);
        if (it != user->Programs.end()) t.id = it->second.Id;
    }
    return t;
}

}  // namespace

bool LockProgramExclusive(int program_key, int year) {
    usermgmt::Interface* component = UserAccess().component.get();
    const ExclusiveTarget t = ExclusiveTargetOf(program_key, year);
    const std::string workstation = platform::WorkstationName();
    bool taken = false;
    if (component)
        taken = workstation.empty() ? component->LockProgram(t.code, t.id, t.code + ".lck")
                                    : component->LockOpExclusive(t.code + "_" + workstation);
    if (!taken) ShowUserManagementMessage(90012);
    return taken;
}

void UnlockProgramExclusive(int program_key, int year) {
    usermgmt::Interface* component = UserAccess().component.get();
    if (!component) return;
    const ExclusiveTarget t = ExclusiveTargetOf(program_key, year);
    const std::string workstation = platform::WorkstationName();
    if (workstation.empty())
        component->UnlockProgram(t.code);
    else
        component->UnLockOpExclusive(t.code + "_" + workstation);
}

}  // namespace ctb
