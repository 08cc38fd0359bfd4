#include "recordmgr/sqlite_bridge.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "recordmgr/keycodec.h"
#include "recordmgr/posblock.h"
#include "recordmgr/sql_functions.h"

namespace ctb::recordmgr {
namespace {

// How long a write waits for another process's transaction before giving 85. Writers hold
// the database for short transactions only, so this is ample and never an unbounded wait.
constexpr int kBusyTimeoutMs = 5000;
constexpr int64_t kMaxPosition = 0xFFFFFFFFLL;

std::atomic<uint32_t> g_generation{0};

bool IsPlainName(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A database name from settings: letters, digits, "-", "_" and inner dots only, so it can
// never leave the DB folder.
bool IsSafeFileName(std::string_view s) {
    if (s.empty() || s.size() > 100 || s.front() == '.' || s.find("..") != s.npos) return false;
    for (char c : s) {
        const bool ok =
            std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// What the stored table depends on: partition and key layout (not the record length, since
// records are BLOBs of any length).
std::string LayoutOf(const FileSpec& layout) {
    std::string s =
        "P" + std::to_string(static_cast<int>(layout.partition)) + (ByProcess(layout) ? "p" : "");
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
    if (ByArchive(s.partition)) cols += "Sys_ArcId, ";
    if (ByUser(s.partition)) cols += "Sys_UserNumber, ";
    if (ByProcess(s)) cols += "Sys_ProcessId, ";
    return cols;
}

}  // namespace

std::unique_ptr<DbBridge> CreateSqliteBridge(const FileSpecSource* layouts) {
    return std::make_unique<SqliteBridge>(layouts);
}

SqliteBridge::~SqliteBridge() {
    Dispose();
}

int16_t SqliteBridge::Fail(int16_t status, std::string text) {
    text_error_sql_ = std::move(text);
    return status;
}

int16_t SqliteBridge::SqlFail(int rc, std::string_view what) {
    const int16_t status = StatusOfSqlite(rc, db_.ExtendedCode());
    text_error_sql_ = db_.ErrorText(what);
    NoteLostTransaction();
    return status;
}

// SQLite rolls a whole transaction back on some failures (disk full, I/O); the engine's
// transaction is then gone and its commit must say so.
void SqliteBridge::NoteLostTransaction() {
    if (transaction_ && !db_.InTransaction()) {
        NoteUndone();
        InvalidateWalks();
        transaction_ = false;
        version_in_transaction_ = -1;
        transaction_lost_ = true;
        locks_.EndWriting();
        ForgetCounters();
        // What it created is forgotten at the next transaction call (CommitTransaction,
        // RollbackTransaction, SetTransaction): a record call in progress may still hold its
        // block.
    }
}

void SqliteBridge::EndOfTransaction() {
    if (!transaction_) ForgetCreated(0, 0);
    savepoint_ = false;
    created_files_.clear();
    created_archives_.clear();
    savepoint_files_ = savepoint_archives_ = 0;
}

void SqliteBridge::ForgetCreated(size_t files_from, size_t archives_from) {
    const auto gone_file = [&](const FileState* fs) {
        for (size_t i = files_from; i < created_files_.size(); ++i)
            if (fs->layout.file_number == created_files_[i]) return true;
        return false;
    };
    const auto gone_archive = [&](int64_t id) {
        for (size_t i = archives_from; i < created_archives_.size(); ++i)
            if (id == created_archives_[i]) return true;
        return false;
    };
    std::vector<uint32_t> closing;
    for (const auto& [handle, c] : cursors_)
        if (gone_file(c.file) || (c.arc_id != 0 && gone_archive(c.arc_id)))
            closing.push_back(handle);
    for (uint32_t handle : closing) Close(handle);
    for (size_t i = files_from; i < created_files_.size(); ++i) files_.erase(created_files_[i]);
    created_files_.resize(std::min(files_from, created_files_.size()));
    created_archives_.resize(std::min(archives_from, created_archives_.size()));
}

int16_t SqliteBridge::Initialize(std::string_view root, std::string_view program,
                                 std::string_view family) {
    Dispose();
    text_error_sql_.clear();
    if (!IsSafeFileName(partial_name_db_)) {
        return Fail(Status::kInactive,
                    "PartialNameDB is not a valid database name: \"" + partial_name_db_ + "\"");
    }
    if (!IsPlainName(program) || (!family.empty() && !IsPlainName(family))) {
        return Fail(Status::kInactive, "invalid family name");
    }
    program_ = platform::Upper(program);
    const std::string folder = platform::JoinPath(root, "DB");
    if (int err = platform::CreateFolders(folder)) {
        return Fail(Status::kInactive, folder + ": " + platform::ErrorText(err));
    }
    const std::string win_path = platform::JoinPath(folder, partial_name_db_ + ".sqlite");
    const std::optional<std::string> native = platform::ToNative(win_path);
    if (!native) return Fail(Status::kInactive, win_path + ": drive not available");
    if (int rc = db_.Open(*native, kBusyTimeoutMs); rc != SQLITE_OK) {
        text_error_sql_ = db_.ErrorText(win_path);
        db_.Close();
        return Status::kInactive;
    }
    NoteUndone();  // a new connection: its data version starts afresh
    sqlite3_update_hook(db_.get(), &SqliteBridge::OnRowWritten, this);
    if (int rc = RegisterRecordFunctions(db_.get()); rc != SQLITE_OK) {
        text_error_sql_ = db_.ErrorText("record functions");
        db_.Close();
        return Status::kInactive;
    }
    const int rc = db_.Exec(
        "CREATE TABLE IF NOT EXISTS Sys_Files (id INTEGER PRIMARY KEY, name TEXT NOT NULL "
        "UNIQUE, file_number INTEGER NOT NULL, layout TEXT NOT NULL, part INTEGER NOT NULL, "
        "next_pos INTEGER NOT NULL); CREATE TABLE IF NOT EXISTS Sys_Archives (id INTEGER "
        "PRIMARY KEY, num_arc TEXT NOT NULL UNIQUE)");
    if (rc != SQLITE_OK) {
        text_error_sql_ = db_.ErrorText("Sys_Files");
        db_.Close();
        return Status::kInactive;
    }
    if (int err = locks_.Open(*native + "-locks")) {
        db_.Close();
        return Fail(Status::kInactive, win_path + "-locks: " + platform::ErrorText(err));
    }
    Stmt q;
    if (db_.Prepare("PRAGMA mmap_size", &q) == SQLITE_OK && q.Step() == SQLITE_ROW)
        mmap_size_ = q.Int(0);
    pages_mapped_ = true;
    generation_ = ++g_generation;
    return Status::kOk;
}

void SqliteBridge::Dispose() {
    cursors_.clear();  // their walk statements first, before the connection closes
    locks_.Close();
    if (db_.InTransaction()) db_.Exec("ROLLBACK");
    // The end of a run is durable: commits do not wait for the disk (sqlite_db.h).
    if (db_.is_open()) db_.SyncLog();
    transaction_ = false;
    version_in_transaction_ = -1;
    transaction_lost_ = false;
    EndOfTransaction();
    files_.clear();  // statements and open-file locks
    read_counter_ = Stmt();
    write_counter_ = Stmt();
    release_ = Stmt();
    savepoint_stmt_ = Stmt();
    data_version_ = Stmt();
    NoteUndone();
    db_.Close();
    mmap_size_ = 0;
    generation_ = 0;
}

void SqliteBridge::ClearCache() {
    for (auto& [handle, c] : cursors_) {
        EndWalk(c);
        c.walk = Stmt();
        c.walk_key = -1;
    }
    for (auto& [number, fs] : files_) {
        fs->insert = Stmt();
        fs->erase = Stmt();
        fs->stored_keys = Stmt();
        fs->updates.clear();
        for (Stmt& s : fs->seeks) s = Stmt();
        fs->spare_walks.clear();
    }
    read_counter_ = Stmt();
    write_counter_ = Stmt();
    release_ = Stmt();
    savepoint_stmt_ = Stmt();
    data_version_ = Stmt();
}

std::string SqliteBridge::TableNameOf(const FileSpec& layout) const {
    const std::string family = layout.family.empty() ? program_ : platform::Upper(layout.family);
    std::string number = std::to_string(layout.file_number);
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
    return family + "_" + number;
}

std::string SqliteBridge::SqlTableName(int file_number) const {
    FileSpec layout;
    if (layouts_ == nullptr || !layouts_->FindFileSpec(file_number, &layout)) return "";
    if (!layout.family.empty() && !IsPlainName(layout.family)) return "";
    return TableNameOf(layout);
}

int16_t SqliteBridge::FindSpec(int file_number, FileSpec* layout) {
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

// The file's state, loaded once: its definition and its row of Sys_Files, whose layout must
// match the definition. 12 when the table was never created.
int16_t SqliteBridge::AttachFile(int file_number, FileState** out, bool* never_created) {
    if (auto it = files_.find(file_number); it != files_.end()) {
        *out = it->second.get();
        return Status::kOk;
    }
    auto fs = std::make_unique<FileState>();
    if (int16_t s = FindSpec(file_number, &fs->layout)) return s;
    fs->table = TableNameOf(fs->layout);
    Stmt q;
    if (int rc = db_.Prepare("SELECT id, layout FROM Sys_Files WHERE name = ?1", &q)) {
        return SqlFail(rc, "Sys_Files");
    }
    q.BindText(1, fs->table);
    const int rc = q.Step();
    if (rc == SQLITE_DONE) {
        if (never_created != nullptr) *never_created = true;
        return Fail(Status::kFileNotFound, "table " + fs->table + " does not exist");
    }
    if (rc != SQLITE_ROW) return SqlFail(rc, "Sys_Files");
    fs->table_id = q.Int(0);
    if (q.Blob(1) != LayoutOf(fs->layout)) {
        return Fail(Status::kIoError, "table " + fs->table +
                                          " was created with another key layout than its "
                                          "definition has now");
    }
    for (const KeySpec& k : fs->layout.keys) fs->dup.push_back(AllowsDuplicates(k));
    fs->seeks.resize(fs->layout.keys.size() * kSeekCount * 2);
    *out = fs.get();
    files_[file_number] = std::move(fs);
    return Status::kOk;
}

int16_t SqliteBridge::CreateTable(const FileSpec& layout, const std::string& table) {
    const std::string t = QuoteIdent(table);
    std::string sql = "CREATE TABLE " + t + " (pos INTEGER PRIMARY KEY, ";
    if (ByArchive(layout.partition))
        sql += "Sys_NumArc TEXT NOT NULL, Sys_ArcId INTEGER NOT NULL, ";
    if (ByUser(layout.partition)) sql += "Sys_UserNumber INTEGER NOT NULL, ";
    if (ByProcess(layout)) sql += "Sys_ProcessId INTEGER NOT NULL, ";
    sql += "ver INTEGER NOT NULL, rec BLOB NOT NULL";
    for (size_t i = 0; i < layout.keys.size(); ++i) sql += ", k" + std::to_string(i) + " BLOB";
    sql += ");\n";
    for (size_t i = 0; i < layout.keys.size(); ++i) {
        const std::string k = "k" + std::to_string(i);
        sql += "CREATE UNIQUE INDEX " + QuoteIdent(table + "_" + k) + " ON " + t + " (" +
               PartitionColumns(layout) + k + ");\n";
    }
    int rc = db_.Exec(sql);
    if (rc != SQLITE_OK) return SqlFail(rc, "create " + table);
    Stmt q;
    rc = db_.Prepare(
        "INSERT INTO Sys_Files (name, file_number, layout, part, next_pos) "
        "VALUES (?1, ?2, ?3, ?4, 1)",
        &q);
    if (rc != SQLITE_OK) return SqlFail(rc, "Sys_Files");
    q.BindText(1, table);
    q.BindInt(2, layout.file_number);
    q.BindText(3, LayoutOf(layout));
    q.BindInt(4, static_cast<int>(layout.partition));
    rc = q.Step();
    if (rc != SQLITE_DONE) return SqlFail(rc, "Sys_Files");
    if (transaction_) created_files_.push_back(layout.file_number);
    return Status::kOk;
}

int16_t SqliteBridge::MyBtrCall_CreateExt(int16_t file_number, int16_t flag,
                                          std::string& /*buffer*/) {
    text_error_sql_.clear();
    if (!db_.is_open()) return Fail(Status::kInactive, "record manager not initialized");
    FileSpec layout;
    if (int16_t s = FindSpec(file_number, &layout)) return s;
    const std::string table = TableNameOf(layout);
    Stmt q;
    int rc = SQLITE_OK;
    if (flag == -1) {
        // Most calls find the file there: a plain read, which takes no write lock.
        rc = db_.Prepare("SELECT 1 FROM Sys_Files WHERE name = ?1", &q);
        if (rc != SQLITE_OK) return SqlFail(rc, "Sys_Files");
        q.BindText(1, table);
        rc = q.Step();
        q = Stmt();
        if (rc == SQLITE_ROW) return Status::kFileExists;
        if (rc != SQLITE_DONE) return SqlFail(rc, "Sys_Files");
    }
    bool own = false;
    if (int16_t s = BeginWrite(&own)) return s;
    rc = db_.Prepare("SELECT 1 FROM Sys_Files WHERE name = ?1", &q);
    if (rc != SQLITE_OK) return EndWrite(own, SqlFail(rc, "Sys_Files"));
    q.BindText(1, table);
    rc = q.Step();
    q = Stmt();
    if (rc == SQLITE_DONE) return EndWrite(own, CreateTable(layout, table));
    if (rc != SQLITE_ROW) return EndWrite(own, SqlFail(rc, "Sys_Files"));
    if (flag == -1) return EndWrite(own, Status::kFileExists);
    // Overwriting a file means emptying what this archive / user sees of it.
    std::string sql = "DELETE FROM " + QuoteIdent(table) + " WHERE 1";
    if (ByArchive(layout.partition)) sql += " AND Sys_NumArc = ?1";
    if (ByUser(layout.partition)) sql += " AND Sys_UserNumber = ?2";
    if (ByProcess(layout)) sql += " AND Sys_ProcessId = ?3";
    rc = db_.Prepare(sql, &q);
    if (rc != SQLITE_OK) return EndWrite(own, SqlFail(rc, "overwrite " + table));
    q.BindText(1, sys_num_arc_);
    q.BindInt(2, sys_user_number_);
    q.BindInt(3, ProcessId());
    rc = q.Step();
    return EndWrite(own, rc == SQLITE_DONE ? Status::kOk : SqlFail(rc, "overwrite " + table));
}

int16_t SqliteBridge::TakeOpenLock(FileState& fs, bool exclusive) {
    if (fs.open_count > 0) {
        return exclusive || fs.exclusive
                   ? Fail(Status::kIncompatibleMode, fs.table + " is already open in this process")
                   : Status::kOk;
    }
    const int err = locks_.LockFile(RecordLocks::FileByte(fs.table_id), exclusive, &fs.open_lock);
    if (err == EAGAIN) {
        return Fail(Status::kIncompatibleMode,
                    fs.table + (exclusive ? " is open in another process"
                                          : " is open exclusively in another process"));
    }
    if (err != 0) return Fail(Status::kLockError, "lock file: " + platform::ErrorText(err));
    fs.exclusive = exclusive;
    return Status::kOk;
}

int16_t SqliteBridge::MyBtrCall_OpenExt(int16_t file_number, int16_t mode, std::string& pos_block) {
    text_error_sql_.clear();
    if (!db_.is_open()) return Fail(Status::kInactive, "record manager not initialized");
    FileState* fs = nullptr;
    if (int16_t s = AttachFile(file_number, &fs)) return s;
    if (int16_t s = TakeOpenLock(*fs, mode == OpenMode::kExclusive)) return s;
    ++fs->open_count;
    fs->opened = true;
    const uint32_t handle = next_handle_++;
    Cursor& c = cursors_[handle];
    c.file = fs;
    c.mode = mode;
    if (ByArchive(fs->layout.partition)) {
        c.num_arc = sys_num_arc_;
        // A read-only open registers nothing: reading an archive never seen finds nothing.
        if (int16_t s = ArchiveId(c.num_arc, &c.arc_id, mode != OpenMode::kReadOnly)) {
            Close(handle);
            return s;
        }
    }
    c.user = ByUser(fs->layout.partition) ? sys_user_number_ : 0;
    c.pid = ByProcess(fs->layout) ? ProcessId() : 0;
    pos_block =
        MakePositionBlock({handle, generation_, file_number, sys_user_number_, sys_num_arc_});
    return Status::kOk;
}

int16_t SqliteBridge::Close(uint32_t handle) {
    auto it = cursors_.find(handle);
    SpareWalk(it->second);
    FileState* fs = it->second.file;
    locks_.UnlockOwner(handle);
    cursors_.erase(it);
    if (--fs->open_count == 0) {
        fs->open_lock.reset();
        fs->exclusive = false;
    }
    return Status::kOk;
}

// Writes run in the engine's transaction when one is open, else in their own
// BEGIN IMMEDIATE ... COMMIT, taken before anything is read so that the write can never
// find its snapshot stale.
int16_t SqliteBridge::BeginWrite(bool* own, Cursor* keep) {
    ++writes_;
    InvalidateWalks(keep);
    *own = !transaction_;
    if (!*own) return Status::kOk;
    const int rc = db_.Exec("BEGIN IMMEDIATE");
    return rc == SQLITE_OK ? Status::kOk : SqlFail(rc, "BEGIN IMMEDIATE");
}

// Ends a write begun by BeginWrite. What succeeded before a failure stays (an extended insert
// keeps the records it wrote before the failing one).
int16_t SqliteBridge::EndWrite(bool own, int16_t status) {
    if (!own || !db_.InTransaction()) {
        if (own) ForgetCounters();
        return status;
    }
    int16_t s = Status::kOk;
    if (transaction_lost_) {
        transaction_lost_ = false;
        s = Fail(Status::kIoError, "the transaction was rolled back by an earlier failure");
    }
    if (s == Status::kOk) s = FlushCounters();
    if (s == Status::kOk) {
        const int rc = db_.Exec("COMMIT");
        if (rc != SQLITE_OK) s = SqlFail(rc, "COMMIT");
    }
    if (s != Status::kOk) {
        NoteUndone();
        if (db_.InTransaction()) db_.Exec("ROLLBACK");
    }
    ForgetCounters();
    return s != Status::kOk ? s : status;  // a failed commit wrote nothing at all
}

int16_t SqliteBridge::FlushCounters() {
    for (auto& [number, fs] : files_) {
        if (!fs->counter_dirty) continue;
        if (!write_counter_.valid()) {
            const int rc =
                db_.Prepare("UPDATE Sys_Files SET next_pos = ?1 WHERE id = ?2", &write_counter_);
            if (rc != SQLITE_OK) return SqlFail(rc, "Sys_Files");
        }
        write_counter_.BindInt(1, fs->next_pos);
        write_counter_.BindInt(2, fs->table_id);
        const int rc = write_counter_.Step();
        write_counter_.Reset();
        if (rc != SQLITE_DONE) return SqlFail(rc, "Sys_Files");
        fs->counter_dirty = false;
    }
    return Status::kOk;
}

void SqliteBridge::ForgetCounters() {
    for (auto& [number, fs] : files_) {
        fs->counter_loaded = false;
        fs->counter_dirty = false;
    }
}

// The next position of a file, inside the current write transaction. The counter is read
// once per transaction and written back before it commits; since the write lock is held
// from the first read to the commit, no two processes can hand out the same position.
int16_t SqliteBridge::NextPosition(FileState& fs, uint32_t* pos) {
    if (!fs.counter_loaded) {
        if (!read_counter_.valid()) {
            const int rc =
                db_.Prepare("SELECT next_pos FROM Sys_Files WHERE id = ?1", &read_counter_);
            if (rc != SQLITE_OK) return SqlFail(rc, "Sys_Files");
        }
        read_counter_.BindInt(1, fs.table_id);
        const int rc = read_counter_.Step();
        if (rc != SQLITE_ROW) {
            read_counter_.Reset();
            return SqlFail(rc, "Sys_Files");
        }
        fs.next_pos = std::max(read_counter_.Int(0), fs.high_water);
        read_counter_.Reset();
        fs.counter_loaded = true;
    }
    if (fs.next_pos > kMaxPosition) {
        return Fail(Status::kDiskFull, fs.table + ": no positions left");
    }
    *pos = static_cast<uint32_t>(fs.next_pos++);
    fs.high_water = fs.next_pos;
    fs.counter_dirty = true;
    return Status::kOk;
}

int16_t SqliteBridge::SetTransaction(bool on) {
    text_error_sql_.clear();
    if (!on) return CommitTransaction();
    if (!db_.is_open()) return Fail(Status::kInactive, "record manager not initialized");
    if (transaction_) return Status::kOk;
    // A transaction lost by a failure stays to be reported by the commit of the one that
    // begins here, which then writes nothing either: the engine retries a failed call in a
    // new transaction, and what the lost one held must not vanish under a commit that succeeds.
    EndOfTransaction();
    const int rc = db_.Exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return SqlFail(rc, "BEGIN IMMEDIATE");
    transaction_ = true;
    version_in_transaction_ = -1;
    MapPages(false);
    return Status::kOk;
}

// Through the memory map, every page access first searches the write-ahead log's index for a
// newer copy of the page, at a cost that grows with the log (it keeps the groups' commits up
// to the next checkpoint), even for a page read a moment before. The engine's write
// transaction reads through the page cache instead, which keeps the pages it touches; reads
// outside it keep the map, which spares a read system call per page.
void SqliteBridge::MapPages(bool on) {
    if (mmap_size_ <= 0 || pages_mapped_ == on) return;
    if (db_.Exec("PRAGMA mmap_size=" + std::to_string(on ? mmap_size_ : 0)) == SQLITE_OK)
        pages_mapped_ = on;
}

int16_t SqliteBridge::CommitTransaction() {
    text_error_sql_.clear();
    InvalidateWalks();
    if (!transaction_) {
        MapPages(true);  // a transaction SQLite rolled back by itself may have left it off
        EndOfTransaction();
        if (!transaction_lost_) return Status::kOk;
        transaction_lost_ = false;
        return Fail(Status::kIoError, "the transaction was rolled back by an earlier failure");
    }
    int16_t s = Status::kOk;
    if (transaction_lost_) {
        transaction_lost_ = false;
        s = Fail(Status::kIoError, "the transaction was rolled back by an earlier failure");
    }
    if (s == Status::kOk) s = FlushCounters();
    if (s == Status::kOk) {
        const int rc = db_.Exec("COMMIT");
        if (rc != SQLITE_OK) s = SqlFail(rc, "COMMIT");
    }
    if (s != Status::kOk) NoteUndone();
    if (s != Status::kOk && db_.InTransaction()) {
        db_.Exec("ROLLBACK");
        ForgetCreated(0, 0);
    }
    transaction_ = false;
    version_in_transaction_ = -1;
    locks_.EndWriting();  // after the commit: a record lock taken now reads what it wrote
    MapPages(true);
    ForgetCounters();
    created_files_.clear();
    created_archives_.clear();
    EndOfTransaction();
    return s;
}

int16_t SqliteBridge::RollbackTransaction() {
    text_error_sql_.clear();
    InvalidateWalks();
    transaction_lost_ = false;
    if (!transaction_) {
        MapPages(true);
        EndOfTransaction();
        return Status::kOk;
    }
    transaction_ = false;
    version_in_transaction_ = -1;
    ForgetCounters();
    NoteUndone();
    const int rc = db_.Exec("ROLLBACK");
    locks_.EndWriting();
    MapPages(true);
    EndOfTransaction();
    return rc == SQLITE_OK || !db_.InTransaction() ? Status::kOk : SqlFail(rc, "ROLLBACK");
}

int16_t SqliteBridge::SetSavepoint() {
    text_error_sql_.clear();
    if (!transaction_) return Fail(Status::kInactive, "no transaction");
    InvalidateWalks();
    int rc = savepoint_ ? RunOnce(&release_, "RELEASE ctb_unit") : SQLITE_OK;
    if (rc == SQLITE_OK) rc = RunOnce(&savepoint_stmt_, "SAVEPOINT ctb_unit");
    if (rc != SQLITE_OK) {
        savepoint_ = false;
        return SqlFail(rc, "SAVEPOINT");
    }
    savepoint_ = true;
    savepoint_files_ = created_files_.size();
    savepoint_archives_ = created_archives_.size();
    return Status::kOk;
}

// Units start at a savepoint each: their statements are prepared once.
int SqliteBridge::RunOnce(Stmt* s, const char* sql) {
    if (!s->valid()) {
        if (int rc = db_.Prepare(sql, s); rc != SQLITE_OK) {
            *s = Stmt();
            return rc;
        }
    }
    const int rc = s->Step();
    s->Reset();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int16_t SqliteBridge::RollbackToSavepoint() {
    text_error_sql_.clear();
    if (!transaction_ || !savepoint_) return Fail(Status::kInactive, "no savepoint");
    InvalidateWalks();
    NoteUndone();
    const int rc = db_.Exec("ROLLBACK TO ctb_unit");
    if (rc != SQLITE_OK) return SqlFail(rc, "ROLLBACK TO");
    // Positions handed out after the mark are not given again: the counters only grow.
    ForgetCreated(savepoint_files_, savepoint_archives_);
    return Status::kOk;
}

void SqliteBridge::OnRowWritten(void* self, int /*op*/, const char* /*database*/, const char* table,
                                sqlite3_int64 /*rowid*/) {
    auto* bridge = static_cast<SqliteBridge*>(self);
    // Rows come in runs of one table: the count found last serves them without a search.
    if (bridge->last_row_count_ == nullptr || bridge->last_row_table_ != table) {
        bridge->last_row_table_ = table;
        bridge->last_row_count_ = &bridge->rows_written_[bridge->last_row_table_];
    }
    ++*bridge->last_row_count_;
}

// The data version moves when another connection commits; this connection's own writes are
// the rows counted per table, and whatever may undo them is counted apart.
bool SqliteBridge::FileChangeStamp(int file_number, ChangeStamp* stamp) {
    const auto it = files_.find(file_number);
    if (it == files_.end() || !db_.is_open()) return false;
    if (!data_version_.valid() && db_.Prepare("PRAGMA data_version", &data_version_) != SQLITE_OK)
        return false;
    // Inside the engine's transaction nobody else can commit: the version read first in it
    // holds until it ends.
    const bool held = transaction_ && db_.InTransaction();
    int64_t version = held ? version_in_transaction_ : -1;
    if (version < 0) {
        const int rc = data_version_.Step();
        version = rc == SQLITE_ROW ? data_version_.Int(0) : -1;
        data_version_.Reset();
        if (version < 0) return false;
        if (held) version_in_transaction_ = version;
    }
    stamp->others = static_cast<uint64_t>(version);
    const auto rows = rows_written_.find(it->second->table);
    stamp->file_rows = rows == rows_written_.end() ? 0 : rows->second;
    stamp->undone = undone_;
    stamp->writes = writes_;
    return true;
}

int16_t SqliteBridge::ArchiveId(const std::string& num_arc, int64_t* id, bool add) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        Stmt q;
        int rc = db_.Prepare("SELECT id FROM Sys_Archives WHERE num_arc = ?1", &q);
        if (rc != SQLITE_OK) return SqlFail(rc, "Sys_Archives");
        q.BindText(1, num_arc);
        rc = q.Step();
        if (rc == SQLITE_ROW) {
            *id = q.Int(0);
            if (attempt == 1 && transaction_) created_archives_.push_back(*id);
            return Status::kOk;
        }
        if (rc != SQLITE_DONE) return SqlFail(rc, "Sys_Archives");
        if (!add) {
            *id = -1;
            return Status::kOk;
        }
        if (attempt == 1) break;
        q = Stmt();
        bool own = false;
        if (int16_t s = BeginWrite(&own)) return s;
        rc = db_.Prepare("INSERT OR IGNORE INTO Sys_Archives (num_arc) VALUES (?1)", &q);
        if (rc == SQLITE_OK) {
            q.BindText(1, num_arc);
            rc = q.Step();
        }
        q = Stmt();
        const int16_t s = rc == SQLITE_DONE ? Status::kOk : SqlFail(rc, "Sys_Archives");
        if (int16_t e = EndWrite(own, s)) return e;
    }
    return Fail(Status::kIoError, "archive number not registered: " + num_arc);
}

int32_t SqliteBridge::ProcessId() const {
    return sys_process_id_ != 0 ? sys_process_id_ : platform::CurrentProcessId();
}

int16_t SqliteBridge::DeleteUserRecords(const std::string& table, int32_t pid) {
    Stmt q;
    const std::string sql = "DELETE FROM " + QuoteIdent(table) + " WHERE Sys_UserNumber = ?1" +
                            (pid != 0 ? " AND Sys_ProcessId = ?2" : "");
    int rc = db_.Prepare(sql, &q);
    if (rc != SQLITE_OK) return SqlFail(rc, "delete from " + table);
    q.BindInt(1, sys_user_number_);
    q.BindInt(2, pid);
    rc = q.Step();
    return rc == SQLITE_DONE ? Status::kOk : SqlFail(rc, "delete from " + table);
}

int16_t SqliteBridge::DeleteFromTabTmp(bool all_files) {
    text_error_sql_.clear();
    if (!db_.is_open()) return Fail(Status::kInactive, "record manager not initialized");
    std::vector<std::pair<std::string, int32_t>> tables;  // name, process or 0
    if (all_files) {
        Stmt q;
        int rc = db_.Prepare("SELECT name, layout FROM Sys_Files WHERE part IN (2, 3)", &q);
        if (rc != SQLITE_OK) return SqlFail(rc, "Sys_Files");
        while ((rc = q.Step()) == SQLITE_ROW) {
            const bool per_process = q.Blob(1).substr(2, 1) == "p";
            tables.emplace_back(q.Blob(0), per_process ? ProcessId() : 0);
        }
        if (rc != SQLITE_DONE) return SqlFail(rc, "Sys_Files");
    } else {
        for (const auto& [number, fs] : files_) {
            if (fs->opened && ByUser(fs->layout.partition)) {
                tables.emplace_back(fs->table, ByProcess(fs->layout) ? ProcessId() : 0);
            }
        }
    }
    bool own = false;
    if (int16_t s = BeginWrite(&own)) return s;
    int16_t status = Status::kOk;
    for (const auto& [table, pid] : tables) {
        if ((status = DeleteUserRecords(table, pid)) != Status::kOk) break;
    }
    return EndWrite(own, status);
}

int16_t SqliteBridge::KillAllTmp(int16_t file_number) {
    text_error_sql_.clear();
    if (!db_.is_open()) return Fail(Status::kInactive, "record manager not initialized");
    FileState* fs = nullptr;
    bool never_created = false;
    const int16_t s = AttachFile(file_number, &fs, &never_created);
    if (never_created) {
        text_error_sql_.clear();
        return Status::kOk;  // nothing to delete
    }
    if (s != Status::kOk) return s;
    if (!ByUser(fs->layout.partition)) {
        return Fail(Status::kInvalidOperation, fs->table + " is not a temporary file");
    }
    bool own = false;
    if (int16_t b = BeginWrite(&own)) return b;
    return EndWrite(own, DeleteUserRecords(fs->table, 0));
}

}  // namespace ctb::recordmgr
