// The SQLite back end of DbBridge. Internal to recordmgr/: callers use CreateSqliteBridge.
//
// One database file per firm, "<PartialNameDB>.sqlite" in the installation's DB folder, with
// one table per record file ("<FAMILY>_<nnn>"):
//   pos            INTEGER PRIMARY KEY: the record's position, from Sys_Files.next_pos
//                  (a counter, advanced in the writing transaction; positions are never
//                  reused and never exceed 4 bytes)
//   Sys_NumArc     TEXT, archive files only: the archive number, for SQL statements
//   Sys_ArcId      INTEGER, archive files only: the archive number's id in Sys_Archives,
//                  which leads the key indexes (a 19-character text there would double
//                  the width of every index entry)
//   Sys_UserNumber INTEGER, temporary files only
//   ver            INTEGER: changes at every update, to detect a record changed since read
//   rec            BLOB: the record bytes
//   k0, k1 ...     BLOB: each key's bytes in memcmp order (keycodec.h), with a unique index
//                  on (partition columns, k), partition columns being Sys_ArcId,
//                  Sys_UserNumber and Sys_ProcessId as the file has them
//   Sys_ProcessId  INTEGER, temporary files private to each process only
// Sys_Files lists the tables: their file number, key layout, partition kind and counter.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/filelock.h"
#include "recordmgr/dbbridge.h"
#include "recordmgr/record_locks.h"
#include "recordmgr/sqlite_db.h"

namespace ctb::recordmgr {

inline bool ByArchive(Partition p) {
    return p == Partition::kArchive || p == Partition::kArchiveAndUser;
}
inline bool ByUser(Partition p) {
    return p == Partition::kUser || p == Partition::kArchiveAndUser;
}
inline bool ByProcess(const FileSpec& s) {
    return ByUser(s.partition) && s.per_process;
}

// Searches served by one prepared statement each (per key, full or key only).
enum Seek {
    kSeekEq,
    kSeekGe,
    kSeekGt,
    kSeekLe,
    kSeekLt,
    kSeekFirst,
    kSeekLast,
    kSeekDirect,
    kSeekCount
};

struct FileState {
    FileSpec layout;
    std::string table;      // SQL table name
    int64_t table_id = 0;   // Sys_Files id: the file's range in the lock file
    std::vector<bool> dup;  // per key: duplicates allowed
    Stmt insert, erase;
    // Updates rewrite only the key columns whose value changed (an index entry rewritten with
    // the same bytes still costs a delete and an insert in SQLite): the stored keys are read
    // first, and one statement is kept per set of changed keys (bit i = key i).
    Stmt stored_keys;
    std::map<uint64_t, Stmt> updates;
    std::vector<Stmt> seeks;  // [key][seek][key only]
    // Walk statements of closed blocks, [key][forward]: a file opened and closed for every
    // company would otherwise prepare its walk again each time.
    std::vector<Stmt> spare_walks;
    bool counter_loaded = false;  // next_pos is valid in the current write transaction
    bool counter_dirty = false;
    int64_t next_pos = 0;
    // Highest position this process has handed out + 1: a rolled-back transaction takes its
    // counter back with it, but this process may have seen its positions, so they are
    // still never handed out again.
    int64_t high_water = 0;
    int open_count = 0;  // position blocks open on the file in this process
    bool exclusive = false;
    bool opened = false;  // opened at least once since Initialize
    std::unique_ptr<platform::FileLock> open_lock;
};

// The currency of one position block.
struct Cursor {
    FileState* file = nullptr;
    std::string num_arc;  // partition values captured at open
    int64_t arc_id = 0;
    int16_t user = 0;
    int32_t pid = 0;
    int16_t mode = 0;
    int key_no = -1;      // key the currency was reached by; -1 none
    std::string key_col;  // that key's stored bytes of the current (or deleted) record
    uint32_t pos = 0;     // current record; 0 none (or deleted)
    int64_t ver = -1;     // version read; -1 when no record image was read
    // The bytes of the current record at version `ver` (when ver >= 0). An update compares its
    // keys with them instead of reading the stored keys again (the update only succeeds on
    // that version). A read by this position inside the engine's transaction with no write of
    // this process since (image_epoch) gets them without a search: nobody else can write
    // while the transaction holds the write lock.
    std::string image;
    uint64_t image_epoch = 0;
    // A GetNext/GetPrevious run inside the engine's transaction steps one statement instead
    // of seeking again for every record. While this process holds the write lock nobody
    // else can commit, so the statement sees exactly what a new search would; it is given up
    // at any write of this process, at the end of the transaction and at any other call.
    Stmt walk;
    int walk_key = -1;
    bool walk_forward = true;
    bool walk_active = false;
    uint64_t walk_epoch = 0;
    // The key last returned: DecodeKey of `returned_from` by `returned_spec`. A walk returns
    // the key of a record, and the re-read and update of that record return it again.
    mutable std::string returned_key, returned_from;
    mutable const KeySpec* returned_spec = nullptr;
};

// One row found by a search.
struct Found {
    uint32_t pos = 0;
    int64_t ver = -1;
    std::string key_col;
    std::string rec;
};

class SqliteBridge : public DbBridge, private SqlSchema {
  public:
    explicit SqliteBridge(const FileSpecSource* layouts) : layouts_(layouts) {}
    ~SqliteBridge() override;

    int16_t SetTransaction(bool on) override;
    int16_t CommitTransaction() override;
    int16_t RollbackTransaction() override;
    int16_t SetSavepoint() override;
    int16_t RollbackToSavepoint() override;
    bool CurrentRecordKey(const std::string& pos_block, uint32_t pos, int16_t key_no,
                          int32_t max_len, std::string* key, int32_t* len) override;
    bool FileChangeStamp(int file_number, ChangeStamp* stamp) override;
    int16_t Initialize(std::string_view root, std::string_view program,
                       std::string_view family) override;
    int16_t MyBtrCall_OpenExt(int16_t file_number, int16_t mode, std::string& pos_block) override;
    int16_t MyBtrCall_CreateExt(int16_t file_number, int16_t flag, std::string& buffer) override;
    void Dispose() override;
    void ClearCache() override;
    int16_t DeleteFromTabTmp(bool all_files) override;
    int16_t KillAllTmp(int16_t file_number) override;
    int16_t LoadCodCampiAlternativo(std::string_view file_path, std::string_view name) override;
    std::string CodCampoAlternativo(int16_t table, int16_t field) const override;
    std::string SqlTableName(int file_number) const override;

    // sqlite_sql.cc: SQL statements.
    std::string GetTabCompleteName(int16_t table) override;
    std::unique_ptr<SqlStatement> SQLHelper_GetObject(int16_t table, bool distinct, int32_t top,
                                                      const SqlSelectColumns* columns) override;
    std::unique_ptr<SqlSelectColumns> SQLHelperSelectColumns_GetObject() override;
    int64_t SQLHelper_GetCountResult(int16_t table, std::string_view sql,
                                     SqlStatement& statement) override;
    bool SQLHelper_Delete(int16_t table, std::string_view sql, SqlStatement& statement) override;
    std::optional<SqlRows> SQLHelper_GetQueryRecorset(int16_t table, std::string_view sql,
                                                      SqlStatement& statement) override;
    int16_t ExecuteUpdateQuery(SqlStatement& statement) override;

  protected:
    int16_t RecordCall(int16_t op, std::string& pos_block, std::string& data, int32_t& data_len,
                       std::string& key, int16_t key_len, int16_t key_no) override;

  private:
    // sqlite_bridge.cc: database, files, transactions.
    int16_t Fail(int16_t status, std::string text);
    int16_t SqlFail(int rc, std::string_view what);
    std::string TableNameOf(const FileSpec& layout) const;
    int16_t FindSpec(int file_number, FileSpec* layout);
    int16_t AttachFile(int file_number, FileState** out, bool* never_created = nullptr);
    int16_t CreateTable(const FileSpec& layout, const std::string& table);
    int16_t TakeOpenLock(FileState& fs, bool exclusive);
    // `keep`: a cursor whose walk the caller decides about after its write.
    int16_t BeginWrite(bool* own, Cursor* keep = nullptr);
    int16_t EndWrite(bool own, int16_t status);
    int16_t FlushCounters();
    void ForgetCounters();
    void NoteLostTransaction();
    // Forgets the files created and the archives registered by the current transaction from
    // the given counts on (their creation was rolled back): their blocks are closed.
    void ForgetCreated(size_t files_from, size_t archives_from);
    void EndOfTransaction();
    // Page reads through the memory map (outside the engine's transaction) or the page cache.
    void MapPages(bool on);
    int16_t NextPosition(FileState& fs, uint32_t* pos);
    // The user's records of a temporary table; with `pid` non-zero only that process's.
    int16_t DeleteUserRecords(const std::string& table, int32_t pid);
    int32_t ProcessId() const;
    // SQLite's row hook: counts the rows this connection writes, per table (ChangeStamp).
    static void OnRowWritten(void* self, int op, const char* database, const char* table,
                             sqlite3_int64 rowid);
    // Something this process did may have put records back as they were (ChangeStamp).
    void NoteUndone() { ++undone_; }
    // The id of an archive number in Sys_Archives, added when new; without `add`, an unknown
    // archive gets -1, which no record carries.
    int16_t ArchiveId(const std::string& num_arc, int64_t* id, bool add = true);

    // sqlite_sql.cc: the schema statements see, and the execution helpers.
    bool DescribeTable(int table, SqlTableInfo* info, std::string* error) const override;
    bool FindField(int table, int field, SqlFieldSpec* layout) const override;
    int FieldOfCode(int table, std::string_view code) const override;
    bool SqlError(std::string text);
    // Prepares the statement's text with its values bound; false (SQLHelper_LastError) when
    // `sql` is not the statement's own text or does not prepare.
    bool PrepareStatement(std::string_view sql, const SqlStatement& statement, Stmt* out);
    // The file state of the statement's main table, attached; nullptr with the error.
    FileState* MainFile(const SqlStatement& statement);
    // The positions (and records) a Delete or Update statement selects; false on error.
    bool SelectRows(const std::string& select, const SqlStatement& statement,
                    std::vector<Found>* rows);
    void UndoSavepoint();
    // Steps a statement without results, prepared on first use; SQLite code.
    int RunOnce(Stmt* s, const char* sql);
    int16_t UpdateRows(FileState& fs, const SqlStatement& statement, std::vector<Found>& rows);

    // sqlite_records.cc: the record calls.
    // nullptr (TextERRORSQL set) when the statement cannot be prepared.
    Stmt* SeekStmt(FileState& fs, int key, Seek seek, bool key_only);
    Stmt* WriteStmt(FileState& fs, char kind);  // 'i' insert, 'u' update, 'd' delete
    // 0 with *f, 9 when no row qualifies, or an SQL failure.
    int16_t RunSeek(const Cursor& c, int key, Seek seek, bool key_only, std::string_view lo,
                    std::string_view hi, uint32_t direct_pos, Found* f);
    int16_t ReadDirect(uint32_t handle, Cursor& c, bool lock, std::string& data, int32_t& data_len,
                       std::string& key, int16_t key_no);
    int16_t Deliver(Cursor& c, int key_no, Found& f, bool key_only, std::string& data,
                    int32_t& data_len, std::string& key);
    int16_t Read(uint32_t handle, Cursor& c, int16_t op, std::string& data, int32_t& data_len,
                 std::string& key, int16_t key_len, int16_t key_no);
    // The next row of a walk in the engine's transaction (see Cursor::walk).
    int16_t StepWalk(Cursor& c, int key, bool forward, Found* f);
    void EndWalk(Cursor& c);
    // Gives the cursor's walk statement to its file's spare ones (SpareWalkSlot).
    void SpareWalk(Cursor& c);
    Stmt& SpareWalkSlot(FileState& fs, int key, bool forward);
    // Ends every walk but keep's: at the end of a transaction and whenever this process
    // writes.
    void InvalidateWalks(Cursor* keep = nullptr);
    int16_t LockFound(uint32_t handle, Cursor& c, int key, Found* f);
    int16_t Insert(Cursor& c, std::string& data, int32_t& data_len, std::string& key,
                   int16_t key_no);
    int16_t InsertExt(Cursor& c, std::string& data, int32_t& data_len, std::string& key,
                      int16_t key_no);
    int16_t InsertOne(Cursor& c, std::string_view rec, uint32_t* pos,
                      std::vector<std::string>* cols);
    int16_t Update(Cursor& c, std::string& data, int32_t& data_len, std::string& key,
                   int16_t key_no);
    int16_t Delete(Cursor& c, int16_t key_no);
    int16_t Unlock(uint32_t handle, Cursor& c, const std::string& data, int32_t data_len,
                   int16_t key_no);
    int16_t Close(uint32_t handle);
    Stmt* UpdateStmt(FileState& fs, uint64_t changed);
    uint64_t ChangedKeys(FileState& fs, uint32_t pos, const std::vector<std::string>& cols);
    uint64_t ImageChangedKeys(const Cursor& c, std::string_view rec) const;
    // The stored bytes of key `key_no` of the cursor's current record, from its image.
    std::string ImageKeyColumn(const Cursor& c, int key_no) const;
    std::vector<std::string> KeyColumns(const FileState& fs, std::string_view rec,
                                        uint32_t pos) const;
    std::string KeyColumnOf(const FileState& fs, std::string_view rec, uint32_t pos,
                            size_t key) const;
    // The same into buffers kept from call to call.
    void KeyColumnsInto(const FileState& fs, std::string_view rec, uint32_t pos,
                        std::vector<std::string>* cols) const;
    void KeyColumnInto(const FileState& fs, std::string_view rec, uint32_t pos, size_t key,
                       std::string* col) const;
    // Makes f the cursor's current record; a full row's bytes move into the cursor's image.
    void SetCurrency(Cursor& c, int key_no, Found& f, bool key_only) const;
    // The caller's form of the currency's key.
    void ReturnKey(const Cursor& c, int key_no, std::string* key) const;

    const FileSpecSource* layouts_;
    SqliteDb db_;
    RecordLocks locks_;
    std::string program_;  // family of files without their own
    uint32_t generation_ = 0;
    uint32_t next_handle_ = 1;
    bool transaction_lost_ = false;  // the engine's transaction was rolled back by a failure
    bool savepoint_ = false;         // the unit savepoint is set in the transaction
    // Files created and archives registered inside the engine's transaction, and how many of
    // each there were when the savepoint was set.
    std::vector<int> created_files_;
    std::vector<int64_t> created_archives_;
    size_t savepoint_files_ = 0;
    size_t savepoint_archives_ = 0;
    uint64_t epoch_ = 1;                               // changes at every write and transaction end
    std::map<int, std::unique_ptr<FileState>> files_;  // by file number
    std::map<uint32_t, Cursor> cursors_;               // by position-block handle
    std::map<std::pair<int, int>, std::string> alt_codes_;  // (table, field) -> column
    // The row of the record call in progress and the key columns of a write: kept between
    // calls so that their buffers are reused instead of allocated for every record.
    Found found_;
    std::vector<std::string> cols_;
    Stmt read_counter_, write_counter_;
    Stmt release_, savepoint_stmt_;  // of the unit savepoint
    // What the change stamps are made of: rows written per SQL table (kept for the life of
    // the object, so that a count never goes back), the table the last row went to, the
    // undoing events and the write calls of this process, and the statement that reads the
    // data version (other connections' commits).
    std::unordered_map<std::string, uint64_t> rows_written_;
    std::string last_row_table_;
    uint64_t* last_row_count_ = nullptr;
    uint64_t undone_ = 0;
    uint64_t writes_ = 0;
    Stmt data_version_;
    int64_t version_in_transaction_ = -1;  // read in the engine's transaction; -1: not yet
    int64_t mmap_size_ = 0;                // the connection's memory-map limit
    bool pages_mapped_ = true;
};

}  // namespace ctb::recordmgr
