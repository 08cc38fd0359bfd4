#include "recordmgr/pg_bridge.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "recordmgr/alt_codes.h"
#include "recordmgr/keycodec.h"
#include "recordmgr/posblock.h"
#include "recordmgr/sqlite_db.h"

namespace ctb::recordmgr {
namespace {

// How long a statement waits for another session's row or advisory lock before giving 85.
// Writers hold their transactions for a fraction of a second, so this is ample.
constexpr const char* kSessionSettings =
    "SET lock_timeout = '5s'; SET idle_in_transaction_session_timeout = '10min'; "
    "SET plan_cache_mode = force_generic_plan";
// The transaction-level advisory lock that serialises schema changes of the database (its
// two-integer form never meets the one-integer keys of record locks).
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(1129595442, 1)";
// Every write transaction of the firm's database begins by taking this one, as a write
// transaction of the embedded database begins by taking its write lock (BEGIN IMMEDIATE):
// one writer at a time, each seeing everything committed before it began, so statements never
// wait for another writer's rows (no deadlock can lose a write group) and what a walk reads
// ahead cannot change under it. Another writer's transaction is waited for up to the lock
// timeout, then the write is refused with 85, before anything is written.
constexpr const char* kWriteLock = "SELECT pg_advisory_xact_lock(1129595442, 2)";
constexpr const char* kBeginWrite = "BEGIN; SELECT pg_advisory_xact_lock(1129595442, 2)";

std::atomic<uint32_t> g_generation{0};

bool IsPlainName(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A schema name from settings: letters, digits, "-", "_" and inner dots only.
bool IsSafeSchemaName(std::string_view s) {
    if (s.empty() || s.size() > 60 || s.front() == '.' || s.find("..") != s.npos) return false;
    for (char c : s) {
        const bool ok =
            std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// What the stored table depends on: partition and key layout (as the SQLite back end
// writes it, so both describe a file alike).
std::string LayoutOf(const FileSpec& layout) {
    std::string s = "P" + std::to_string(static_cast<int>(layout.partition)) +
                    (PartByProcess(layout) ? "p" : "");
    for (const KeySpec& k : layout.keys) {
        s += AllowsDuplicates(k) ? ";D" : ";U";
        for (const SegmentSpec& g : k.segments) {
            s += ":" + std::to_string(g.pos) + "." + std::to_string(g.len) + "." +
                 std::to_string(g.attr & 0x20) + "." + std::to_string(g.type);
        }
    }
    return s;
}

std::string PartitionColumns(const FileSpec& s) {
    std::string cols;
    if (PartByArchive(s)) cols += "Sys_NumArc, ";
    if (PartByUser(s)) cols += "Sys_UserNumber, ";
    if (PartByProcess(s)) cols += "Sys_ProcessId, ";
    return cols;
}

}  // namespace

std::unique_ptr<DbBridge> CreatePostgresBridge(const FileSpecSource* layouts, PgServer server) {
    return std::make_unique<PgBridge>(layouts, std::move(server));
}

PgBridge::~PgBridge() {
    Dispose();
}

int16_t PgBridge::Fail(int16_t status, std::string text) {
    text_error_sql_ = std::move(text);
    return status;
}

int16_t PgBridge::PgFail(const PgResult& r, std::string_view what) {
    std::string state = r.SqlState();
    std::string message = r.get() != nullptr ? r.Message() : PQerrorMessage(db_.get());
    // A failed insert sent ahead is what failed the transaction this statement ran in.
    std::string ahead_state, ahead_message;
    if (db_.TakeFailure(&ahead_state, &ahead_message)) {
        state = ahead_state == "23505" ? "" : ahead_state;
        message = ahead_message + " (an insert sent ahead)";
    }
    int16_t status = StatusOfSqlState(state);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    if (state.empty() && PQstatus(db_.get()) != CONNECTION_OK) {
        status = Status::kIoError;
        message = "connection to the PostgreSQL server lost: " + message;
    }
    text_error_sql_ = message + " (" + std::string(what) + ")";
    NoteLostTransaction();
    return status;
}

// A failed statement ends a PostgreSQL transaction: the engine's transaction is then gone
// and its commit must say so.
void PgBridge::NoteLostTransaction() {
    if (!transaction_) return;
    const PGTransactionStatusType t = db_.TransactionStatus();
    if (t == PQTRANS_INTRANS) return;
    if (t == PQTRANS_INERROR) db_.Exec("ROLLBACK");
    Wrote();
    ForgetRooms();
    ++transaction_serial_;
    transaction_ = false;
    ReleaseUnlockedAtEnd();
    transaction_lost_ = true;
    lost_reason_ = text_error_sql_;
    // What it created is forgotten at the next transaction call: a record call in progress
    // may still hold its block.
}

int16_t PgBridge::Settle() {
    std::string state, message;
    if (!db_.TakeFailure(&state, &message)) return Status::kOk;
    const int16_t status =
        state.empty() || state == "23505" ? Status::kIoError : StatusOfSqlState(state);
    text_error_sql_ = message + " (an insert sent ahead)";
    NoteLostTransaction();
    return status;
}

void PgBridge::PrepareFailed() {
    text_error_sql_ = db_.ErrorText();
    prepare_status_ =
        db_.ErrorState().empty() ? Status::kIoError : StatusOfSqlState(db_.ErrorState());
    // A statement sent ahead that failed is what failed the transaction the prepare ran in.
    if (const int16_t s = Settle()) prepare_status_ = s;
    NoteLostTransaction();
}

void PgBridge::EndOfTransaction() {
    Wrote();
    ForgetRooms();
    ++transaction_serial_;
    ReleaseUnlockedAtEnd();
    if (!transaction_) ForgetCreated(0);
    savepoint_ = false;
    created_files_.clear();
    savepoint_files_ = 0;
}

void PgBridge::ForgetCreated(size_t files_from) {
    const auto gone = [&](const PgFile* fs) {
        for (size_t i = files_from; i < created_files_.size(); ++i)
            if (fs->layout.file_number == created_files_[i]) return true;
        return false;
    };
    std::vector<uint32_t> closing;
    for (const auto& [handle, c] : cursors_)
        if (gone(c.file)) closing.push_back(handle);
    for (uint32_t handle : closing) Close(handle);
    for (size_t i = files_from; i < created_files_.size(); ++i) files_.erase(created_files_[i]);
    created_files_.resize(std::min(files_from, created_files_.size()));
}

int16_t PgBridge::Run(const std::string& sql, std::string_view what) {
    const PgResult r = db_.Exec(sql);
    return r.ok() ? Status::kOk : PgFail(r, what);
}

int16_t PgBridge::RunParams(const std::string& sql, const PgParams& p, std::string_view what,
                            PgResult* out) {
    PgResult r = db_.ExecParams(sql, p);
    if (!r.ok()) return PgFail(r, what);
    if (out != nullptr) *out = std::move(r);
    return Status::kOk;
}

std::string PgBridge::Qualified(const std::string& name) const {
    return schema_ + "." + QuoteIdent(name);
}

int16_t PgBridge::Initialize(std::string_view /*root*/, std::string_view program,
                             std::string_view family) {
    Dispose();
    text_error_sql_.clear();
    if (!IsSafeSchemaName(partial_name_db_)) {
        return Fail(Status::kInactive,
                    "PartialNameDB is not a valid database name: \"" + partial_name_db_ + "\"");
    }
    if (!IsPlainName(program) || (!family.empty() && !IsPlainName(family))) {
        return Fail(Status::kInactive, "invalid family name");
    }
    program_ = platform::Upper(program);
    if (!db_.Open(server_)) return Fail(Status::kInactive, db_.ErrorText());
    schema_ = QuoteIdent(partial_name_db_);
    // SQL statements name the tables unqualified: the schema is the session's search path.
    const std::string sql = std::string(kSessionSettings) + "; SET search_path = " + schema_ +
                            "; BEGIN; " + kSchemaLock + "; CREATE SCHEMA IF NOT EXISTS " + schema_ +
                            "; CREATE TABLE IF NOT EXISTS " + Qualified("Sys_Files") +
                            " (id serial PRIMARY KEY, name text NOT NULL UNIQUE, file_number "
                            "integer NOT NULL, layout text NOT NULL, part integer NOT NULL)";
    int16_t s = Run(sql, "schema " + partial_name_db_);
    if (s == Status::kOk) s = EnsureRecordFunctions();
    if (s == Status::kOk) s = Run("COMMIT", "schema " + partial_name_db_);
    if (s != Status::kOk) {
        db_.Close();
        return Status::kInactive;
    }
    generation_ = ++g_generation;
    return Status::kOk;
}

void PgBridge::Dispose() {
    // Closing the session drops its advisory locks and rolls back a transaction left open.
    cursors_.clear();
    locks_.clear();
    unlock_at_end_.clear();
    files_.clear();
    transaction_ = false;
    transaction_lost_ = false;
    savepoint_ = false;
    created_files_.clear();
    savepoint_files_ = 0;
    db_.Close();
    generation_ = 0;
}

void PgBridge::ClearCache() {
    if (!db_.is_open()) return;
    for (auto& [number, fs] : files_) {
        fs->insert.clear();
        fs->insert_learn.clear();
        for (std::string& name : fs->insert_ahead) name.clear();
        fs->block.clear();
        fs->update.clear();
        fs->erase.clear();
        for (std::string& s : fs->seeks) s.clear();
    }
    const PGTransactionStatusType t = db_.TransactionStatus();
    if (t == PQTRANS_IDLE || t == PQTRANS_INTRANS) {
        db_.DeallocateAll();
    }
}

std::string PgBridge::TableNameOf(const FileSpec& layout) const {
    const std::string family = layout.family.empty() ? program_ : platform::Upper(layout.family);
    std::string number = std::to_string(layout.file_number);
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
    return family + "_" + number;
}

std::string PgBridge::SqlTableName(int file_number) const {
    FileSpec layout;
    if (layouts_ == nullptr || !layouts_->FindFileSpec(file_number, &layout)) return "";
    if (!layout.family.empty() && !IsPlainName(layout.family)) return "";
    return TableNameOf(layout);
}

int16_t PgBridge::FindSpec(int file_number, FileSpec* layout) {
    if (layouts_ == nullptr || !layouts_->FindFileSpec(file_number, layout)) {
        return Fail(Status::kFileNotFound,
                    "file " + std::to_string(file_number) + " has no definition");
    }
    if (!layout->family.empty() && !IsPlainName(layout->family)) {
        return Fail(Status::kFileNotFound, "file " + std::to_string(file_number) +
                                               ": invalid family \"" + layout->family + "\"");
    }
    for (const KeySpec& k : layout->keys) {
        if (int16_t s = CheckKeySpec(k, layout->record_length)) {
            return Fail(s, "file " + std::to_string(file_number) + ": invalid key segment");
        }
    }
    return Status::kOk;
}

int16_t PgBridge::AttachFile(int file_number, PgFile** out, bool* never_created) {
    if (auto it = files_.find(file_number); it != files_.end()) {
        *out = it->second.get();
        return Status::kOk;
    }
    auto fs = std::make_unique<PgFile>();
    if (int16_t s = FindSpec(file_number, &fs->layout)) return s;
    fs->name = TableNameOf(fs->layout);
    fs->table = Qualified(fs->name);
    PgParams p;
    p.Bytes(fs->name);
    p.Bytes(fs->table);
    p.Finish();
    PgResult r;
    if (int16_t s = RunParams("SELECT layout, to_regclass($2::text)::oid::int8 FROM " +
                                  Qualified("Sys_Files") + " WHERE name = $1::text",
                              p, "Sys_Files", &r)) {
        return s;
    }
    if (r.rows() == 0 || r.IsNull(0, 1)) {
        if (never_created != nullptr) *never_created = true;
        return Fail(Status::kFileNotFound, "table " + fs->name + " does not exist");
    }
    if (r.Bytes(0, 0) != LayoutOf(fs->layout)) {
        return Fail(Status::kIoError, "table " + fs->name +
                                          " was created with another key layout than its "
                                          "definition has now");
    }
    fs->oid = static_cast<uint32_t>(r.Int(0, 1));
    for (const KeySpec& k : fs->layout.keys) fs->dup.push_back(AllowsDuplicates(k));
    fs->seeks.resize(fs->layout.keys.size() * kPgSeekCount * 2);
    *out = fs.get();
    files_[file_number] = std::move(fs);
    return Status::kOk;
}

int16_t PgBridge::CreateTable(const FileSpec& layout, const std::string& name) {
    const std::string t = Qualified(name);
    std::string sql = "CREATE SEQUENCE " + Qualified(name + "_pos") +
                      " AS bigint MINVALUE 1 MAXVALUE 4294967295 NO CYCLE; CREATE TABLE " + t +
                      " (pos bigint PRIMARY KEY, ";
    if (PartByArchive(layout)) sql += "Sys_NumArc text NOT NULL, ";
    if (PartByUser(layout)) sql += "Sys_UserNumber integer NOT NULL, ";
    if (PartByProcess(layout)) sql += "Sys_ProcessId integer NOT NULL, ";
    sql += "ver bigint NOT NULL, rec bytea NOT NULL";
    for (size_t i = 0; i < layout.keys.size(); ++i)
        sql += ", k" + std::to_string(i) + " bytea NOT NULL";
    sql += ");\n";
    for (size_t i = 0; i < layout.keys.size(); ++i) {
        const std::string k = "k" + std::to_string(i);
        const bool dup = AllowsDuplicates(layout.keys[i]);
        sql += std::string(dup ? "CREATE INDEX " : "CREATE UNIQUE INDEX ") +
               QuoteIdent(name + "_" + k) + " ON " + t + " (" + PartitionColumns(layout) + k +
               (dup ? ", pos" : "") + ");\n";
    }
    if (int16_t s = Run(sql, "create " + name)) return s;
    PgParams p;
    p.Bytes(name);
    p.Int4(layout.file_number);
    p.Bytes(LayoutOf(layout));
    p.Int4(static_cast<int>(layout.partition));
    p.Finish();
    if (int16_t s = RunParams("INSERT INTO " + Qualified("Sys_Files") +
                                  " (name, file_number, layout, part) VALUES ($1::text, "
                                  "$2::int4, $3::text, $4::int4)",
                              p, "Sys_Files")) {
        return s;
    }
    if (transaction_) created_files_.push_back(layout.file_number);
    return Status::kOk;
}

int16_t PgBridge::MyBtrCall_CreateExt(int16_t file_number, int16_t flag, std::string& /*buffer*/) {
    text_error_sql_.clear();
    if (!db_.is_open()) return Fail(Status::kInactive, "record manager not initialized");
    FileSpec layout;
    if (int16_t s = FindSpec(file_number, &layout)) return s;
    const std::string name = TableNameOf(layout);
    PgParams p;
    p.Bytes(name);
    p.Finish();
    const std::string exists = "SELECT 1 FROM " + Qualified("Sys_Files") + " WHERE name = $1::text";
    PgResult r;
    // Most calls find the file there: a plain read, without the schema lock.
    if (flag == -1) {
        if (int16_t s = RunParams(exists, p, "Sys_Files", &r)) return s;
        if (r.rows() != 0) return Status::kFileExists;
    }
    bool own = false;
    if (int16_t s = BeginWrite(&own)) return s;
    if (int16_t s = Run(kSchemaLock, "create " + name)) return EndWrite(own, s);
    if (int16_t s = RunParams(exists, p, "Sys_Files", &r)) return EndWrite(own, s);
    if (r.rows() == 0) return EndWrite(own, CreateTable(layout, name));
    if (flag == -1) return EndWrite(own, Status::kFileExists);
    // Overwriting a file means emptying what this archive / user sees of it.
    std::string sql = "DELETE FROM " + Qualified(name) + " WHERE true";
    if (PartByArchive(layout)) sql += " AND Sys_NumArc = $1::text";
    if (PartByUser(layout)) sql += " AND Sys_UserNumber = $2::int4";
    if (PartByProcess(layout)) sql += " AND Sys_ProcessId = $3::int4";
    PgParams q;
    q.Bytes(sys_num_arc_);
    q.Int4(sys_user_number_);
    q.Int4(ProcessId());
    q.Finish();
    // Unused values still need a type: the statement names all three.
    sql += " AND $1::text IS NOT NULL AND $2::int4 IS NOT NULL AND $3::int4 IS NOT NULL";
    return EndWrite(own, RunParams(sql, q, "overwrite " + name));
}

int16_t PgBridge::TakeOpenLock(PgFile& fs, bool exclusive) {
    if (fs.open_count > 0) {
        return exclusive || fs.exclusive
                   ? Fail(Status::kIncompatibleMode, fs.name + " is already open in this process")
                   : Status::kOk;
    }
    PgParams p;
    p.Int8(LockKey(fs.oid, 0));
    p.Finish();
    PgResult r;
    const std::string sql = std::string("SELECT ") +
                            (exclusive ? "pg_try_advisory_lock" : "pg_try_advisory_lock_shared") +
                            "($1::int8)";
    if (int16_t s = RunParams(sql, p, "lock " + fs.name, &r)) return s;
    if (r.Bytes(0, 0) != std::string_view("\1", 1)) {
        return Fail(Status::kIncompatibleMode,
                    fs.name + (exclusive ? " is open in another process"
                                         : " is open exclusively in another process"));
    }
    fs.exclusive = exclusive;
    return Status::kOk;
}

void PgBridge::ReleaseOpenLock(PgFile& fs) {
    PgParams p;
    p.Int8(LockKey(fs.oid, 0));
    p.Finish();
    const std::string sql = std::string("SELECT ") +
                            (fs.exclusive ? "pg_advisory_unlock" : "pg_advisory_unlock_shared") +
                            "($1::int8)";
    RunParams(sql, p, "unlock " + fs.name);
    fs.exclusive = false;
}

int16_t PgBridge::MyBtrCall_OpenExt(int16_t file_number, int16_t mode, std::string& pos_block) {
    text_error_sql_.clear();
    if (!db_.is_open()) return Fail(Status::kInactive, "record manager not initialized");
    PgFile* fs = nullptr;
    if (int16_t s = AttachFile(file_number, &fs)) return s;
    if (int16_t s = TakeOpenLock(*fs, mode == OpenMode::kExclusive)) return s;
    ++fs->open_count;
    fs->opened = true;
    const uint32_t handle = next_handle_++;
    PgCursor& c = cursors_[handle];
    c.file = fs;
    c.mode = mode;
    c.num_arc = PartByArchive(fs->layout) ? sys_num_arc_ : "";
    c.user = PartByUser(fs->layout) ? sys_user_number_ : 0;
    c.pid = PartByProcess(fs->layout) ? ProcessId() : 0;
    pos_block =
        MakePositionBlock({handle, generation_, file_number, sys_user_number_, sys_num_arc_});
    return Status::kOk;
}

int16_t PgBridge::Close(uint32_t handle) {
    auto it = cursors_.find(handle);
    PgFile* fs = it->second.file;
    UnlockOwner(handle);
    cursors_.erase(it);
    if (--fs->open_count == 0) ReleaseOpenLock(*fs);
    return Status::kOk;
}

int16_t PgBridge::LockRecord(int64_t lock_key, uint32_t owner) {
    if (locks_.count(lock_key) != 0) return Status::kOk;
    if (unlock_at_end_.erase(lock_key) != 0) {  // still held by the session
        locks_[lock_key] = owner;
        return Status::kOk;
    }
    PgParams p;
    p.Int8(lock_key);
    p.Finish();
    PgResult r;
    if (int16_t s = RunParams("SELECT pg_try_advisory_lock($1::int8)", p, "record lock", &r)) {
        return s;
    }
    if (r.Bytes(0, 0) != std::string_view("\1", 1)) {
        return Fail(Status::kRecordInUse, "record locked by another process");
    }
    locks_[lock_key] = owner;
    return Status::kOk;
}

void PgBridge::UnlockRecord(int64_t lock_key) {
    if (locks_.erase(lock_key) == 0) return;
    // Inside the engine's transaction what was written under the lock is not committed yet:
    // another session that took the lock now would read the record as it was before. The
    // lock goes when the transaction ends.
    if (transaction_) {
        unlock_at_end_.insert(lock_key);
        return;
    }
    ReleaseRecordLock(lock_key);
}

void PgBridge::ReleaseUnlockedAtEnd() {
    const std::set<int64_t> keys = std::move(unlock_at_end_);
    unlock_at_end_.clear();
    for (int64_t k : keys) ReleaseRecordLock(k);
}

void PgBridge::ReleaseRecordLock(int64_t lock_key) {
    PgParams p;
    p.Int8(lock_key);
    p.Finish();
    // A failure here leaves the lock to the end of the session, the safe side.
    const std::string saved = text_error_sql_;
    RunParams("SELECT pg_advisory_unlock($1::int8)", p, "record unlock");
    text_error_sql_ = saved;
}

void PgBridge::UnlockOwner(uint32_t owner) {
    std::vector<int64_t> mine;
    for (const auto& [lock_key, o] : locks_)
        if (o == owner) mine.push_back(lock_key);
    for (int64_t k : mine) UnlockRecord(k);
}

int16_t PgBridge::BeginWrite(bool* own) {
    Wrote();
    ForgetRooms();
    *own = !transaction_;
    return *own ? BeginWriteTransaction() : Status::kOk;
}

int16_t PgBridge::BeginWriteAhead() {
    if (db_.SendCommand("BEGIN") && db_.SendCommand(kWriteLock)) return Status::kOk;
    const int16_t s = Settle();
    if (db_.InTransaction()) db_.Exec("ROLLBACK");
    return s != Status::kOk ? s : Fail(Status::kIoError, "BEGIN not sent");
}

int16_t PgBridge::BeginWriteTransaction() {
    const PgResult r = db_.Exec(kBeginWrite);
    if (r.ok()) return Status::kOk;
    const int16_t s = PgFail(r, "BEGIN");
    if (db_.InTransaction()) db_.Exec("ROLLBACK");
    return s;
}

int16_t PgBridge::EndWrite(bool own, int16_t status) {
    if (!own) return status;
    if (db_.TransactionStatus() == PQTRANS_INTRANS) {
        const PgResult r = db_.Exec("COMMIT");
        if (r.ok() && r.CmdStatus() == "COMMIT") return status;
        // A failed commit wrote nothing at all.
        return r.ok() ? Fail(Status::kIoError, "COMMIT rolled back") : PgFail(r, "COMMIT");
    }
    db_.Exec("ROLLBACK");
    return status != Status::kOk ? status : Fail(Status::kIoError, "transaction rolled back");
}

int16_t PgBridge::SetTransaction(bool on) {
    text_error_sql_.clear();
    if (!on) return CommitTransaction();
    if (!db_.is_open()) return Fail(Status::kInactive, "record manager not initialized");
    if (transaction_) return Status::kOk;
    Settle();
    // A transaction lost by a failure stays to be reported by the commit of the one that
    // begins here, which then writes nothing either: the engine retries a call answered 85
    // in a new transaction, and what the lost one held must not vanish silently under a
    // commit that succeeds.
    EndOfTransaction();
    if (int16_t s = BeginWriteTransaction()) return s;
    transaction_ = true;
    return Status::kOk;
}

int16_t PgBridge::CommitTransaction() {
    text_error_sql_.clear();
    if (transaction_ && !transaction_lost_) GiveBackPositions();
    Settle();
    const std::string lost =
        "the transaction was rolled back by an earlier failure: " + lost_reason_;
    if (!transaction_) {
        EndOfTransaction();
        if (!transaction_lost_) return Status::kOk;
        transaction_lost_ = false;
        return Fail(Status::kIoError, lost);
    }
    transaction_ = false;
    if (transaction_lost_) {
        transaction_lost_ = false;
        db_.Exec("ROLLBACK");
        EndOfTransaction();
        return Fail(Status::kIoError, lost);
    }
    const PgResult r = db_.Exec("COMMIT");
    if (r.ok() && r.CmdStatus() == "COMMIT") {
        created_files_.clear();
        EndOfTransaction();
        return Status::kOk;
    }
    if (db_.InTransaction()) db_.Exec("ROLLBACK");
    EndOfTransaction();  // what it created is gone with it
    return r.ok() ? Fail(Status::kIoError, "COMMIT rolled back") : PgFail(r, "COMMIT");
}

int16_t PgBridge::RollbackTransaction() {
    text_error_sql_.clear();
    transaction_lost_ = false;
    std::string state, message;  // a failed insert sent ahead goes with everything else
    db_.TakeFailure(&state, &message);
    if (!transaction_) {
        EndOfTransaction();
        return Status::kOk;
    }
    transaction_ = false;
    const PgResult r = db_.Exec("ROLLBACK");
    EndOfTransaction();
    return r.ok() || !db_.InTransaction() ? Status::kOk : PgFail(r, "ROLLBACK");
}

int16_t PgBridge::SetSavepoint() {
    text_error_sql_.clear();
    if (db_.Failed()) {
        if (int16_t s = Settle()) return s;
    }
    if (!transaction_) return Fail(Status::kInactive, "no transaction");
    // Sent ahead like the inserts, without waiting: a savepoint that fails fails the
    // transaction, which the next call or the commit reports.
    const bool sent = (!savepoint_ || db_.SendCommand("RELEASE SAVEPOINT ctb_unit")) &&
                      db_.SendCommand("SAVEPOINT ctb_unit");
    savepoint_ = sent;
    if (!sent) {
        const int16_t s = Settle();
        return s != Status::kOk ? s : Fail(Status::kIoError, "SAVEPOINT not sent");
    }
    savepoint_files_ = created_files_.size();
    return Status::kOk;
}

int16_t PgBridge::RollbackToSavepoint() {
    text_error_sql_.clear();
    if (int16_t s = Settle()) return s;
    if (!transaction_ || !savepoint_) return Fail(Status::kInactive, "no savepoint");
    Wrote();
    ForgetRooms();  // the rollback may bring back records deleted since the savepoint
    if (int16_t s = Run("ROLLBACK TO SAVEPOINT ctb_unit", "ROLLBACK TO")) return s;
    // Positions handed out after the mark are not given again: sequences only grow.
    ForgetCreated(savepoint_files_);
    return Status::kOk;
}

int32_t PgBridge::ProcessId() const {
    return sys_process_id_ != 0 ? sys_process_id_ : platform::CurrentProcessId();
}

int16_t PgBridge::DeleteUserRecords(const std::string& name, int32_t pid) {
    Wrote();
    PgParams p;
    p.Int4(sys_user_number_);
    p.Int4(pid);
    p.Finish();
    // Both values are named in either form, so that both have a type.
    const std::string sql = "DELETE FROM " + Qualified(name) +
                            " WHERE Sys_UserNumber = $1::int4 AND " +
                            (pid != 0 ? "Sys_ProcessId = $2::int4" : "$2::int4 = 0");
    return RunParams(sql, p, "delete from " + name);
}

int16_t PgBridge::DeleteFromTabTmp(bool all_files) {
    text_error_sql_.clear();
    if (!db_.is_open()) return Fail(Status::kInactive, "record manager not initialized");
    std::vector<std::pair<std::string, int32_t>> tables;  // name, process or 0
    if (all_files) {
        // Every temporary table of the database, whichever family defines it.
        const PgResult r = db_.Exec("SELECT name, layout FROM " + Qualified("Sys_Files") +
                                    " WHERE part IN (2, 3)");
        if (!r.ok()) return PgFail(r, "Sys_Files");
        for (int i = 0; i < r.rows(); ++i) {
            const bool per_process = r.Bytes(i, 1).substr(2, 1) == "p";
            tables.emplace_back(r.Bytes(i, 0), per_process ? ProcessId() : 0);
        }
    } else {
        for (const auto& [number, fs] : files_) {
            if (fs->opened && PartByUser(fs->layout)) {
                tables.emplace_back(fs->name, PartByProcess(fs->layout) ? ProcessId() : 0);
            }
        }
    }
    bool own = false;
    if (int16_t s = BeginWrite(&own)) return s;
    int16_t status = Status::kOk;
    for (const auto& [name, pid] : tables) {
        if ((status = DeleteUserRecords(name, pid)) != Status::kOk) break;
    }
    return EndWrite(own, status);
}

int16_t PgBridge::KillAllTmp(int16_t file_number) {
    text_error_sql_.clear();
    if (!db_.is_open()) return Fail(Status::kInactive, "record manager not initialized");
    PgFile* fs = nullptr;
    bool never_created = false;
    const int16_t s = AttachFile(file_number, &fs, &never_created);
    if (never_created) {
        text_error_sql_.clear();
        return Status::kOk;  // nothing to delete
    }
    if (s != Status::kOk) return s;
    if (!PartByUser(fs->layout)) {
        return Fail(Status::kInvalidOperation, fs->name + " is not a temporary file");
    }
    bool own = false;
    if (int16_t b = BeginWrite(&own)) return b;
    return EndWrite(own, DeleteUserRecords(fs->name, 0));
}

int16_t PgBridge::LoadCodCampiAlternativo(std::string_view file_path, std::string_view name) {
    text_error_sql_.clear();
    std::string error;
    const int16_t s = LoadAltFieldCodes(file_path, name, &alt_codes_, &error);
    return s == Status::kOk ? s : Fail(s, error);
}

std::string PgBridge::CodCampoAlternativo(int16_t table, int16_t field) const {
    auto it = alt_codes_.find({table, field});
    return it == alt_codes_.end() ? "" : it->second;
}

}  // namespace ctb::recordmgr
