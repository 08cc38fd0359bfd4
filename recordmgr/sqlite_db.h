// A thin RAII layer over the SQLite C interface for the record manager: one connection,
// statements prepared once and reset after every use, and the one place where SQLite result
// codes become record-manager statuses.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "recordmgr/wal_checkpointer.h"

namespace ctb::recordmgr {

// The record-manager status of an SQLite result code: busy/locked 85, full 18, read-only 46,
// a unique-constraint failure 5, anything else 2.
int16_t StatusOfSqlite(int rc, int extended_rc);

// SQLite's process-wide settings, made by a program's main before it opens any database:
// SQLite takes them only before its first use, and ignores a later call. Its allocator keeps
// no usage statistics (nothing here reads them; keeping them takes a process-wide lock on
// every allocation), and its memory routines keep the blocks it frees and asks for again at a
// high rate (sqlite_memory.h). Its default file layer writes each frame of the write-ahead
// log in one call (sqlite_log_vfs.h).
void ConfigureSqliteForProcess();

class Stmt {
  public:
    Stmt() = default;
    ~Stmt();
    Stmt(Stmt&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    Stmt& operator=(Stmt&& o) noexcept;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool valid() const { return s_ != nullptr; }
    sqlite3_stmt* get() const { return s_; }
    void Adopt(sqlite3_stmt* s);

    // Parameters a statement does not have are ignored, so one binding routine serves
    // statements that use only some of the numbered parameters.
    void BindBlob(int i, std::string_view v);
    void BindText(int i, std::string_view v);
    void BindInt(int i, int64_t v);
    // The same without a copy: the bytes must stay as they are until Reset.
    void BindBlobRef(int i, std::string_view v);
    void BindTextRef(int i, std::string_view v);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return sqlite3_step(s_); }
    void Reset();

    int64_t Int(int col) const { return sqlite3_column_int64(s_, col); }
    std::string_view Blob(int col) const;

  private:
    sqlite3_stmt* s_ = nullptr;
};

class SqliteDb {
  public:
    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Opens (creating) a native path with WAL, synchronous=NORMAL and a busy timeout; the log
    // is copied back into the database by a checkpointer of the connection's own
    // (wal_checkpointer.h), within `limits`. SQLite code.
    int Open(const std::string& native_path, int busy_timeout_ms, CheckpointLimits limits = {});
    // Puts every transaction committed so far on the disk: the write-ahead log holds what no
    // checkpoint has copied yet, and a checkpoint syncs the database file before it lets the
    // log go. SQLite code.
    int SyncLog();
    // Stops the checkpointer, then closes the connection, which copies what is left of the log
    // into the database (when no other connection of the process has it open) and syncs it.
    void Close();
    bool is_open() const { return db_ != nullptr; }
    sqlite3* get() const { return db_; }

    // Runs statements without results. SQLite code.
    int Exec(const std::string& sql);
    int Prepare(const std::string& sql, Stmt* stmt);
    // True while a transaction is open on the connection.
    bool InTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }
    // "message (sql)" of the last failure.
    std::string ErrorText(std::string_view what) const;
    int ExtendedCode() const { return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE; }

    // Passes of the checkpointer's thread so far; for tests.
    uint64_t checkpoint_passes() const { return checkpointer_ ? checkpointer_->passes() : 0; }

  private:
    sqlite3* db_ = nullptr;
    std::unique_ptr<WalCheckpointer> checkpointer_;
};

// A double-quoted SQL identifier.
std::string QuoteIdent(std::string_view name);

}  // namespace ctb::recordmgr
