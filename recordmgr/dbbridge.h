// The record manager: a Btrieve-style call interface over an SQL database (`DbBridge`).
//
// The file engine is its only caller. It opens a record file with MyBtrCall_OpenExt, which
// fills a 128-byte position block; every later record call on that file passes the same
// block back, and the block carries the call's currency (the current record and the key it
// was reached by). Each call returns a 16-bit status in Btrieve numbering (see Status below).
//
// Calling conventions shared by every record call (op, pos_block, data, data_len, key,
// key_len, key_no):
//   - op: the operation code; +50 asks for the key only, +400 for a record lock.
//   - pos_block: the block filled by OpenExt; its last 4 bytes always hold the position of
//     the last record reached (little-endian 32-bit), and ReadPositionBlock decodes the
//     archive number and user number the file was opened on.
//   - data / data_len: writes send the first data_len bytes of `data` (InsertExt: its batch
//     layout). Reads take data_len as the room the caller gives and return the record in
//     `data` with data_len set to its length; a record longer than the room gives 22 with
//     the first data_len bytes. GetDirect sends the 4-byte position in the first bytes.
//     Key-only reads set data_len 0 and leave `data` alone.
//   - key / key_len: searches read the first key_len bytes of `key` (zero-padded to the
//     key's length when shorter); on a successful read or write `key` receives the record's
//     key value for key_no, case-insensitive segments upper-cased.
//   - A call that fails (any status but 0 and 22) leaves data, data_len and key as given.
//   - key_no: 0-based index of the key in the file's key list (the engine passes its 1-based
//     key number minus one; Insert and InsertExt are given 0; Unlock takes -1 and -2).
//
// Currency. GetNext/GetPrevious continue from the block's current record on the key it was
// reached by, even when that record has since been deleted (through this block or any other
// process); a different key number gives 7. GetDirect re-establishes currency on key_no.
// After 9 (no further record) the currency stays on the last record reached; after 4 (no
// equal key) it is left unchanged. Key-only reads establish a position for GetNext and
// GetPosition but no record image: Update and Delete after them give 8.
//
// Concurrency. Any number of processes may use the same database. Records read with +400
// stay locked until Unlock (27), the block's Close, or the end of the holding process; other
// processes' +400 reads, updates and deletes of them get 84. An update or delete of a record
// changed or deleted by someone else since this block read it gives 80. Writes outside a
// transaction are each their own transaction; the engine groups writes with SetTransaction /
// CommitTransaction / RollbackTransaction into short transactions (a fraction of a second
// each: other processes' writes wait for them). A write that cannot get the database within
// the busy timeout (5 s) gives 85 (the engine retries).
//
// Reads see every commit made before the call, by any process; nothing read is kept between
// calls. Outside a transaction each read is a read transaction of its own. Inside the
// engine's transaction, which holds the write lock so that nobody else can commit, reads skip
// that per-call locking and a GetNext/GetPrevious run steps through the index without new
// searches, several times faster: the engine should group runs of calls, reads included, in
// its short transactions, and commit before anything that waits (a question to the user).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recordmgr/sql_statement.h"

namespace ctb::recordmgr {

// Statuses the record manager gives.
namespace Status {
inline constexpr int16_t kOk = 0;
inline constexpr int16_t kInvalidOperation = 1;  // op not served by the method called
inline constexpr int16_t kIoError = 2;           // SQL failure; TextERRORSQL tells which
inline constexpr int16_t kFileNotOpen = 3;       // position block not (or no longer) open
inline constexpr int16_t kKeyNotFound = 4;
inline constexpr int16_t kDuplicateKey = 5;  // unique key already present
inline constexpr int16_t kInvalidKeyNumber = 6;
inline constexpr int16_t kDifferentKeyNumber = 7;  // GetNext/GetPrevious on another key
inline constexpr int16_t kInvalidPositioning = 8;  // no current record for the operation
inline constexpr int16_t kEndOfFile = 9;
inline constexpr int16_t kFileNotFound = 12;        // no definition, or never created
inline constexpr int16_t kDiskFull = 18;            // also: positions of the file exhausted
inline constexpr int16_t kInactive = 20;            // Initialize not (successfully) called
inline constexpr int16_t kBufferTooShort = 22;      // record longer than the room given
inline constexpr int16_t kInvalidKeyPosition = 27;  // a definition with a bad segment
inline constexpr int16_t kInvalidKeyLength = 29;
inline constexpr int16_t kInvalidRecordAddress = 43;  // GetDirect on a missing position
inline constexpr int16_t kAccessDenied = 46;          // write through a read-only open
inline constexpr int16_t kFileExists = 59;
inline constexpr int16_t kConflict = 80;
inline constexpr int16_t kLockError = 81;
inline constexpr int16_t kRecordInUse = 84;
inline constexpr int16_t kFileInUse = 85;
inline constexpr int16_t kIncompatibleMode = 88;  // exclusive open refused
}  // namespace Status

// Operation codes (base codes; add kKeyOnly or kLock).
namespace Op {
inline constexpr int16_t kClose = 1;
inline constexpr int16_t kInsert = 2;
inline constexpr int16_t kUpdate = 3;
inline constexpr int16_t kDelete = 4;
inline constexpr int16_t kGetEqual = 5;
inline constexpr int16_t kGetNext = 6;
inline constexpr int16_t kGetPrevious = 7;
inline constexpr int16_t kGetGreater = 8;
inline constexpr int16_t kGetGreaterOrEqual = 9;
inline constexpr int16_t kGetLessThan = 10;
inline constexpr int16_t kGetLessOrEqual = 11;
inline constexpr int16_t kGetFirst = 12;
inline constexpr int16_t kGetLast = 13;
inline constexpr int16_t kCreate = 14;  // the engine's name for CreateExt in its messages
inline constexpr int16_t kGetPosition = 22;
inline constexpr int16_t kGetDirect = 23;
inline constexpr int16_t kUnlock = 27;
inline constexpr int16_t kInsertExt = 40;
inline constexpr int16_t kKeyOnly = 50;
inline constexpr int16_t kLock = 400;
}  // namespace Op

// Open modes of OpenExt.
namespace OpenMode {
inline constexpr int16_t kNormal = 0;
inline constexpr int16_t kReadOnly = -2;
inline constexpr int16_t kExclusive = -4;  // no other open of the file, in any process
}  // namespace OpenMode

inline constexpr size_t kPositionBlockSize = 128;

// The physical description of a record file, given by the caller's catalogue.
//
// Segment ATTR bits: 1 duplicates allowed, 0x20 case-insensitive (compared and stored
// upper-cased with the Windows-1252 table); other bits are not used here. Segment TYPE: 0 and
// 99 text, 1 signed little-endian integer (length 1, 2, 4 or 8), 2 IEEE float (4 or 8),
// 14 unsigned little-endian binary (1 to 8); any other type is compared as bytes.
struct SegmentSpec {
    int pos = 1;  // 1-based offset of the segment in the record
    int len = 1;  // bytes
    int attr = 0;
    int type = 0;
};

struct KeySpec {
    std::vector<SegmentSpec> segments;  // in order; the key value is their concatenation
    bool duplicates = false;            // also true when any segment has ATTR bit 1
};

// Which partition columns a file's records carry: archive files keep the records of every
// archive number in one table (Sys_NumArc), temporary files those of every user
// (Sys_UserNumber).
enum class Partition : uint8_t { kNone, kArchive, kUser, kArchiveAndUser };

struct FileSpec {
    int file_number = 0;
    std::string family;     // definition family ("BIL", "TCO"); empty: the program's own
    int record_length = 0;  // RECLEN, the longest record of the file
    Partition partition = Partition::kNone;
    // A temporary file private to each process (the file engine gives such files a name
    // with the process id; files named "MULTI_..." are shared by the user's processes): its
    // records also carry Sys_ProcessId. Only with a user partition.
    bool per_process = false;
    std::vector<KeySpec> keys;  // key_no 0 is key 1 of the catalogue
};

// Where the bridge finds a file's description; the file engine implements it from the
// catalogue. Called on CreateExt and OpenExt only; the result is kept while the file is open.
class FileSpecSource {
  public:
    virtual ~FileSpecSource() = default;
    // False when the file number has no definition.
    virtual bool FindFileSpec(int file_number, FileSpec* layout) const = 0;
};

// What a position block says about its file, for the SQL statement builder.
struct PositionBlockInfo {
    bool open = false;  // false: not a block filled by OpenExt
    int file_number = 0;
    std::string sys_num_arc;  // the archive number the file was opened on (trimmed)
    int16_t sys_user_number = 0;
    uint32_t position = 0;  // last record reached, 0 when none
};
PositionBlockInfo ReadPositionBlock(std::string_view pos_block);

// What a caller that keeps records it read between calls compares to know whether reading
// them again would give the same: the records of a file are unchanged between two stamps of
// it when `others`, `file_rows` and `undone` are equal. `writes` also tells whether this
// process tried any write at all in between.
struct ChangeStamp {
    uint64_t others = 0;     // commits of other connections to the database seen so far
    uint64_t file_rows = 0;  // rows of the file this process inserted, updated or deleted
    uint64_t undone = 0;     // rollbacks, lost transactions and reopenings of the database
    uint64_t writes = 0;     // write calls of this process, to any file, failed ones too
    bool SameRecords(const ChangeStamp& o) const {
        return others == o.others && file_rows == o.file_rows && undone == o.undone;
    }
    bool operator==(const ChangeStamp&) const = default;
};

class DbBridge {
  public:
    virtual ~DbBridge() = default;

    // Properties. Sys_NumArc, Sys_UserNumber and Sys_ProcessId (0: this process's id) are
    // captured by each OpenExt: a file keeps working on the archive and user it was opened on
    // until it is closed.
    const std::string& PartialNameDB() const { return partial_name_db_; }
    void SetPartialNameDB(std::string v) { partial_name_db_ = std::move(v); }
    const std::string& Sys_NumArc() const { return sys_num_arc_; }
    void SetSys_NumArc(std::string v) { sys_num_arc_ = std::move(v); }
    int16_t Sys_UserNumber() const { return sys_user_number_; }
    void SetSys_UserNumber(int16_t v) { sys_user_number_ = v; }
    int32_t Sys_ProcessId() const { return sys_process_id_; }
    void SetSys_ProcessId(int32_t v) { sys_process_id_ = v; }
    const std::string& PathProgramma() const { return path_programma_; }
    void SetPathProgramma(std::string v) { path_programma_ = std::move(v); }
    const std::string& Sys_ExternalProcedure() const { return sys_external_procedure_; }
    void SetSys_ExternalProcedure(std::string v) { sys_external_procedure_ = std::move(v); }
    int16_t ILIN() const { return ilin_; }  // the table of the next record call
    void SetILIN(int16_t v) { ilin_ = v; }
    // The SQL error text of the last failed call; empty after a call that succeeded.
    const std::string& TextERRORSQL() const { return text_error_sql_; }

    // Transaction: true while the engine's write transaction is open. Setting it true begins
    // one (BEGIN IMMEDIATE: 0, or 85 when the database stays busy); setting it false commits.
    bool Transaction() const { return transaction_; }
    virtual int16_t SetTransaction(bool on) = 0;
    virtual int16_t CommitTransaction() = 0;
    virtual int16_t RollbackTransaction() = 0;
    // One savepoint inside the engine's transaction, for units of work that must be written
    // whole or not at all while the transaction goes on around them. SetSavepoint marks the
    // current point (moving the mark when one is set); RollbackToSavepoint undoes every write
    // made after it (record locks taken stay; files created or archives registered after it
    // are forgotten, and their open blocks answer 3); the mark goes at the end of the
    // transaction. 0; 20 outside a transaction; 1 from a back end without savepoints (the
    // engine then commits at the start of each unit instead).
    virtual int16_t SetSavepoint() { return Status::kInvalidOperation; }
    virtual int16_t RollbackToSavepoint() { return Status::kInvalidOperation; }
    // What a GetDirect (no lock) of position `pos` by key `key_no` would answer, known
    // without a search: true when the block's current record is at `pos`, was reached by that
    // key and read inside the engine's write transaction with no write of this process since
    // (nobody else can write meanwhile), and is at most `max_len` bytes. *key gets its key as
    // the GetDirect returns it and *len its length; nothing else changes, as with that
    // GetDirect. False when the call itself is needed.
    virtual bool CurrentRecordKey(const std::string& /*pos_block*/, uint32_t /*pos*/,
                                  int16_t /*key_no*/, int32_t /*max_len*/, std::string* /*key*/,
                                  int32_t* /*len*/) {
        return false;
    }

    // The change stamp of a file (ChangeStamp), taken before the reads it is to vouch for.
    // False when the back end cannot tell (the file not open in this process, a database
    // that keeps no data version): the caller then reads again.
    virtual bool FileChangeStamp(int /*file_number*/, ChangeStamp* /*stamp*/) { return false; }

    // Opens (creating when missing) the firm's database "<PartialNameDB>.sqlite" in the DB
    // folder of the installation root `root` (Windows form, "C:\STUDIO"). `program` is the
    // family of files without their own (FileSpec::family empty), `family` the second family
    // the program loads; both name tables. 0, or 20 with TextERRORSQL telling why.
    virtual int16_t Initialize(std::string_view root, std::string_view program,
                               std::string_view family) = 0;

    // Record calls. Each method serves the codes named beside it and gives 1 for any other.
    int16_t MyBtrCall_Close(int16_t op, std::string& pos_block, std::string& data,
                            int32_t& data_len, std::string& key, int16_t key_len, int16_t key_no);
    int16_t MyBtrCall_Insert(int16_t op, std::string& pos_block, std::string& data,
                             int32_t& data_len, std::string& key, int16_t key_len, int16_t key_no);
    int16_t MyBtrCall_Update(int16_t op, std::string& pos_block, std::string& data,
                             int32_t& data_len, std::string& key, int16_t key_len, int16_t key_no);
    int16_t MyBtrCall_Delete(int16_t op, std::string& pos_block, std::string& data,
                             int32_t& data_len, std::string& key, int16_t key_len, int16_t key_no);
    // 5, 55, 405
    int16_t MyBtrCall_GetEqual(int16_t op, std::string& pos_block, std::string& data,
                               int32_t& data_len, std::string& key, int16_t key_len,
                               int16_t key_no);
    // 6, 56, 406
    int16_t MyBtrCall_GetNext(int16_t op, std::string& pos_block, std::string& data,
                              int32_t& data_len, std::string& key, int16_t key_len, int16_t key_no);
    // 7, 57, 407
    int16_t MyBtrCall_GetPrevious(int16_t op, std::string& pos_block, std::string& data,
                                  int32_t& data_len, std::string& key, int16_t key_len,
                                  int16_t key_no);
    // 8, 58, 408
    int16_t MyBtrCall_GetGreater(int16_t op, std::string& pos_block, std::string& data,
                                 int32_t& data_len, std::string& key, int16_t key_len,
                                 int16_t key_no);
    // 9, 50 and 59 (key only), 409
    int16_t MyBtrCall_GetGreaterOrEqual(int16_t op, std::string& pos_block, std::string& data,
                                        int32_t& data_len, std::string& key, int16_t key_len,
                                        int16_t key_no);
    // 10, 60, 410
    int16_t MyBtrCall_GetLessThan(int16_t op, std::string& pos_block, std::string& data,
                                  int32_t& data_len, std::string& key, int16_t key_len,
                                  int16_t key_no);
    // 11, 61, 411
    int16_t MyBtrCall_GetLessOrEqual(int16_t op, std::string& pos_block, std::string& data,
                                     int32_t& data_len, std::string& key, int16_t key_len,
                                     int16_t key_no);
    // 12, 62, 412
    int16_t MyBtrCall_GetFirst(int16_t op, std::string& pos_block, std::string& data,
                               int32_t& data_len, std::string& key, int16_t key_len,
                               int16_t key_no);
    // 13, 63, 413
    int16_t MyBtrCall_GetLast(int16_t op, std::string& pos_block, std::string& data,
                              int32_t& data_len, std::string& key, int16_t key_len, int16_t key_no);
    // 22: the current record's 4-byte position in data (data_len 4).
    int16_t MyBtrCall_GetPosition(int16_t op, std::string& pos_block, std::string& data,
                                  int32_t& data_len, std::string& key, int16_t key_len,
                                  int16_t key_no);
    // 23, 423
    int16_t MyBtrCall_GetDirect(int16_t op, std::string& pos_block, std::string& data,
                                int32_t& data_len, std::string& key, int16_t key_len,
                                int16_t key_no);
    // 27. key_no -2: every lock taken through this block; -1: the record whose position is in
    // the first 4 bytes of data; 0 and up: the current record. Releasing a lock not held is 0.
    int16_t MyBtrCall_Unlock(int16_t op, std::string& pos_block, std::string& data,
                             int32_t& data_len, std::string& key, int16_t key_len, int16_t key_no);
    // 40. data: 2-byte record count, then per record a 2-byte length and its bytes. Records
    // are inserted in order until one fails; the status is that record's. On return data
    // holds the 2-byte count of records inserted followed by their 4-byte positions, and the
    // currency is on the last one inserted.
    int16_t MyBtrCall_InsertExt(int16_t op, std::string& pos_block, std::string& data,
                                int32_t& data_len, std::string& key, int16_t key_len,
                                int16_t key_no);

    // Opens a file created before: fills pos_block (resized to 128 bytes) and captures the
    // current Sys_NumArc and Sys_UserNumber in it (a read-only open of an archive number the
    // database has never seen registers nothing and finds no record). 12 when the file has no
    // definition or was never created; 88 when mode is exclusive and the file is open anywhere
    // else, or when another has it open exclusively; 46 on writes through a read-only open.
    virtual int16_t MyBtrCall_OpenExt(int16_t file_number, int16_t mode,
                                      std::string& pos_block) = 0;
    // Creates a file's table. flag -1: an existing file answers 59 and is left as it is;
    // any other flag empties the records of the current partition (archive/user) instead.
    // `buffer` is not used. 27/29 for a definition whose segments do not fit.
    virtual int16_t MyBtrCall_CreateExt(int16_t file_number, int16_t flag, std::string& buffer) = 0;

    // Closes every open block (dropping their locks), rolls back a transaction left open,
    // and closes the database. The object may be initialized again afterwards.
    virtual void Dispose() = 0;
    // Forgets the prepared statements (they are prepared again on use). No record is ever
    // kept between calls, so there is nothing else to clear.
    virtual void ClearCache() = 0;
    // Deletes the records of the current Sys_UserNumber from temporary files (Partition::kUser
    // or kArchiveAndUser; of per-process files, only this process's records): with all_files
    // false, from those opened through this object; with true, from every temporary file in
    // the database.
    virtual int16_t DeleteFromTabTmp(bool all_files) = 0;
    // Deletes every record of the current Sys_UserNumber in one temporary file, whichever
    // process wrote it (the leftovers of processes that ended without cleaning up too).
    virtual int16_t KillAllTmp(int16_t file_number) = 0;
    // Takes the alternative field codes file (`name` "TABTRAK"): an XML document whose root
    // element is `name` and whose <CAMPO TAB="nnn" NUM="nnn" COD="column"/> children give a
    // column name for a table's field. The file must exist and parse; an empty root is
    // valid. 0, or 12 (no file) / 2 (not that document) with TextERRORSQL.
    virtual int16_t LoadCodCampiAlternativo(std::string_view file_path, std::string_view name) = 0;
    // The alternative column name of a table's field, empty when none was loaded.
    virtual std::string CodCampoAlternativo(int16_t table, int16_t field) const = 0;

    // The SQL table that holds a file's records ("BIL_023"); empty when it has no definition.
    virtual std::string SqlTableName(int file_number) const = 0;

    // SQL statements over the record files (sql_statement.h). The statement object needs the
    // tables and fields of the definitions: the file engine gives them once (not owned; must
    // outlive the bridge's statements). A back end without SQL statements answers every call
    // with an error in SQLHelper_LastError.
    void SetSqlDefinitions(const SqlDefinitionSource* definitions) {
        sql_definitions_ = definitions;
    }
    const SqlDefinitionSource* SqlDefinitions() const { return sql_definitions_; }
    // "Tnnn" for a table the definitions know; empty otherwise.
    virtual std::string GetTabCompleteName(int16_t table);
    // A statement over `table` (columns: null for every column; must outlive the statement);
    // never null: a statement that cannot be built carries its error.
    virtual std::unique_ptr<SqlStatement> SQLHelper_GetObject(int16_t table, bool distinct,
                                                              int32_t top,
                                                              const SqlSelectColumns* columns);
    virtual std::unique_ptr<SqlSelectColumns> SQLHelperSelectColumns_GetObject();
    // The archive number and history key a position block's file works on. False (with the
    // error) when the block is not an open one. This record manager keeps no history: the
    // history key is empty, as the column Sys_Storico reads.
    bool SQLHelper_GetPosBlk(std::string_view pos_block, int16_t table, std::string* num_arc,
                             std::string* storico);
    // Execution. `sql` must be the text the statement object produced last (Text()); any
    // other text is refused, so only statements whose values are bound ever run. Each call
    // clears SQLHelper_LastError and sets it on failure.
    // The count, or -1.
    virtual int64_t SQLHelper_GetCountResult(int16_t table, std::string_view sql,
                                             SqlStatement& statement);
    // Deletes the rows of a Delete statement, all or none: false when a row is locked by
    // another process (84) or the database fails.
    virtual bool SQLHelper_Delete(int16_t table, std::string_view sql, SqlStatement& statement);
    virtual std::optional<SqlRows> SQLHelper_GetQueryRecorset(int16_t table, std::string_view sql,
                                                              SqlStatement& statement);
    // Applies the update columns of an Update statement's column list to every row it
    // selects, keys included, all or none. A status: 0, 84 (a row locked elsewhere), 5 (a
    // unique key would repeat), 2 with SQLHelper_LastError.
    virtual int16_t ExecuteUpdateQuery(SqlStatement& statement);
    const std::string& SQLHelper_LastError() const { return sql_last_error_; }

  protected:
    // The one entry the named methods forward to, with the code already checked.
    virtual int16_t RecordCall(int16_t op, std::string& pos_block, std::string& data,
                               int32_t& data_len, std::string& key, int16_t key_len,
                               int16_t key_no) = 0;

    std::string partial_name_db_;
    std::string sys_num_arc_;
    int16_t sys_user_number_ = 0;
    int32_t sys_process_id_ = 0;
    std::string path_programma_;
    std::string sys_external_procedure_;
    int16_t ilin_ = 0;
    std::string text_error_sql_;
    bool transaction_ = false;
    const SqlDefinitionSource* sql_definitions_ = nullptr;
    std::string sql_last_error_;
};

// The SQLite back end. `layouts` must outlive the bridge.
std::unique_ptr<DbBridge> CreateSqliteBridge(const FileSpecSource* layouts);

// Calls the method that serves `op` (the table of operation codes): 1 Close, 2 Insert,
// 3 Update, 4 Delete, 5/55/405 GetEqual, 6/56 GetNext, 7/57 GetPrevious, 8/58 GetGreater,
// 9/50/59/409 GetGreaterOrEqual, 10/60 GetLessThan, 11/61 GetLessOrEqual, 12/62 GetFirst,
// 13/63 GetLast, 22 GetPosition, 23/423 GetDirect, 27 Unlock, 40 InsertExt. The other lock
// variants (406 ... 413) go to their read as well. Any other code makes no call and gives 0,
// except 36 and 86 (the extended get), which this record manager does not serve: 1.
int16_t CallByCode(DbBridge& bridge, int16_t op, std::string& pos_block, std::string& data,
                   int32_t& data_len, std::string& key, int16_t key_no);

}  // namespace ctb::recordmgr
