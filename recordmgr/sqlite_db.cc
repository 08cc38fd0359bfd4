#include "recordmgr/sqlite_db.h"

#include "platform/sharing.h"
#include "recordmgr/dbbridge.h"
#include "recordmgr/sqlite_log_vfs.h"
#include "recordmgr/sqlite_memory.h"

namespace ctb::recordmgr {

int16_t StatusOfSqlite(int rc, int extended_rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return Status::kOk;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return Status::kFileInUse;
        case SQLITE_FULL:
            return Status::kDiskFull;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return Status::kAccessDenied;
        case SQLITE_CONSTRAINT:
            if (extended_rc == SQLITE_CONSTRAINT_UNIQUE ||
                extended_rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
                return Status::kDuplicateKey;
            }
            return Status::kIoError;
        default:
            return Status::kIoError;
    }
}

Stmt::~Stmt() {
    sqlite3_finalize(s_);
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
    if (this != &o) {
        sqlite3_finalize(s_);
        s_ = o.s_;
        o.s_ = nullptr;
    }
    return *this;
}

void Stmt::Adopt(sqlite3_stmt* s) {
    sqlite3_finalize(s_);
    s_ = s;
}

void Stmt::BindBlob(int i, std::string_view v) {
    if (i > sqlite3_bind_parameter_count(s_)) return;
    sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

void Stmt::BindText(int i, std::string_view v) {
    if (i > sqlite3_bind_parameter_count(s_)) return;
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

void Stmt::BindBlobRef(int i, std::string_view v) {
    if (i > sqlite3_bind_parameter_count(s_)) return;
    sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

void Stmt::BindTextRef(int i, std::string_view v) {
    if (i > sqlite3_bind_parameter_count(s_)) return;
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

void Stmt::BindInt(int i, int64_t v) {
    if (i > sqlite3_bind_parameter_count(s_)) return;
    sqlite3_bind_int64(s_, i, v);
}

void Stmt::Reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
}

std::string_view Stmt::Blob(int col) const {
    const void* p = sqlite3_column_blob(s_, col);
    const int n = sqlite3_column_bytes(s_, col);
    return p == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(p), n);
}

void ConfigureSqliteForProcess() {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_MALLOC, SqliteMemoryMethods());
    RegisterLogVfs();  // after the settings: it starts SQLite
}

SqliteDb::~SqliteDb() {
    Close();
}

int SqliteDb::Open(const std::string& native_path, int busy_timeout_ms, CheckpointLimits limits) {
    Close();
    // Made here when missing so that a database in a shared folder gets the group's access
    // (its journal files take the database's mode); a link at the name is refused. A failure
    // here is reported by the open below, with the engine's own message.
    platform::PrepareFile(native_path, platform::FileAccess::kShared);
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    int rc = sqlite3_open_v2(native_path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busy_timeout_ms);
    // WAL lets readers go on while one process writes. With synchronous=NORMAL a commit
    // writes the log without waiting for the disk: a process killed at any instant, or even a
    // power loss, leaves a consistent database (a power loss may take the last groups back);
    // checkpoints still sync before they copy pages. They run on the checkpointer's thread,
    // not in the commits (its log hook replaces SQLite's automatic checkpoints). The end of a
    // run is made durable by SyncLog. The record manager reads one record per call by an
    // index seek, so a page cache that holds the working set and memory-mapped reads (no read
    // system call per page) matter more than for a scan. The undo copy of a savepoint (the
    // file engine's unit of work) stays in memory instead of spilling to a temporary file
    // beyond 64 KB: a unit touches far fewer pages than the page cache holds, and each page it
    // changes would otherwise cost two writes to that file. (Temporary tables of SQL
    // statements are then kept in memory too.)
    rc = Exec(
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536; "
        "PRAGMA mmap_size=268435456; PRAGMA temp_store=MEMORY;");
    if (rc != SQLITE_OK) return rc;
    checkpointer_ = std::make_unique<WalCheckpointer>(native_path, limits);
    checkpointer_->HookInto(db_);
    return SQLITE_OK;
}

int SqliteDb::SyncLog() {
    if (db_ == nullptr) return SQLITE_MISUSE;
    sqlite3_file* log = nullptr;
    const int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
    if (rc != SQLITE_OK || log == nullptr || log->pMethods == nullptr) return rc;
    return log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
}

void SqliteDb::Close() {
    // The checkpointer's connection goes first (after its pass under way, if any): the last
    // connection of the process to close copies the rest of the log into the database, syncs
    // it and removes the log, and that is then this one.
    if (checkpointer_) checkpointer_->Stop();
    if (db_ != nullptr) {
        sqlite3_wal_hook(db_, nullptr, nullptr);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    checkpointer_.reset();
}

int SqliteDb::Exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

int SqliteDb::Prepare(const std::string& sql, Stmt* stmt) {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    stmt->Adopt(s);
    return rc;
}

std::string SqliteDb::ErrorText(std::string_view what) const {
    std::string text = db_ ? sqlite3_errmsg(db_) : "database not open";
    if (!what.empty()) text += " (" + std::string(what) + ")";
    return text;
}

std::string QuoteIdent(std::string_view name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

}  // namespace ctb::recordmgr
