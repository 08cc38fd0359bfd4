/*
 * Wraps the SQLite C API for the user store. Db owns one connection and runs plain SQL; Stmt
 * prepares, binds and steps one statement. WriteTxn brackets changes in BEGIN IMMEDIATE and rolls
 * back unless Commit was called. A Stmt whose prepare failed turns binds into no-ops and Row into
 * false, so the failure surfaces at Row, Run or Done, and callers read Db::ErrorText. LocateStore
 * maps a data folder to the store's three files, and CheckAccessCode compares a BLAKE2b digest of
 * the code with the one kept in settings.
 */
#include "usermgmt/db.h"

#include <sodium.h>
#include <sqlite3.h>

#include "platform/files.h"
#include "platform/sharing.h"
#include "platform/text.h"

namespace ctb::usermgmt {
namespace {

// Programs and users, the users' programs, and the runtime tables whose rows are valid only
// while the lease they name is held (see StoreFiles).
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings(
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS programs(
  id INTEGER PRIMARY KEY,
  code TEXT NOT NULL UNIQUE COLLATE NOCASE,
  key TEXT NOT NULL,
  year TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL DEFAULT '',
  cat_lenght INTEGER NOT NULL DEFAULT 0,
  icon TEXT NOT NULL DEFAULT '',
  dati_drive TEXT NOT NULL DEFAULT '',
  drive TEXT NOT NULL DEFAULT '',
  archive_drive TEXT NOT NULL DEFAULT '',
  complete_path TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL DEFAULT '',
  external INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS program_attributes(
  program_id INTEGER NOT NULL REFERENCES programs(id) ON DELETE CASCADE,
  name TEXT NOT NULL COLLATE NOCASE,
  value TEXT NOT NULL,
  PRIMARY KEY(program_id, name));
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  number INTEGER NOT NULL UNIQUE,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  alias TEXT NOT NULL DEFAULT '',
  password_hash TEXT,
  temporary INTEGER NOT NULL DEFAULT 0,
  lease INTEGER,
  ipovedente INTEGER NOT NULL DEFAULT 0,
  maximize_window INTEGER NOT NULL DEFAULT 0,
  resize_window INTEGER NOT NULL DEFAULT 1,
  resize_grid INTEGER NOT NULL DEFAULT 0,
  brightness INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS user_programs(
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  program_id INTEGER NOT NULL REFERENCES programs(id) ON DELETE CASCADE,
  PRIMARY KEY(user_id, program_id));
CREATE TABLE IF NOT EXISTS leases(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  pid INTEGER NOT NULL,
  host TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS registrations(
  lease INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL,
  program_code TEXT NOT NULL COLLATE NOCASE,
  pid INTEGER NOT NULL,
  started TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS exclusive_locks(
  program_code TEXT PRIMARY KEY COLLATE NOCASE,
  lock_name TEXT NOT NULL COLLATE NOCASE,
  lease INTEGER NOT NULL,
  user_name TEXT NOT NULL,
  workstation TEXT NOT NULL,
  taken TEXT NOT NULL);
)sql";

}  // namespace

std::unique_ptr<Db> Db::Open(const std::string& native_path, bool create, std::string* error) {
    sqlite3* handle = nullptr;
    if (create) {
        // On create, the file is prepared with group access before SQLite opens it, so SQLite does
        // not create it with its own permissions.
        if (int err = platform::PrepareFile(native_path, platform::FileAccess::kGroup)) {
            *error =
                "cannot create the user store " + native_path + ": " + platform::ErrorText(err);
            return nullptr;
        }
    }
    // Without SQLITE_OPEN_CREATE a missing file fails. SQLITE_OPEN_NOFOLLOW refuses a path that is
    // a symbolic link.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW |
                      (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(native_path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        *error = "cannot open the user store " + native_path + ": " +
                 (handle ? sqlite3_errmsg(handle) : "out of memory");
        // SQLite can return a handle even when the open fails, so it is closed; closing a null
        // handle does nothing.
        sqlite3_close(handle);
        return nullptr;
    }
    std::unique_ptr<Db> db(new Db(handle));
    // Waits up to kBusyTimeoutMs for another connection's lock instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    // foreign_keys is a per-connection setting, so it is enabled on every open; the ON DELETE
    // CASCADE clauses depend on it.
    if (!db->Exec("PRAGMA foreign_keys=ON", error)) return nullptr;
    if (create) {
        // WAL is a property of the file: set once, every later connection uses it.
        if (!db->Exec("PRAGMA journal_mode=WAL", error)) return nullptr;
        WriteTxn txn(*db);
        // The schema is created in one transaction, so a failure leaves no partial schema. The
        // error text falls back to ErrorText when the failing step set none.
        if (!txn.ok() || !db->Exec(kSchema, error) || !txn.Commit()) {
            if (error->empty()) *error = db->ErrorText();
            return nullptr;
        }
    }
    return db;
}

Db::~Db() {
    // The _v2 close defers the actual close until any Stmt still open has been finalized.
    sqlite3_close_v2(db_);
}

bool Db::Exec(std::string_view sql, std::string* error) {
    char* message = nullptr;
    const std::string text(sql);
    // sqlite3_exec runs every statement in the text, which is how the multi-statement kSchema is
    // applied.
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    *error = message ? message : ErrorText();
    sqlite3_free(message);
    return false;
}

std::string Db::ErrorText() const {
    return sqlite3_errmsg(db_);
}

Stmt::Stmt(const Db& db, std::string_view sql) {
    // A failed prepare leaves stmt_ null; each later method checks for that.
    if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_,
                           nullptr) != SQLITE_OK)
        stmt_ = nullptr;
}

Stmt::~Stmt() {
    sqlite3_finalize(stmt_);
}

Stmt& Stmt::Bind(int index, int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Stmt& Stmt::Bind(int index, std::string_view text) {
    if (stmt_)
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::BindNull(int index) {
    if (stmt_) sqlite3_bind_null(stmt_, index);
    return *this;
}

bool Stmt::Row() {
    if (!stmt_) return false;
    // rc_ keeps the last step result, so Done can tell a clean end from an error after Row returns
    // false.
    rc_ = sqlite3_step(stmt_);
    return rc_ == SQLITE_ROW;
}

// Steps past any rows without reading them; success means the statement ran to completion.
bool Stmt::Run() {
    while (Row()) {
    }
    return Done();
}

int64_t Stmt::Int(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string Stmt::Text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    // A NULL column gives ""; the length comes from the byte count, not from a terminating zero.
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
}

bool Stmt::IsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

WriteTxn::WriteTxn(Db& db) : db_(db) {
    std::string error;
    // IMMEDIATE takes the write lock at BEGIN, so the reads that follow cannot go stale before the
    // commit. The error text is dropped; callers check ok() and use Db::ErrorText.
    ok_ = db_.Exec("BEGIN IMMEDIATE", &error);
}

WriteTxn::~WriteTxn() {
    if (ok_ && !done_) {
        std::string error;
        db_.Exec("ROLLBACK", &error);
    }
}

// done_ is set whatever the outcome, so the destructor never issues a ROLLBACK after a Commit
// call.
bool WriteTxn::Commit() {
    std::string error;
    done_ = true;
    return ok_ && db_.Exec("COMMIT", &error);
}

// folder stays in Windows form, while the three file paths are native. ToNative fails when the
// folder's drive cannot be mapped.
bool LocateStore(std::string_view data_folder, StoreFiles* files, std::string* error) {
    files->folder = platform::JoinPath(data_folder, "DB");
    const auto native = platform::ToNative(files->folder);
    if (!native) {
        *error =
            "the drive of the user store folder " + std::string(data_folder) + " is not available";
        return false;
    }
    files->database = *native + "/UTENTI.sqlite";
    files->leases = *native + "/UTENTI.lck";
    files->access_code = *native + "/UTENTI.key";
    return true;
}

// An unkeyed generic hash of crypto_generichash_BYTES (32) bytes, written as 64 lowercase hex
// characters; settings keeps this digest, not the code.
std::string AccessCodeDigest(std::string_view access_code) {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char*>(access_code.data()),
                       access_code.size(), nullptr, 0);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

bool CheckAccessCode(const Db& db, std::string_view access_code, bool* matches,
                     std::string* error) {
    Stmt s(db, "SELECT value FROM settings WHERE name = 'access_code'");
    // With no stored row the result is a mismatch. An error is reported only when stepping fails.
    if (s.Row()) {
        *matches = s.Text(0) == AccessCodeDigest(access_code);
        return true;
    }
    if (s.Done()) {  // a store that keeps no code opens with none
        *matches = false;
        return true;
    }
    *error = db.ErrorText();
    return false;
}

}  // namespace ctb::usermgmt
