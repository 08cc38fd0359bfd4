// The PostgreSQL back end of DbBridge. Internal to recordmgr/: callers use
// CreatePostgresBridge (pg_server.h).
//
// The firm's database holds one schema per PartialNameDB and in it one table per record file
// ("<FAMILY>_<nnn>"):
//   pos            bigint primary key: the record's position, from the sequence
//                  "<FAMILY>_<nnn>_pos" (1 .. 4294967295, no cycle; a sequence value is never
//                  given twice, rolled back or not, so positions are never reused)
//   Sys_NumArc     text, archive files only
//   Sys_UserNumber integer, temporary files only
//   Sys_ProcessId  integer, temporary files private to each process only
//   ver            bigint: changes at every update, to detect a record changed since read
//   rec            bytea: the record bytes
//   k0, k1 ...     bytea: each key's bytes (keycodec.h, without the position suffix), with a
//                  B-tree index on (partition columns, k): unique, or on (partition columns,
//                  k, pos) when the key allows duplicates, so that (k, pos) row values are the
//                  index order
// "Sys_Files" lists the tables with their file number, key layout and partition kind.
//
// Locks are advisory locks of the connection's session, keyed (table oid << 32) + position:
// a record read with lock holds the exclusive lock, a file open holds the shared lock of
// position 0 (exclusive for an exclusive open). The server drops them when the session ends,
// killed process included. A record unlocked (or its file closed) inside the engine's
// transaction stays locked until the transaction ends: other sessions read what was written
// under the lock only once it is committed, as they do on SQLite, where no other writer can
// begin before that commit. Updates and deletes take the record's lock shared until their
// transaction ends, so a record locked elsewhere gives 84 and one being written elsewhere
// is not handed out locked before that write commits.
//
// Transactions. Every write transaction (the engine's, or one of a single write outside it)
// begins by taking the database's write lock, a transaction-level advisory lock: one writer
// at a time, as on SQLite (BEGIN IMMEDIATE). Another writer waits up to the lock timeout,
// then gets 85 before anything is written; statements never wait for another writer's rows.
// A statement that fails inside a PostgreSQL transaction ends it, so writes that may fail
// softly inside the engine's transaction avoid or fence that: inserts skip a repeated unique
// key (ON CONFLICT DO NOTHING, giving 5), updates that change a unique key run in a
// savepoint. Any other failure there (a lost connection, a full disk, a lock held by a
// session outside the programs) loses the engine's transaction, as a failed SQLite
// transaction does: the commit that follows says so (2), also when the engine retried the
// call in a new transaction meanwhile, which is then rolled back with it, so that no part of
// a write group is committed alone.
//
// Inserts sent ahead. Inside the engine's transaction an insert whose unique keys are known
// free (PgInsertRun) is answered at once, with a position from a block of the sequence, and
// sent without waiting for the server (PgDb::SendRow), as are the unit savepoints and the
// BEGIN of a single write. Every other statement runs after them and reads their answers with
// its own, in the same round trip, so reads see those records. The first failure among them
// (which can only come from a lost connection, a full disk or a writer outside the programs)
// loses the transaction as above: the next statement fails with its cause, and the commit
// fails.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "recordmgr/dbbridge.h"
#include "recordmgr/pg_db.h"
#include "recordmgr/pg_server.h"

namespace ctb::recordmgr {

inline bool PartByArchive(const FileSpec& s) {
    return s.partition == Partition::kArchive || s.partition == Partition::kArchiveAndUser;
}
inline bool PartByUser(const FileSpec& s) {
    return s.partition == Partition::kUser || s.partition == Partition::kArchiveAndUser;
}
inline bool PartByProcess(const FileSpec& s) {
    return PartByUser(s) && s.per_process;
}

// What an insert inside the engine's transaction knows without asking the server: the keys of
// each unique key that hold no record (PgKeyRoom), learnt by the last insert that asked, and
// positions taken from the file's sequence in blocks. Only this process writes while its
// transaction holds the database's write lock, so an insert whose unique keys all fall in
// their rooms cannot meet a repeated key: it is sent without waiting for its answer
// (PgDb::Send), and the room shrinks to the keys above it. The rooms hold while nothing but
// such inserts wrote (PgBridge::room_serial_); the positions hold until the transaction ends,
// so that positions grow in the order records were inserted, across processes too. The
// positions left at its commit go back to the sequence (PgBridge::GiveBackPositions); those
// of a transaction rolled back stay unused.
struct PgKeyRoom {
    std::string above;  // the keys strictly above this one...
    std::string below;  // ...and strictly below this one, unless `open`, hold no record
    bool open = false;
};
struct PgInsertRun {
    uint64_t room_serial = 0;  // the rooms hold while this is PgBridge::room_serial_
    std::string num_arc;       // the partition they were learnt on
    int16_t user = 0;
    int32_t pid = 0;
    std::vector<PgKeyRoom> rooms;  // per key; unused for keys with duplicates
    uint64_t block_serial = 0;     // `positions` hold while this is PgBridge::transaction_serial_
    std::vector<uint32_t> positions;  // not handed out yet, the next last
    int32_t block_rows = 0;           // positions the next block asks for
};

struct PgFile {
    FileSpec layout;
    std::string name;   // "BIL_023"
    std::string table;  // schema-qualified and quoted
    uint32_t oid = 0;   // the table's oid: the high half of its lock keys
    std::vector<bool> dup;
    std::string insert, update, erase;  // prepared statement names
    // Inserts that learn the rooms ('l') and that are sent ahead with a position of a block
    // ('a'); a block of positions ('b').
    std::string insert_learn, block;
    PgRowStatements insert_ahead;  // as 'a', kRowsPerStatement[i] rows each
    PgInsertRun run;
    std::vector<std::string> seeks;  // [key][seek][key only]
    int open_count = 0;
    bool exclusive = false;
    bool opened = false;
};

// One row found by a search.
struct PgFound {
    uint32_t pos = 0;
    int64_t ver = -1;
    std::string key_col;
    std::string rec;
};

struct PgCursor {
    PgFile* file = nullptr;
    std::string num_arc;  // partition values captured at open
    int16_t user = 0;
    int32_t pid = 0;
    int16_t mode = 0;
    int key_no = -1;       // key the currency was reached by; -1 none
    std::string key_col;   // that key's stored bytes of the current (or deleted) record
    uint32_t key_pos = 0;  // position of the current (or deleted) record, for GetNext
    uint32_t pos = 0;      // current record; 0 none (or deleted)
    int64_t ver = -1;      // version read; -1 when no record image was read
    std::string image;     // the record image of version `ver`
    // Reads served without a statement inside the engine's transaction, while this process
    // has written nothing since (epoch, PgBridge::epoch_). A GetNext/GetPrevious reads ahead a
    // block of the rows that follow the current one with one statement (`ahead`, the next
    // row last) and serves the calls that follow from it; any other call on the block gives
    // it up. A GetDirect of the current record is served from `image`. While the transaction
    // holds the database's write lock no other program can commit, so what is served is what
    // a new search would find.
    uint64_t image_epoch = 0;
    std::vector<PgFound> ahead;
    int ahead_key = -1;
    bool ahead_forward = true;
    bool ahead_active = false;
    bool ahead_end = false;  // the rows after the block's last: none
    uint64_t ahead_epoch = 0;
    int32_t ahead_rows = 0;  // rows the next block asks for
};

enum PgSeek {
    kPgEq,
    kPgGe,
    kPgGt,
    kPgLe,
    kPgLt,
    kPgFirst,
    kPgLast,
    kPgDirect,
    kPgNext,
    kPgPrev,
    kPgNextBlock,  // as kPgNext and kPgPrev, $6 rows
    kPgPrevBlock,
    kPgSeekCount
};

class PgBridge : public DbBridge, private SqlSchema {
  public:
    PgBridge(const FileSpecSource* layouts, PgServer server)
        : layouts_(layouts), server_(std::move(server)) {}
    ~PgBridge() override;

    int16_t SetTransaction(bool on) override;
    int16_t CommitTransaction() override;
    int16_t RollbackTransaction() override;
    int16_t SetSavepoint() override;
    int16_t RollbackToSavepoint() override;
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

    // pg_sql.cc: SQL statements.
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
    // pg_bridge.cc: connection, files, transactions, locks.
    int16_t Fail(int16_t status, std::string text);
    // The status of a failed result, with TextERRORSQL; notes a lost engine transaction.
    int16_t PgFail(const PgResult& r, std::string_view what);
    void NoteLostTransaction();
    // A statement that could not be prepared: TextERRORSQL and prepare_status_ say why (a
    // lock timeout 85); inside a transaction the failure has ended it.
    void PrepareFailed();
    // Forgets the files created by the current transaction from the given count on (their
    // creation was rolled back): their blocks are closed.
    void ForgetCreated(size_t files_from);
    void EndOfTransaction();
    // Runs a statement without values; 0 or the failure.
    int16_t Run(const std::string& sql, std::string_view what);
    int16_t RunParams(const std::string& sql, const PgParams& p, std::string_view what,
                      PgResult* out = nullptr);
    std::string Qualified(const std::string& name) const;
    std::string TableNameOf(const FileSpec& layout) const;
    int16_t FindSpec(int file_number, FileSpec* layout);
    int16_t AttachFile(int file_number, PgFile** out, bool* never_created = nullptr);
    int16_t CreateTable(const FileSpec& layout, const std::string& name);
    int16_t TakeOpenLock(PgFile& fs, bool exclusive);
    void ReleaseOpenLock(PgFile& fs);
    // Writes of more than one statement run in the engine's transaction or in one of their own.
    int16_t BeginWrite(bool* own);
    // BEGIN, then the database's write lock (kBeginWrite in pg_bridge.cc); rolled back on
    // failure (85 when another writer holds the lock past the lock timeout).
    int16_t BeginWriteTransaction();
    // The same sent ahead, for a single write whose statement follows at once in the same
    // round trip: a write lock not granted makes that statement fail (85).
    int16_t BeginWriteAhead();
    int16_t EndWrite(bool own, int16_t status);
    // The user's records of a temporary table; with `pid` non-zero only that process's.
    int16_t DeleteUserRecords(const std::string& name, int32_t pid);
    int32_t ProcessId() const;
    static int64_t LockKey(uint32_t oid, uint32_t pos) {
        return static_cast<int64_t>((static_cast<uint64_t>(oid) << 32) | pos);
    }
    // Record locks of this session: 0, 84 when another session holds it, or a failure.
    int16_t LockRecord(int64_t lock_key, uint32_t owner);
    // Inside the engine's transaction the lock is kept until the transaction ends.
    void UnlockRecord(int64_t lock_key);
    void ReleaseRecordLock(int64_t lock_key);
    void ReleaseUnlockedAtEnd();
    void UnlockOwner(uint32_t owner);
    int16_t Close(uint32_t handle);

    // pg_sql.cc: the schema statements see, the record functions, and execution.
    bool DescribeTable(int table, SqlTableInfo* info, std::string* error) const override;
    bool FindField(int table, int field, SqlFieldSpec* layout) const override;
    int FieldOfCode(int table, std::string_view code) const override;
    // Creates the functions statements use to read fields, unless the schema has them.
    int16_t EnsureRecordFunctions();
    bool SqlError(std::string text);
    // The statement's text in PostgreSQL's form with its values; false (SQLHelper_LastError)
    // when `sql` is not the statement's own text.
    bool PrepareStatement(std::string_view sql, const SqlStatement& statement, std::string* text,
                          std::vector<Oid>* types, PgParams* params);
    bool RunStatement(const std::string& text, const std::vector<Oid>& types,
                      const PgParams& params, int result_format, PgResult* out);
    // PrepareStatement then RunStatement, rows in text form.
    bool QueryStatement(std::string_view sql, const SqlStatement& statement, PgResult* out);
    PgFile* MainFile(const SqlStatement& statement);
    // Takes the rows' locks for the statement's transaction: 84 when another holds one.
    int16_t LockRows(const PgFile& fs, const std::string& from_where, const std::vector<Oid>& types,
                     const PgParams& params, std::vector<uint32_t>* positions);
    int16_t UpdateRows(PgFile& fs, const SqlStatement& statement, const PgResult& rows);
    int16_t EndStatementWrite(bool own, int16_t status);

    // pg_records.cc: the record calls.
    const std::string* SeekStmt(PgFile& fs, int key, PgSeek seek, bool key_only);
    const std::string* WriteStmt(PgFile& fs, char kind);  // 'i', 'u', 'd', 'l', 'b'
    const PgRowStatements* AheadStmts(PgFile& fs);
    int16_t RunSeek(const PgCursor& c, int key, PgSeek seek, bool key_only, std::string_view k,
                    uint32_t pos, PgFound* f);
    // The next row of a walk inside the engine's transaction (PgCursor::ahead).
    int16_t StepWalk(PgCursor& c, int key, bool forward, PgFound* f);
    static void EndWalk(PgCursor& c);
    // Something of this process wrote, or the transaction ended: rows read before are not
    // served any more.
    void Wrote() { ++epoch_; }
    int16_t ReadDirect(uint32_t handle, PgCursor& c, bool lock, std::string& data,
                       int32_t& data_len, std::string& key, int16_t key_no);
    int16_t Deliver(PgCursor& c, int key_no, PgFound& f, bool key_only, std::string& data,
                    int32_t& data_len, std::string& key);
    int16_t Read(uint32_t handle, PgCursor& c, int16_t op, std::string& data, int32_t& data_len,
                 std::string& key, int16_t key_len, int16_t key_no);
    int16_t LockFound(uint32_t handle, PgCursor& c, int key, PgFound* f);
    int16_t Insert(PgCursor& c, std::string& data, int32_t& data_len, std::string& key,
                   int16_t key_no);
    int16_t InsertExt(PgCursor& c, std::string& data, int32_t& data_len, std::string& key,
                      int16_t key_no);
    // The values of an insert; `pos` > 0 adds the position, 0 adds a null one.
    PgParams InsertParams(const PgCursor& c, std::string_view rec,
                          const std::vector<std::string>& cols, int64_t pos = -1) const;
    // Inserts and waits for the answer: a repeated unique key gives 5. Inside the engine's
    // transaction it learns the rooms of the file's unique keys around the record's keys.
    int16_t InsertOne(PgCursor& c, std::string_view rec, const std::vector<std::string>& cols,
                      uint32_t* pos);
    // True when an insert of a record with these keys can be sent ahead (PgInsertRun).
    bool FitsRooms(const PgCursor& c, const std::vector<std::string>& cols) const;
    void LearnRooms(const PgCursor& c, const std::vector<std::string>& cols, const PgResult& r);
    // The next position of the file's block, taking a new block when it is empty; false with
    // *status 0 when the file has no positions left.
    bool TakePosition(PgFile& fs, uint32_t* pos, int16_t* status);
    // Before the commit: the positions of the blocks not handed out go back to the sequences,
    // so that the next ones follow the last one handed out, as on the embedded database.
    void GiveBackPositions();
    // Sends the insert ahead (FitsRooms) with a position of the block.
    int16_t InsertAhead(PgCursor& c, std::string_view rec, const std::vector<std::string>& cols,
                        uint32_t pos);
    // Reads the answers of the inserts sent ahead: the first failure among them loses the
    // engine's transaction, which its commit then reports; that failure's status (never 5: the
    // repeated key was not this call's).
    int16_t Settle();
    // Writes other than inserts sent ahead or waited for make the rooms unknown.
    void ForgetRooms() { ++room_serial_; }
    // Inserts `recs` in one round trip: each written record's position goes to *out, counted
    // in *done, the last one written to *last. Stops at the first record that fails (the
    // records after it, written meanwhile, are removed again).
    int16_t InsertBatch(PgCursor& c, std::span<const std::string_view> recs, int key_no,
                        size_t* done, std::string* out, PgFound* last);
    int16_t Update(PgCursor& c, std::string& data, int32_t& data_len, std::string& key,
                   int16_t key_no);
    int16_t Delete(PgCursor& c);
    int16_t Unlock(uint32_t handle, PgCursor& c, const std::string& data, int32_t data_len,
                   int16_t key_no);
    std::vector<std::string> KeyColumns(const PgFile& fs, std::string_view rec) const;
    void SetCurrency(PgCursor& c, int key_no, const PgFound& f, bool key_only) const;

    const FileSpecSource* layouts_;
    PgServer server_;
    PgDb db_;
    std::string schema_;   // quoted
    std::string program_;  // family of files without their own
    uint32_t generation_ = 0;
    uint64_t epoch_ = 1;               // see PgCursor::image_epoch
    uint64_t room_serial_ = 1;         // see PgInsertRun
    uint64_t transaction_serial_ = 1;  // changes when a transaction begins or ends
    std::string lost_reason_;          // why the transaction was lost (transaction_lost_)
    uint32_t next_handle_ = 1;
    bool transaction_lost_ = false;
    int16_t prepare_status_ = Status::kIoError;
    bool savepoint_ = false;  // the unit savepoint is set in the transaction
    // Files created inside the engine's transaction, and how many there were at the savepoint.
    std::vector<int> created_files_;
    size_t savepoint_files_ = 0;
    std::map<int, std::unique_ptr<PgFile>> files_;  // by file number
    std::map<uint32_t, PgCursor> cursors_;          // by position-block handle
    std::map<int64_t, uint32_t> locks_;             // record locks held: key -> owner handle
    std::set<int64_t> unlock_at_end_;  // released by the program, held to the transaction's end
    std::map<std::pair<int, int>, std::string> alt_codes_;
};

}  // namespace ctb::recordmgr
