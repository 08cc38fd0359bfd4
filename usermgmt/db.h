// The component's SQLite store: connection, statements, write transactions and the schema.
// Several processes use one store at once: the database runs in WAL mode, every connection
// waits up to kBusyTimeoutMs for a writer, and every change runs inside BEGIN IMMEDIATE so
// that two writers never both read and then both write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ctb::usermgmt {

inline constexpr int kBusyTimeoutMs = 10000;

class Db {
  public:
    // Opens the database file (native path); `create` makes it and its schema when missing,
    // readable and writable by the owner and the firm's group only. A link at the name is
    // refused. nullptr with *error set on failure.
    static std::unique_ptr<Db> Open(const std::string& native_path, bool create,
                                    std::string* error);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* handle() const { return db_; }
    // Runs statements without results; false with *error set on failure.
    bool Exec(std::string_view sql, std::string* error);
    std::string ErrorText() const;

  private:
    explicit Db(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

// A prepared statement. Binding indexes start at 1, column indexes at 0.
class Stmt {
  public:
    Stmt(const Db& db, std::string_view sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Stmt& Bind(int index, int64_t value);
    Stmt& Bind(int index, std::string_view text);
    Stmt& BindNull(int index);
    // True while a row is available; Done() tells a clean end from an error afterwards.
    bool Row();
    bool Done() const { return rc_ == 101; }  // SQLITE_DONE
    // Runs a statement without rows; true on success.
    bool Run();
    int64_t Int(int column) const;
    std::string Text(int column) const;
    bool IsNull(int column) const;

  private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = 0;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back unless committed.
class WriteTxn {
  public:
    explicit WriteTxn(Db& db);
    ~WriteTxn();
    bool ok() const { return ok_; }
    bool Commit();

  private:
    Db& db_;
    bool ok_ = false;
    bool done_ = false;
};

// Native paths of the store's files inside a data folder (Windows form, e.g. "C:\STUDIO\"):
// the database "DB\UTENTI.sqlite", the lease file "DB\UTENTI.lck" whose byte-range locks
// tell which registrations, temporary users and exclusive locks belong to live processes, and
// the installation's access code "DB\UTENTI.key" (six digits; readable by the owner and the
// firm's group only, so that every workstation's profile finds it with the installation).
struct StoreFiles {
    std::string folder;       // Windows form of the DB folder
    std::string database;     // native
    std::string leases;       // native
    std::string access_code;  // native
};
// False with *error when the data folder's drive is not mapped.
bool LocateStore(std::string_view data_folder, StoreFiles* files, std::string* error);

// Hex digest of an access code, as the store keeps it.
std::string AccessCodeDigest(std::string_view access_code);

// The access code kept in the settings of an open store: true and *matches set, or false with
// *error the store's own message when the store cannot be read (a read-only or full folder
// is not a wrong code).
bool CheckAccessCode(const Db& db, std::string_view access_code, bool* matches, std::string* error);

}  // namespace ctb::usermgmt
