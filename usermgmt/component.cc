/*
 * Implements the shared user-management component on top of the SQLite store in db.cc. Initialize
 * locates the store, opens it and compares the access code digest; every other method first calls
 * Ready, which fails until Initialize has succeeded. Registrations, exclusive locks and temporary
 * users each carry a lease made by NewLease: a row in leases plus a one-byte file lock kept in
 * leases_. PurgeDead removes the rows whose lease no process holds. Each change runs in a
 * WriteTxn, so an early return rolls it back, and errors are kept through Fail in last_error_,
 * except in NewUserTemp, which throws.
 */
#include "usermgmt/component.h"

#include <fmt/format.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/text.h"
#include "usermgmt/db.h"
#include "usermgmt/password.h"
#include "usermgmt/rows.h"

namespace ctb::usermgmt {
namespace {

// Zero-padded local time, a four-digit year and two digits for each other field, stored in the
// started and taken columns.
std::string NowText() {
    const platform::LocalTime t = platform::Now();
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                       t.minute, t.second);
}

// A fixed text written in UTF-8 here, in the code page of the firm's texts.
std::string Cp(std::string_view utf8) {
    return platform::Utf8ToCp1252(utf8);
}

// The slot is padded to two digits, so slot 7 gives "Temp#07" and slot 99 gives "Temp#99".
std::string TempUserName(int slot) {
    return fmt::format("Temp#{:02}", slot);
}

}  // namespace

// A store folder that cannot be located returns ENOENT, with *error set by LocateStore.
int ReadAccessCode(std::string_view data_folder, std::string* code, std::string* error) {
    StoreFiles files;
    if (!LocateStore(data_folder, &files, error)) return ENOENT;
    std::string text;
    // Read errors are returned unchanged; EACCES also gets a hint about group access.
    if (int err = platform::CurrentEnv()->ReadFile(files.access_code, &text)) {
        *error = (err == ENOENT ? "Codice di accesso dell'installazione non trovato: "
                                : "Impossibile leggere il codice di accesso ") +
                 files.access_code + ": " + platform::ErrorText(err);
        if (err == EACCES) *error += Cp(" (è leggibile dal gruppo dello studio)");
        return err;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    *code = platform::Trim(text);
    // The code must be exactly six ASCII digits once trailing CR/LF and surrounding blanks are
    // removed. For example, "12345\n" becomes "12345" and fails with EINVAL, and *code is cleared.
    if (code->size() != 6 || code->find_first_not_of("0123456789") != std::string::npos) {
        *error = "Il file " + files.access_code + " non contiene un codice di accesso di sei cifre";
        code->clear();
        return EINVAL;
    }
    return 0;
}

Interface::Interface() = default;
Interface::~Interface() = default;

// Stores the message and returns false, so callers can write `return Fail(...)` in a single step.
bool Interface::Fail(std::string text) {
    last_error_ = std::move(text);
    return false;
}

// db_ is set only by a successful Initialize.
bool Interface::Ready() {
    if (db_) return true;
    return Fail("Componente non inizializzato");
}

bool Interface::Initialize(std::string_view data_folder, std::string_view access_code) {
    StoreFiles files;
    std::string error;
    if (!LocateStore(data_folder, &files, &error)) return Fail(error);
    // The file is checked before the open with create=false, so a missing store gets the
    // ctb2bil-admin hint instead of SQLite's open error.
    if (!platform::IsFile(files.folder + "\\UTENTI.sqlite"))
        return Fail("Archivio utenti non trovato in " + files.folder +
                    " (crearlo con ctb2bil-admin init)");
    auto db = Db::Open(files.database, /*create=*/false, &error);
    if (!db) return Fail(error);
    // A store that cannot be read is reported with its own message, separately from a wrong access
    // code.
    bool matches = false;
    if (!CheckAccessCode(*db, access_code, &matches, &error))
        return Fail("Archivio utenti " + files.database + " non leggibile: " + error);
    if (!matches) return Fail("Codice di accesso non valido");
    // A new store: the leases of the previous one mean nothing there.
    if (db_ && leases_path_ != files.leases) leases_.clear();
    // No state is changed until every check has passed, so a failed second Initialize leaves the
    // previously opened store in use.
    db_ = std::move(db);
    data_folder_ = std::string(data_folder);
    leases_path_ = files.leases;
    return true;
}

// Leases held by this object count as alive without a system call. Any other lease is alive when
// byte `lease` of the lease file is locked by another holder.
bool Interface::LeaseAlive(int64_t lease) const {
    if (leases_.count(lease) != 0) return true;
    return platform::LockHeldElsewhere(leases_path_, lease, 1);
}

// Must run inside the caller's write transaction. If the lock cannot be taken, the inserted leases
// row is removed by the caller's rollback. Returns 0 on failure, which an AUTOINCREMENT id never
// takes.
int64_t Interface::NewLease() {
    Stmt s(*db_, "INSERT INTO leases(pid, host) VALUES(?, ?)");
    s.Bind(1, platform::CurrentProcessId()).Bind(2, platform::MachineName());
    if (!s.Run()) {
        Fail(db_->ErrorText());
        return 0;
    }
    Stmt id(*db_, "SELECT last_insert_rowid()");
    id.Row();
    const int64_t lease = id.Int(0);
    std::unique_ptr<platform::FileLock> lock;
    // The lease id doubles as the byte offset in the lease file, so each lease locks its own byte.
    if (int err = platform::FileLock::TryAcquire(leases_path_, lease, 1, true, &lock)) {
        Fail("Impossibile creare il lock " + leases_path_ + ": " + platform::ErrorText(err));
        return 0;
    }
    // The lock lasts as long as this map entry; erasing the entry gives the lease up.
    leases_[lease] = std::move(lock);
    return lease;
}

// The DELETE result is ignored. The caller's transaction commit decides whether the row really
// goes.
void Interface::DropLease(int64_t lease) {
    Stmt(*db_, "DELETE FROM leases WHERE id = ?").Bind(1, lease).Run();
    leases_.erase(lease);
}

// Ids are collected first, and the SELECT is finalized at the end of its block, before any row is
// deleted.
bool Interface::PurgeDead() {
    std::vector<int64_t> dead;
    {
        Stmt s(*db_, "SELECT id FROM leases");
        while (s.Row())
            if (!LeaseAlive(s.Int(0))) dead.push_back(s.Int(0));
        // Only a clean end of rows counts as success; a step error fails the purge.
        if (!s.Done()) return Fail(db_->ErrorText());
    }
    for (int64_t lease : dead) {
        // Dependent rows go first and the lease row last. Deleting a temporary user also removes
        // its user_programs rows through ON DELETE CASCADE.
        for (const char* sql : {"DELETE FROM registrations WHERE lease = ?",
                                "DELETE FROM exclusive_locks WHERE lease = ?",
                                "DELETE FROM users WHERE temporary = 1 AND lease = ?",
                                "DELETE FROM leases WHERE id = ?"}) {
            if (!Stmt(*db_, sql).Bind(1, lease).Run()) return Fail(db_->ErrorText());
        }
    }
    return true;
}

std::optional<ProgramCollection> Interface::GetAllPrograms() {
    if (!Ready()) return std::nullopt;
    ProgramCollection all;
    for (Program& p : ReadPrograms(*db_, "")) all.emplace(p.Code(), std::move(p));
    return all;
}

// All steps run in one IMMEDIATE transaction: purge, program check, slot search, lease, user row
// and grants. Another process therefore cannot take the same slot between the search and the
// insert. program_id is only checked for existence.
std::string Interface::NewUserTemp(int32_t& program_id) {
    if (!Ready()) throw UserMgmtError(last_error_);
    std::string name;
    {
        WriteTxn txn(*db_);
        // Purging first frees the numbers of temporary users whose process has died.
        if (!txn.ok() || !PurgeDead()) throw UserMgmtError("Archivio utenti: " + db_->ErrorText());
        Stmt program(*db_, "SELECT id FROM programs WHERE id = ?");
        if (!program.Bind(1, program_id).Row())
            throw UserMgmtError(fmt::format("Programma con Id {} non presente", program_id));
        int slot = 0;
        // The lowest free number wins. If 901 and 902 are used but 903 is free, slot 3 gives
        // number 903 and the name "Temp#03".
        for (int candidate = 1; candidate <= kMaxTempUsers && slot == 0; ++candidate) {
            Stmt used(*db_, "SELECT 1 FROM users WHERE number = ?");
            if (!used.Bind(1, kFirstTempNumber + candidate).Row()) slot = candidate;
        }
        if (slot == 0) throw UserMgmtError("Numero utenti superiore a 99.");
        const int64_t lease = NewLease();
        if (lease == 0) throw UserMgmtError(last_error_);
        // Until the commit the lease is not ours: a failure gives it back.
        struct LeaseGuard {
            std::map<int64_t, std::unique_ptr<platform::FileLock>>& leases;
            int64_t lease;
            bool keep = false;
            ~LeaseGuard() {
                if (!keep) leases.erase(lease);
            }
        } guard{leases_, lease};
        name = TempUserName(slot);
        Stmt add(*db_, "INSERT INTO users(number, name, temporary, lease) VALUES(?, ?, 1, ?)");
        if (!add.Bind(1, kFirstTempNumber + slot).Bind(2, name).Bind(3, lease).Run())
            throw UserMgmtError("Archivio utenti: " + db_->ErrorText());
        // A temporary user may start every program of the store.
        Stmt id(*db_, "SELECT last_insert_rowid()");
        // last_insert_rowid is still the users row just inserted, and it becomes the user_id of
        // every grant.
        id.Row();
        Stmt grant(*db_,
                   "INSERT INTO user_programs(user_id, program_id) SELECT ?, id FROM programs");
        if (!grant.Bind(1, id.Int(0)).Run() || !txn.Commit())
            throw UserMgmtError("Archivio utenti: " + db_->ErrorText());
        // Reached only after a successful commit, so from here on the lease belongs to the
        // committed user.
        guard.keep = true;
    }
    // Hashed after the commit so the write lock is not held meanwhile; until then the user
    // cannot log in, and only this process knows it exists for it.
    const auto hash = HashPassword(name, /*cheap=*/true);
    if (!hash) throw UserMgmtError("Impossibile calcolare la password");
    WriteTxn txn(*db_);
    // The name is unique (NOCASE), so only the new user is updated.
    Stmt set(*db_, "UPDATE users SET password_hash = ? WHERE name = ?");
    if (!txn.ok() || !set.Bind(1, *hash).Bind(2, name).Run() || !txn.Commit())
        throw UserMgmtError("Archivio utenti: " + db_->ErrorText());
    return name;
}

// Any failure leaves current_ unchanged. On success the plain password is copied into the stored
// User.
bool Interface::Login(std::string_view user_name, std::string_view password) {
    if (!Ready()) return false;
    Stmt s(*db_, "SELECT password_hash FROM users WHERE name = ?");
    if (!s.Bind(1, user_name).Row())
        return Fail("Utente " + std::string(user_name) + " non presente");
    // A NULL hash also covers a temporary user caught between its commit and the password update.
    if (s.IsNull(0))
        return Fail("L'utente " + std::string(user_name) +
                    " non ha una password (impostarla con ctb2bil-admin user passwd)");
    if (!VerifyPassword(s.Text(0), password)) return Fail("Password errata");
    auto user = ReadUser(*db_, std::nullopt, user_name);
    if (!user) return Fail(db_->ErrorText());
    user->Password = std::string(password);
    current_ = std::make_unique<User>(std::move(*user));
    return true;
}

// current_ is replaced only when there is none or it has the same number, so looking up another
// user does not displace the logged-in one.
std::optional<User> Interface::GetUserByNumber(int16_t number) {
    if (!Ready()) return std::nullopt;
    auto user = ReadUser(*db_, number);
    if (!user) {
        Fail(fmt::format("Utente numero {} non presente", number));
        return std::nullopt;
    }
    if (!current_ || current_->Number == number) current_ = std::make_unique<User>(*user);
    return user;
}

std::string Interface::GetAlias(int16_t number) {
    if (!Ready()) return "";
    // An unknown user and an empty alias both give an empty string, and no error is recorded.
    Stmt s(*db_, "SELECT alias FROM users WHERE number = ?");
    return s.Bind(1, number).Row() ? s.Text(0) : std::string();
}

std::optional<ProgramCollection> Interface::GetUserPrograms(int16_t number) {
    if (!Ready()) return std::nullopt;
    auto user = ReadUser(*db_, number);
    if (!user) {
        Fail(fmt::format("Utente numero {} non presente", number));
        return std::nullopt;
    }
    return std::move(user->Programs);
}

// When the store is not ready or has no such code, only Key and Year are filled, both by
// SplitCode, with LastError set.
Program Interface::GetUnknownProgram(std::string_view code) {
    if (Ready()) {
        if (auto p = ReadProgramByCode(*db_, code)) return *p;
        Fail("Il programma " + std::string(code) + Cp(" non è presente"));
    }
    Program p;
    SplitCode(code, &p.Key, &p.Year);
    return p;
}

// -9999 covers both an uninitialized component and a failed step; -10000 means the query ended
// with no row.
int32_t Interface::GetUserBrightness(std::string_view user_name) {
    if (!Ready()) return -9999;
    Stmt s(*db_, "SELECT brightness FROM users WHERE name = ?");
    if (s.Bind(1, user_name).Row()) return static_cast<int32_t>(s.Int(0));
    if (!s.Done()) {
        Fail(db_->ErrorText());
        return -9999;
    }
    Fail("Utente " + std::string(user_name) + " non presente");
    return -10000;
}

bool Interface::GetUserResizeGrid(std::string_view user_name) {
    if (!Ready()) return false;
    Stmt s(*db_, "SELECT resize_grid FROM users WHERE name = ?");
    // An unknown user, a step error and a stored 0 all give false.
    return s.Bind(1, user_name).Row() && s.Int(0) != 0;
}

bool Interface::ReleaseLockFiles(std::string_view program_code) {
    (void)program_code;  // what a dead process left is removed whatever its program
    if (!Ready()) return false;
    WriteTxn txn(*db_);
    // A failing PurgeDead has already recorded its message, so the database text is used only
    // while last_error_ is still empty.
    if (!txn.ok() || !PurgeDead() || !txn.Commit())
        return last_error_.empty() ? Fail(db_->ErrorText()) : false;
    return true;
}

// Read only: rows of dead leases are skipped rather than deleted.
bool Interface::LockFileExists(std::string_view lock_name) {
    if (!Ready()) return false;
    Stmt s(*db_, "SELECT lease FROM exclusive_locks WHERE lock_name = ?");
    s.Bind(1, lock_name);
    while (s.Row())
        if (LeaseAlive(s.Int(0))) return true;
    return false;
}

std::string Interface::GetLockUserName(std::string_view lock_name) {
    if (Ready()) {
        Stmt s(*db_, "SELECT lease, user_name FROM exclusive_locks WHERE lock_name = ?");
        s.Bind(1, lock_name);
        while (s.Row())
            if (LeaseAlive(s.Int(0))) return s.Text(1);
    }
    // A name containing a backslash is used as a full path. "BIL.lck" is read from the data
    // folder's Utenti\Lock\BIL.lck. A read failure gives "".
    const std::string path =
        lock_name.find('\\') != std::string_view::npos
            ? std::string(lock_name)
            : platform::JoinPath(data_folder_, "Utenti\\Lock\\" + std::string(lock_name));
    std::string text;
    if (platform::ReadWholeFile(path, &text) != 0) return "";
    return platform::IniText::Parse(text).Get("Lock", "UserName").value_or("");
}

bool Interface::StartProgram(const User& user, std::string_view program_code, int process_id,
                             bool& fatal) {
    // Starts as true, so every store failure reports fatal; only a refusal by the rules sets it to
    // false.
    fatal = true;
    if (!Ready()) return false;
    WriteTxn txn(*db_);
    if (!txn.ok()) return Fail(db_->ErrorText());
    Stmt held(*db_,
              "SELECT p.enabled FROM programs p JOIN user_programs up ON up.program_id = p.id "
              "JOIN users u ON u.id = up.user_id WHERE u.id = ? AND p.code = ?");
    if (!held.Bind(1, user.Id).Bind(2, program_code).Row()) {
        // A clean end with no row means the user does not hold the program, which is not fatal. A
        // step error is fatal.
        fatal = !held.Done();
        return Fail(fatal ? db_->ErrorText()
                          : "l 'utente " + user.name +
                                Cp(" non è abilitato ad utilizzare il programma ") +
                                std::string(program_code) + ".");
    }
    if (held.Int(0) == 0) {
        fatal = false;
        return Fail("Il programma " + std::string(program_code) + Cp(" è disabilitato"));
    }
    const int64_t lease = NewLease();
    // NewLease has already set last_error_, and txn's destructor rolls back its row.
    if (lease == 0) return false;
    Stmt add(*db_,
             "INSERT INTO registrations(lease, user_id, program_code, pid, started) "
             "VALUES(?, ?, ?, ?, ?)");
    if (!add.Bind(1, lease)
             .Bind(2, user.Id)
             .Bind(3, program_code)
             .Bind(4, process_id)
             .Bind(5, NowText())
             .Run() ||
        !txn.Commit()) {
        // Erasing the entry releases the file lock; the rollback removes the leases row.
        leases_.erase(lease);
        return Fail(db_->ErrorText());
    }
    fatal = false;
    return true;
}

// Only registrations whose lease this object holds are ended, so other processes' registrations of
// the same user and program stay.
bool Interface::EndProgram(const User& user, std::string_view program_code) {
    if (!Ready()) return false;
    WriteTxn txn(*db_);
    if (!txn.ok()) return Fail(db_->ErrorText());
    std::vector<int64_t> mine;
    {
        Stmt s(*db_, "SELECT lease FROM registrations WHERE user_id = ? AND program_code = ?");
        s.Bind(1, user.Id).Bind(2, program_code);
        // Leases are collected first and the SELECT is finalized at the end of its block, before
        // the deletes run.
        while (s.Row())
            if (leases_.count(s.Int(0)) != 0) mine.push_back(s.Int(0));
    }
    for (int64_t lease : mine) {
        Stmt(*db_, "DELETE FROM registrations WHERE lease = ?").Bind(1, lease).Run();
        DropLease(lease);
    }
    Stmt temp(*db_, "SELECT lease FROM users WHERE id = ? AND temporary = 1");
    // The temporary user is removed only when its lease is held here, that is, when NewUserTemp
    // made it in this object. Its grants cascade with it. The delete results are ignored; only the
    // commit is checked.
    if (temp.Bind(1, user.Id).Row() && leases_.count(temp.Int(0)) != 0) {
        const int64_t lease = temp.Int(0);
        Stmt(*db_, "DELETE FROM users WHERE id = ?").Bind(1, user.Id).Run();
        DropLease(lease);
    }
    if (!txn.Commit()) return Fail(db_->ErrorText());
    return true;
}

bool Interface::TakeExclusive(std::string_view code, std::optional<int32_t> program_id,
                              std::string_view lock_name, std::string_view workstation) {
    if (!Ready()) return false;
    WriteTxn txn(*db_);
    // Purging first keeps locks and registrations of dead processes from blocking the request.
    if (!txn.ok() || !PurgeDead()) return last_error_.empty() ? Fail(db_->ErrorText()) : false;
    const auto program = ReadProgramByCode(*db_, code);
    // The program Id, when given, must belong to the same code.
    if (!program || (program_id && program->Id != *program_id))
        return Fail("Il programma " + std::string(code) + Cp(" non è presente"));
    Stmt held(*db_, "SELECT lease, user_name FROM exclusive_locks WHERE program_code = ?");
    if (held.Bind(1, code).Row()) {
        // Nothing is written: the transaction rolls back on return and the existing lease is kept.
        if (leases_.count(held.Int(0)) != 0) return true;  // already ours
        return Fail("Programma " + std::string(code) + " in uso esclusivo da " + held.Text(1));
    }
    Stmt others(*db_, "SELECT lease FROM registrations WHERE program_code = ?");
    others.Bind(1, code);
    // Only registrations of other leases block, so this object's own running registration does
    // not.
    while (others.Row())
        if (leases_.count(others.Int(0)) == 0)
            return Fail("Programma " + std::string(code) + " in uso da altri utenti");
    const int64_t lease = NewLease();
    if (lease == 0) return false;
    Stmt add(*db_,
             "INSERT INTO exclusive_locks(program_code, lock_name, lease, user_name, "
             "workstation, taken) VALUES(?, ?, ?, ?, ?, ?)");
    add.Bind(1, code).Bind(2, lock_name).Bind(3, lease);
    // The holder name is that of CurrentUser, empty before any login or lookup.
    add.Bind(4, current_ ? current_->name : std::string()).Bind(5, workstation).Bind(6, NowText());
    if (!add.Run() || !txn.Commit()) {
        leases_.erase(lease);
        return Fail(db_->ErrorText());
    }
    return true;
}

void Interface::DropExclusive(std::string_view code) {
    if (!Ready()) return;
    WriteTxn txn(*db_);
    Stmt s(*db_, "SELECT lease FROM exclusive_locks WHERE program_code = ?");
    // A lock held by another lease, or no lock at all, is left alone without an error, and txn
    // rolls back. The commit result is ignored.
    if (!txn.ok() || !s.Bind(1, code).Row() || leases_.count(s.Int(0)) == 0) return;
    const int64_t lease = s.Int(0);
    Stmt(*db_, "DELETE FROM exclusive_locks WHERE lease = ?").Bind(1, lease).Run();
    DropLease(lease);
    txn.Commit();
}

bool Interface::LockProgram(std::string_view program_code, int32_t program_id,
                            std::string_view lock_name) {
    return TakeExclusive(program_code, program_id, lock_name, "");
}

void Interface::UnlockProgram(std::string_view program_code) {
    DropExclusive(program_code);
}

namespace {
// "BIL_WS01" -> "BIL", "WS01". Program codes hold no "_".
void SplitWorkstation(std::string_view text, std::string* code, std::string* workstation) {
    // Text without "_" gives the whole text as code and an empty workstation, because substr(0,
    // npos) takes everything.
    const size_t cut = text.find('_');
    *code = std::string(text.substr(0, cut));
    *workstation = cut == std::string_view::npos ? "" : std::string(text.substr(cut + 1));
}
}  // namespace

bool Interface::LockOpExclusive(std::string_view code_and_workstation) {
    std::string code, workstation;
    SplitWorkstation(code_and_workstation, &code, &workstation);
    // "BIL_WS01" takes the lock of "BIL" under the name "BIL.lck" for workstation "WS01".
    return TakeExclusive(code, std::nullopt, code + ".lck", workstation);
}

void Interface::UnLockOpExclusive(std::string_view code_and_workstation) {
    std::string code, workstation;
    SplitWorkstation(code_and_workstation, &code, &workstation);
    // The workstation is ignored; only a lock of the code held by this object is dropped.
    DropExclusive(code);
}

}  // namespace ctb::usermgmt
