// The record calls of the PostgreSQL back end: searches, reads with lock, writes, unlock.
#include <algorithm>

#include "recordmgr/byte_images.h"
#include "recordmgr/keycodec.h"
#include "recordmgr/pg_bridge.h"
#include "recordmgr/posblock.h"
#include "recordmgr/sqlite_db.h"

namespace ctb::recordmgr {
namespace {

// InsertParamCount and the row numbering in InsertSql depend on the record, archive, user and
// process taking $1 to $4.
constexpr int kFirstKeyParam = 5;  // $5, $6 ...: the key columns of inserts and updates
// Rows a walk reads ahead: the first block is small, since many walks stop after a few
// records; each next one doubles, up to the largest.
constexpr int32_t kFirstBlockRows = 8;
// Starting at 8 and doubling, walk blocks run 8, 16, 32, 64, 128, then 256 each time after that.
constexpr int32_t kMaxBlockRows = 256;
// Records of an extended insert sent at once: few enough that the answers, read only after
// the last is sent, never fill the connection's buffers.
constexpr size_t kInsertBatchRows = 256;
// Positions a block takes from the sequence: the first block of a transaction is small, since
// many transactions insert a few records; each next one doubles, up to the largest.
constexpr int32_t kFirstPositionBlock = 16;
// Starting at 16 and doubling, position blocks run 16, 32, 64 and so on up to 4096, then 4096 each
// time after that.
constexpr int32_t kMaxPositionBlock = 4096;
// A single byte 1, the binary form of a true boolean, which is compared with the lock column of
// write results.
const std::string_view kTrue("\1", 1);

// Key number 0 is stored in column k0, key 1 in k1, and so on.
std::string KeyColumn(size_t key) {
    return "k" + std::to_string(key);
}

// Searches take $1 the key bytes, $2 a position, then the partition values: $3 archive
// number, $4 user, $5 process.
std::string PartitionWhere(const FileSpec& s) {
    // Starts with WHERE true so each partition condition can be appended with AND; a file without
    // partitions matches every row. Values for partitions the file lacks are still bound, but
    // nothing reads them.
    std::string w = " WHERE true";
    if (PartByArchive(s)) w += " AND Sys_NumArc = $3";
    if (PartByUser(s)) w += " AND Sys_UserNumber = $4";
    if (PartByProcess(s)) w += " AND Sys_ProcessId = $5";
    return w;
}

// The same partition condition for inserts, whose values are $2 archive number, $3 user and
// $4 process.
std::string InsertPartitionWhere(const FileSpec& s) {
    // Used by the learning insert's subqueries, so the next keys are looked up within the same
    // partition as the row being inserted.
    std::string w = " WHERE true";
    if (PartByArchive(s)) w += " AND Sys_NumArc = $2";
    if (PartByUser(s)) w += " AND Sys_UserNumber = $3";
    if (PartByProcess(s)) w += " AND Sys_ProcessId = $4";
    return w;
}

// The count includes the position. With 3 keys, a row has $1 record to $4 process, $5 to $7 keys
// and $8 position: 8 values in all.
size_t InsertParamCount(const PgFile& fs) {
    return kFirstKeyParam + fs.layout.keys.size();
}

// Inserts take $1 record, $2 archive number, $3 user, $4 process, $5... keys, then ('a', 'l')
// the position. 'i' and 'l' insert nothing on a repeated unique key, which would end the
// engine's transaction, and return the position; 'l' (learn) also returns, for each unique
// key, the next key above the record's (null: none), and takes the next value of the
// sequence when the position is null. 'a' (sent ahead) has a position and fails on a repeated
// key, failing the transaction; it inserts `rows` rows, the values of row r numbered from
// r * InsertParamCount(fs) + 1.
std::string InsertSql(const PgFile& fs, const std::string& sequence, char kind, size_t rows = 1) {
    // Each row's parameters are numbered from base + 1. With 3 keys, row 1 therefore uses $9 for
    // its record through $16 for its position.
    const size_t n = fs.layout.keys.size();
    // The column order must match the values appended below: position, the partition columns
    // present, version, record, then the keys.
    std::string cols = "pos, ";
    if (PartByArchive(fs.layout)) cols += "Sys_NumArc, ";
    if (PartByUser(fs.layout)) cols += "Sys_UserNumber, ";
    if (PartByProcess(fs.layout)) cols += "Sys_ProcessId, ";
    cols += "ver, rec";
    for (size_t i = 0; i < n; ++i) cols += ", " + KeyColumn(i);
    std::string sql = "INSERT INTO " + fs.table + " (" + cols + ") VALUES ";
    for (size_t r = 0; r < rows; ++r) {
        const size_t base = r * InsertParamCount(fs);
        const auto param = [&](size_t i) { return "$" + std::to_string(base + i); };
        const std::string at = param(kFirstKeyParam + n);
        // 'a' binds a position taken from a block, 'l' uses the sequence only when its position is
        // null, and 'i' always uses the sequence.
        std::string vals = kind == 'a'   ? at + ", "
                           : kind == 'l' ? "COALESCE(" + at + ", nextval('" + sequence + "')), "
                                         : "nextval('" + sequence + "'), ";
        if (PartByArchive(fs.layout)) vals += param(2) + ", ";
        if (PartByUser(fs.layout)) vals += param(3) + ", ";
        if (PartByProcess(fs.layout)) vals += param(4) + ", ";
        // A new record starts at version 0.
        vals += "0, " + param(1);
        for (size_t i = 0; i < n; ++i) vals += ", " + param(kFirstKeyParam + i);
        sql += (r == 0 ? "(" : ", (") + vals + ")";
    }
    // The sent-ahead form has no ON CONFLICT clause, so a repeated key makes the statement fail.
    if (kind == 'a') return sql;
    // With DO NOTHING, a repeated unique key returns no row, which callers read as a duplicate.
    sql += " ON CONFLICT DO NOTHING RETURNING pos";
    if (kind == 'i') return sql;
    // The statement's snapshot is taken before the insert: the next keys are others'.
    std::string learn = "WITH i AS (" + sql + ") SELECT (SELECT pos FROM i)";
    for (size_t i = 0; i < n; ++i) {
        // Only unique keys get a next-key column, in key order. LearnRooms reads these columns
        // from column 1 on, in the same order.
        if (fs.dup[i]) continue;
        const std::string k = KeyColumn(i);
        // The smallest stored key above the inserted value in the same partition, or null when
        // there is none.
        learn += ", (SELECT " + k + " FROM " + fs.table + InsertPartitionWhere(fs.layout) +
                 " AND " + k + " > $" + std::to_string(kFirstKeyParam + i) + " ORDER BY " + k +
                 " LIMIT 1)";
    }
    return learn;
}

bool Descending(PgSeek seek) {
    return seek == kPgLe || seek == kPgLt || seek == kPgLast || seek == kPgPrev ||
           seek == kPgPrevBlock;
}

}  // namespace

// Names are cached in fs.seeks by key, seek and key-only flag, at index (key * kPgSeekCount +
// seek) * 2 + key_only. An empty name means not yet prepared, and a failed Prepare leaves it
// empty.
const std::string* PgBridge::SeekStmt(PgFile& fs, int key, PgSeek seek, bool key_only) {
    std::string& name = fs.seeks[(key * kPgSeekCount + seek) * 2 + (key_only ? 1 : 0)];
    if (!name.empty()) return &name;
    const std::string k = KeyColumn(key);
    const bool dup = fs.dup[key];
    // Key-only reads return pos and the key; other reads return pos, ver, key and rec. RunSeek and
    // StepWalk read the columns by these positions.
    std::string sql = "SELECT pos, " + (key_only ? k : "ver, " + k + ", rec") + " FROM " +
                      fs.table + PartitionWhere(fs.layout);
    // Duplicates of a key are ordered by position: (k, pos) row values follow the index.
    const std::string row = dup ? "(" + k + ", pos)" : k;
    // For a key with duplicates, stepping compares the row value (k, pos) with ($1, $2). Records
    // with equal key bytes are therefore passed in position order, none skipped and none repeated.
    const std::string at = dup ? "($1, $2)" : "$1";
    switch (seek) {
        case kPgEq:
            sql += " AND " + k + " = $1";
            break;
        case kPgGe:
            sql += " AND " + k + " >= $1";
            break;
        case kPgGt:
            sql += " AND " + k + " > $1";
            break;
        case kPgLe:
            sql += " AND " + k + " <= $1";
            break;
        case kPgLt:
            sql += " AND " + k + " < $1";
            break;
        // A direct read ignores the key value and selects by position ($2).
        case kPgDirect:
            sql += " AND pos = $2";
            break;
        case kPgNext:
        case kPgNextBlock:
            sql += " AND " + row + " > " + at;
            break;
        case kPgPrev:
        case kPgPrevBlock:
            sql += " AND " + row + " < " + at;
            break;
        // The first and last seeks add no condition; the ORDER BY and LIMIT pick the end row.
        default:
            break;
    }
    const bool block = seek == kPgNextBlock || seek == kPgPrevBlock;
    // A direct read needs no ordering, because a position selects at most one row.
    if (seek != kPgDirect) {
        const char* dir = Descending(seek) ? " DESC" : "";
        // Descending seeks order key and position DESC, so LIMIT takes the nearest rows below.
        // Block seeks take $6 rows; all other seeks take one.
        sql += " ORDER BY " + k + dir + (dup ? ", pos" + std::string(dir) : "") +
               (block ? " LIMIT $6" : " LIMIT 1");
    }
    // All five search values are typed even when the SQL does not use them, so every seek takes
    // the same parameter list. Block seeks add the row limit as $6.
    std::vector<Oid> types = {kByteaOid, kInt8Oid, kTextOid, kInt4Oid, kInt4Oid};
    if (block) types.push_back(kInt8Oid);
    // When Prepare fails the name stays empty, and callers return prepare_status_ instead.
    if (!db_.Prepare(sql, types, &name)) {
        PrepareFailed();
        return nullptr;
    }
    return &name;
}

const std::string* PgBridge::WriteStmt(PgFile& fs, char kind) {
    // Each kind has one cached statement: 'i' insert, 'l' learning insert, 'b' position block, 'u'
    // update, and any other kind delete.
    std::string& name = kind == 'i'   ? fs.insert
                        : kind == 'l' ? fs.insert_learn
                        : kind == 'b' ? fs.block
                        : kind == 'u' ? fs.update
                                      : fs.erase;
    if (!name.empty()) return &name;
    const size_t n = fs.layout.keys.size();
    const std::string sequence = Qualified(fs.name + "_pos");
    std::string sql;
    std::vector<Oid> types;
    if (kind == 'i' || kind == 'l') {
        sql = InsertSql(fs, sequence, kind);
        // These types cover $1 to $4. The key types are added by the loop below, and for 'l' the
        // position after them.
        types = {kByteaOid, kTextOid, kInt4Oid, kInt4Oid};
    } else if (kind == 'b') {
        // $1 positions at most, fewer when the sequence has fewer left: taking more would fail
        // and end the engine's transaction.
        sql = "SELECT nextval('" + sequence + "') FROM generate_series(1, LEAST($1, (SELECT " +
              "CASE WHEN is_called THEN 4294967295 - last_value ELSE 4294967296 - last_value " +
              "END FROM " + sequence + ")))";
        types = {kInt8Oid};
    } else {
        // $1 position, $2 version read, $3 the record's lock key; an update adds $4 record
        // and $5... keys. The record's lock, taken shared until the transaction ends, tells a
        // record locked by another session (84) from one changed since read (80).
        std::string change;
        if (kind == 'u') {
            change = "UPDATE " + fs.table + " SET ver = ver + 1, rec = $4";
            for (size_t i = 0; i < n; ++i)
                change += ", " + KeyColumn(i) + " = $" + std::to_string(kFirstKeyParam + i);
        } else {
            change = "DELETE FROM " + fs.table;
        }
        // pg_try_advisory_xact_lock_shared returns false instead of waiting when another session
        // holds the key exclusively, and the write's WHERE then matches no row. The result row
        // reads (false, 0) for locked, (true, 0) for changed since read, and (true, 1) for done.
        sql = "WITH l AS (SELECT pg_try_advisory_xact_lock_shared($3) AS free), w AS (" + change +
              " WHERE pos = $1 AND ver = $2 AND (SELECT free FROM l) RETURNING 1) "
              "SELECT (SELECT free FROM l), (SELECT count(*) FROM w)";
        // A delete takes three int8 values; an update adds the record as bytea and, through the
        // loop below, the keys.
        types = {kInt8Oid, kInt8Oid, kInt8Oid};
        if (kind == 'u') types.push_back(kByteaOid);
    }
    // Inserts and updates bind the keys; deletes and position blocks bind none.
    for (size_t i = 0; i < n && kind != 'd' && kind != 'b'; ++i) types.push_back(kByteaOid);
    if (kind == 'l') types.push_back(kInt8Oid);
    if (!db_.Prepare(sql, types, &name)) {
        PrepareFailed();
        return nullptr;
    }
    return &name;
}

// Prepares one statement for each size in kRowsPerStatement. A set last name means all of them are
// ready, because a failure clears every name. One row's types repeat per row: a 2-key file has 7
// types per row and 448 for the 64-row statement.
const PgRowStatements* PgBridge::AheadStmts(PgFile& fs) {
    if (!fs.insert_ahead.back().empty()) return &fs.insert_ahead;
    std::vector<Oid> row = {kByteaOid, kTextOid, kInt4Oid, kInt4Oid};
    row.insert(row.end(), fs.layout.keys.size(), kByteaOid);
    row.push_back(kInt8Oid);
    const std::string sequence = Qualified(fs.name + "_pos");
    for (size_t i = 0; i < kRowsPerStatement.size(); ++i) {
        std::vector<Oid> types;
        for (size_t r = 0; r < kRowsPerStatement[i]; ++r)
            types.insert(types.end(), row.begin(), row.end());
        if (!db_.Prepare(InsertSql(fs, sequence, 'a', kRowsPerStatement[i]), types,
                         &fs.insert_ahead[i])) {
            for (std::string& name : fs.insert_ahead) name.clear();
            PrepareFailed();
            return nullptr;
        }
    }
    return &fs.insert_ahead;
}

// Binds the five search values in the order PartitionWhere and SeekStmt number them. No row found
// maps to kEndOfFile.
int16_t PgBridge::RunSeek(const PgCursor& c, int key, PgSeek seek, bool key_only,
                          std::string_view k, uint32_t pos, PgFound* f) {
    const std::string* name = SeekStmt(*c.file, key, seek, key_only);
    if (name == nullptr) return prepare_status_;
    PgParams p;
    p.Bytes(k);
    p.Int8(pos);
    p.Bytes(c.num_arc);
    p.Int4(c.user);
    p.Int4(c.pid);
    p.Finish();
    const PgResult r = db_.ExecPrepared(*name, p);
    if (!r.ok()) return PgFail(r, "read " + c.file->name);
    if (r.rows() == 0) return Status::kEndOfFile;
    // The binary int8 position is read and narrowed to uint32_t.
    f->pos = static_cast<uint32_t>(r.Int(0, 0));
    if (key_only) {
        f->key_col.assign(r.Bytes(0, 1));
    } else {
        f->ver = r.Int(0, 1);
        f->key_col.assign(r.Bytes(0, 2));
        f->rec.assign(r.Bytes(0, 3));
    }
    return Status::kOk;
}

// With the read-ahead rows dropped, the next step queries the server again from the cursor's
// currency.
void PgBridge::EndWalk(PgCursor& c) {
    c.ahead_active = false;
    c.ahead.clear();
}

// Serves GetNext and GetPrevious from rows read ahead. A walk continues only for the same key, the
// same direction and the same epoch_ it was started in. Otherwise it restarts from the cursor's
// key and position, with the first block small again.
int16_t PgBridge::StepWalk(PgCursor& c, int key, bool forward, PgFound* f) {
    const bool resume = c.ahead_active && c.ahead_epoch == epoch_ && c.ahead_key == key &&
                        c.ahead_forward == forward;
    if (!resume) {
        EndWalk(c);
        c.ahead_key = key;
        c.ahead_forward = forward;
        c.ahead_epoch = epoch_;
        c.ahead_end = false;
        c.ahead_rows = kFirstBlockRows;
        c.ahead_active = true;
    }
    // The server is asked only when the buffer is empty. ahead_end records that the last block
    // came back short, so no further query could find more.
    if (c.ahead.empty()) {
        if (c.ahead_end) {
            EndWalk(c);
            return Status::kEndOfFile;
        }
        const std::string* name =
            SeekStmt(*c.file, key, forward ? kPgNextBlock : kPgPrevBlock, false);
        // The comma expression ends the walk and then returns the prepare status.
        if (name == nullptr) return EndWalk(c), prepare_status_;
        PgParams p;
        p.Bytes(c.key_col);
        // The block resumes after the cursor's key_col and key_pos, which are those of the last
        // record delivered.
        p.Int8(c.key_pos);
        p.Bytes(c.num_arc);
        p.Int4(c.user);
        p.Int4(c.pid);
        p.Int8(c.ahead_rows);
        p.Finish();
        const PgResult r = db_.ExecPrepared(*name, p);
        if (!r.ok()) return EndWalk(c), PgFail(r, "read " + c.file->name);
        // A block shorter than requested means the end was reached; for example, asking for 8 rows
        // and getting 5.
        c.ahead_end = r.rows() < c.ahead_rows;
        // The next request doubles: 8, 16, and so on, capped at 256.
        c.ahead_rows = std::min(c.ahead_rows * 2, kMaxBlockRows);
        c.ahead.resize(static_cast<size_t>(r.rows()));
        for (int i = 0; i < r.rows(); ++i) {
            // Rows are stored in reverse, so the next row to deliver is at back() and can be taken
            // with pop_back.
            PgFound& row = c.ahead[static_cast<size_t>(r.rows() - 1 - i)];
            row.pos = static_cast<uint32_t>(r.Int(i, 0));
            row.ver = r.Int(i, 1);
            row.key_col.assign(r.Bytes(i, 2));
            row.rec.assign(r.Bytes(i, 3));
        }
        if (c.ahead.empty()) {
            EndWalk(c);
            return Status::kEndOfFile;
        }
    }
    *f = std::move(c.ahead.back());
    c.ahead.pop_back();
    return Status::kOk;
}

// key_pos tracks the key for stepping, while pos names the record for writes. A ver of -1 after a
// key-only read makes Update and Delete fail with kInvalidPositioning, because no version was
// read.
void PgBridge::SetCurrency(PgCursor& c, int key_no, const PgFound& f, bool key_only) const {
    c.key_no = key_no;
    c.key_col = f.key_col;
    c.key_pos = f.pos;
    c.pos = f.pos;
    c.ver = key_only ? -1 : f.ver;
}

int16_t PgBridge::Deliver(PgCursor& c, int key_no, PgFound& f, bool key_only, std::string& data,
                          int32_t& data_len, std::string& key) {
    SetCurrency(c, key_no, f, key_only);
    key = DecodeKey(c.file->layout.keys[key_no], f.key_col);
    if (key_only) {
        data_len = 0;
        return Status::kOk;
    }
    // A negative data_len or a record longer than the room copies only what fits and fails, after
    // the currency has already moved to this record.
    if (data_len < 0 || f.rec.size() > static_cast<size_t>(data_len)) {
        EndWalk(c);
        data.assign(f.rec, 0, std::max(data_len, 0));
        return Fail(Status::kBufferTooShort, "record of " + std::to_string(f.rec.size()) +
                                                 " bytes, room for " + std::to_string(data_len));
    }
    // The image serves ReadDirect's shortcut and Update's unique-key check. Outside a transaction
    // it is stamped 0 rather than the current epoch.
    c.image = f.rec;
    c.image_epoch = transaction_ ? epoch_ : 0;
    data = std::move(f.rec);
    data_len = static_cast<int32_t>(data.size());
    return Status::kOk;
}

// Locks the record found and reads it again under the lock, so the caller gets the image
// nobody else can change any more.
int16_t PgBridge::LockFound(uint32_t handle, PgCursor& c, int key, PgFound* f) {
    // held_before records whether this session already held the lock. Only a lock taken here is
    // released when the re-read fails, so a lock from an earlier read stays.
    const int64_t lock_key = LockKey(c.file->oid, f->pos);
    const bool held_before = locks_.count(lock_key) != 0;
    if (int16_t s = LockRecord(lock_key, handle)) return s;
    PgFound fresh;
    // Re-reads by position under the lock and replaces what the search found, so the caller gets
    // the current version and image.
    const int16_t s = RunSeek(c, key, kPgDirect, false, {}, f->pos, &fresh);
    if (s == Status::kOk) {
        *f = std::move(fresh);
        return Status::kOk;
    }
    if (!held_before) UnlockRecord(lock_key);
    // A record gone by the time of the re-read is reported as a conflict.
    return s == Status::kEndOfFile ? Fail(Status::kConflict, "record deleted meanwhile") : s;
}

int16_t PgBridge::Read(uint32_t handle, PgCursor& c, int16_t op, std::string& data,
                       int32_t& data_len, std::string& key, int16_t key_len, int16_t key_no) {
    // kLock and kKeyOnly are offsets added to the operation. They are removed in that order,
    // leaving the base operation in op.
    const bool lock = op >= Op::kLock;
    if (lock) op -= Op::kLock;
    const bool key_only = op >= Op::kKeyOnly;
    if (key_only) op -= Op::kKeyOnly;
    if (key_only && op == 0) op = Op::kGetGreaterOrEqual;  // 50 is a key-only GetGreaterOrEqual
    if (lock && key_only) return Status::kInvalidOperation;
    if (key_no < 0 || static_cast<size_t>(key_no) >= c.file->layout.keys.size()) {
        return Status::kInvalidKeyNumber;
    }
    if (op == Op::kGetDirect) return ReadDirect(handle, c, lock, data, data_len, key, key_no);
    // The key length is clamped to the range 0 to key.size(), so a negative or oversized key_len
    // uses none or all of the key buffer.
    const size_t given = std::clamp<size_t>(key_len < 0 ? 0 : key_len, 0, key.size());
    std::string value;
    uint32_t pos = 0;
    PgSeek seek;
    switch (op) {
        case Op::kGetEqual:
            seek = kPgEq;
            break;
        case Op::kGetGreaterOrEqual:
            seek = kPgGe;
            break;
        case Op::kGetGreater:
            seek = kPgGt;
            break;
        case Op::kGetLessThan:
            seek = kPgLt;
            break;
        case Op::kGetLessOrEqual:
            seek = kPgLe;
            break;
        case Op::kGetFirst:
            seek = kPgFirst;
            break;
        case Op::kGetLast:
            seek = kPgLast;
            break;
        case Op::kGetNext:
        case Op::kGetPrevious:
            // Stepping needs a currency set by a read on the same key.
            if (c.key_no < 0) return Status::kInvalidPositioning;
            if (c.key_no != key_no) return Status::kDifferentKeyNumber;
            seek = op == Op::kGetNext ? kPgNext : kPgPrev;
            value = c.key_col;
            pos = c.key_pos;
            break;
        default:
            return Status::kInvalidOperation;
    }
    // Seeks numbered up to kPgLt take the caller's key, encoded for the column. First and last
    // seeks keep an empty value, and next and previous use the currency.
    if (seek <= kPgLt) value = EncodeKeyValue(c.file->layout.keys[key_no], key.substr(0, given));
    PgFound f;
    int16_t s;
    // Only plain steps inside a transaction read ahead. Key-only and locking steps, and any step
    // outside a transaction, query one row at a time.
    if ((seek == kPgNext || seek == kPgPrev) && transaction_ && !key_only && !lock) {
        s = StepWalk(c, key_no, seek == kPgNext, &f);
    } else {
        EndWalk(c);
        s = RunSeek(c, key_no, seek, key_only, value, pos, &f);
    }
    // An exact search that finds no row reports kKeyNotFound rather than end of file.
    if (s == Status::kEndOfFile && op == Op::kGetEqual) return Status::kKeyNotFound;
    if (s != Status::kOk) return s;
    if (lock && (s = LockFound(handle, c, key_no, &f)) != Status::kOk) return s;
    return Deliver(c, key_no, f, key_only, data, data_len, key);
}

int16_t PgBridge::ReadDirect(uint32_t handle, PgCursor& c, bool lock, std::string& data,
                             int32_t& data_len, std::string& key, int16_t key_no) {
    // The position is the first four bytes of data, little-endian.
    if (data_len < 4 || data.size() < 4) return Status::kBufferTooShort;
    PgFound f;
    const uint32_t pos = Le32(data);
    // The shortcut applies only to an unlocked read inside a transaction of the current record,
    // whose version is known and whose image is stamped with the current epoch.
    if (!lock && transaction_ && pos != 0 && pos == c.pos && c.ver >= 0 &&
        c.image_epoch == epoch_) {
        // The current record, read in this transaction with no write since: a walk on the
        // same key goes on from it, since the currency does not move.
        if (key_no != c.key_no) EndWalk(c);
        f.pos = pos;
        f.ver = c.ver;
        // For a different key, the key value is computed from the cached image rather than read
        // from the server.
        f.key_col = key_no == c.key_no ? c.key_col
                                       : EncodeKeyOfRecord(c.file->layout.keys[key_no], c.image);
        f.rec = c.image;
        return Deliver(c, key_no, f, false, data, data_len, key);
    }
    EndWalk(c);
    int16_t s = RunSeek(c, key_no, kPgDirect, false, {}, pos, &f);
    // A position with no row is reported as an invalid record address.
    if (s == Status::kEndOfFile) return Status::kInvalidRecordAddress;
    if (s != Status::kOk) return s;
    if (lock && (s = LockFound(handle, c, key_no, &f)) != Status::kOk) return s;
    return Deliver(c, key_no, f, false, data, data_len, key);
}

// Returns one encoded value per key, in key order, as stored in k0, k1 and so on.
std::vector<std::string> PgBridge::KeyColumns(const PgFile& fs, std::string_view rec) const {
    std::vector<std::string> cols;
    cols.reserve(fs.layout.keys.size());
    for (const KeySpec& k : fs.layout.keys) cols.push_back(EncodeKeyOfRecord(k, rec));
    return cols;
}

// Values follow InsertSql's order. A positive pos is bound as int8 and zero as null, which lets
// 'l' take the sequence; a negative pos adds nothing, matching the 'i' statement.
PgParams PgBridge::InsertParams(const PgCursor& c, std::string_view rec,
                                const std::vector<std::string>& cols, int64_t pos) const {
    PgParams p;
    p.Bytes(rec);
    p.Bytes(c.num_arc);
    p.Int4(c.user);
    p.Int4(c.pid);
    for (const std::string& k : cols) p.Bytes(k);
    if (pos > 0) p.Int8(pos);
    if (pos == 0) p.Null();
    p.Finish();
    return p;
}

int16_t PgBridge::InsertOne(PgCursor& c, std::string_view rec, const std::vector<std::string>& cols,
                            uint32_t* pos) {
    PgFile& fs = *c.file;
    // Outside the engine's transaction this is a plain insert from the sequence; no row back means
    // the unique key already existed.
    if (!transaction_) {
        const std::string* name = WriteStmt(fs, 'i');
        if (name == nullptr) return prepare_status_;
        const PgResult r = db_.ExecPrepared(*name, InsertParams(c, rec, cols));
        if (!r.ok()) return PgFail(r, "insert into " + fs.name);
        if (r.rows() == 0) return Fail(Status::kDuplicateKey, "duplicate key in " + fs.name);
        *pos = static_cast<uint32_t>(r.Int(0, 0));
        return Status::kOk;
    }
    // A position of the block when it has one left, so that positions keep growing.
    PgInsertRun& run = fs.run;
    // block_serial ties the block to the current transaction, so a block left from an earlier
    // transaction is never used.
    const bool from_block = run.block_serial == transaction_serial_ && !run.positions.empty();
    const std::string* name = WriteStmt(fs, 'l');
    if (name == nullptr) return prepare_status_;
    const PgResult r =
        db_.ExecPrepared(*name, InsertParams(c, rec, cols, from_block ? run.positions.back() : 0));
    if (!r.ok()) return PgFail(r, "insert into " + fs.name);
    // The rooms are learned before the duplicate check, so they are updated even when nothing was
    // inserted.
    LearnRooms(c, cols, r);
    if (r.IsNull(0, 0)) return Fail(Status::kDuplicateKey, "duplicate key in " + fs.name);
    *pos = static_cast<uint32_t>(r.Int(0, 0));
    // A block position is used up only after a successful insert; a duplicate leaves it for the
    // next insert.
    if (from_block) run.positions.pop_back();
    return Status::kOk;
}

// Decides whether an insert can be sent ahead. Each unique key must fall strictly between the last
// key inserted (above) and the next stored key (below, unless open), learned under the current
// room_serial_ and the same partition values. With above B and below D, C fits but D does not. A
// file without unique keys always fits.
bool PgBridge::FitsRooms(const PgCursor& c, const std::vector<std::string>& cols) const {
    const PgFile& fs = *c.file;
    const PgInsertRun& run = fs.run;
    const bool known = run.room_serial == room_serial_ && run.num_arc == c.num_arc &&
                       run.user == c.user && run.pid == c.pid;
    for (size_t i = 0; i < cols.size(); ++i) {
        if (fs.dup[i]) continue;
        if (!known) return false;
        const PgKeyRoom& room = run.rooms[i];
        if (!(cols[i] > room.above && (room.open || cols[i] < room.below))) return false;
    }
    return true;
}

// Reads a learning insert's result: column 0 is the position, then one next-key column per unique
// key. Each room runs from the inserted value up to the next key above it, and is open when none
// was found.
void PgBridge::LearnRooms(const PgCursor& c, const std::vector<std::string>& cols,
                          const PgResult& r) {
    PgFile& fs = *c.file;
    PgInsertRun& run = fs.run;
    run.room_serial = room_serial_;
    run.num_arc = c.num_arc;
    run.user = c.user;
    run.pid = c.pid;
    run.rooms.resize(cols.size());
    int col = 1;
    for (size_t i = 0; i < cols.size(); ++i) {
        if (fs.dup[i]) continue;
        PgKeyRoom& room = run.rooms[i];
        room.above = cols[i];
        room.open = r.IsNull(0, col);
        room.below.assign(room.open ? std::string_view() : r.Bytes(0, col));
        ++col;
    }
}

bool PgBridge::TakePosition(PgFile& fs, uint32_t* pos, int16_t* status) {
    PgInsertRun& run = fs.run;
    // A new transaction serial discards any old block and starts again at 16 positions.
    if (run.block_serial != transaction_serial_) {
        run.block_serial = transaction_serial_;
        run.positions.clear();
        run.block_rows = kFirstPositionBlock;
    }
    if (run.positions.empty()) {
        const std::string* name = WriteStmt(fs, 'b');
        if (name == nullptr) return *status = prepare_status_, false;
        PgParams p;
        p.Int8(run.block_rows);
        p.Finish();
        const PgResult r = db_.ExecPrepared(*name, p);
        if (!r.ok()) return *status = PgFail(r, "positions of " + fs.name), false;
        for (int i = 0; i < r.rows(); ++i)
            run.positions.push_back(static_cast<uint32_t>(r.Int(i, 0)));
        // Sorted descending so back() is the smallest position, which keeps handed-out positions
        // growing.
        std::sort(run.positions.begin(), run.positions.end(), std::greater<>());
        run.block_rows = std::min(run.block_rows * 2, kMaxPositionBlock);
        // An empty answer means the sequence has no values left. status stays unchanged, and
        // Insert turns it into kDiskFull.
        if (run.positions.empty()) return false;  // none left
    }
    *pos = run.positions.back();
    run.positions.pop_back();
    return true;
}

// Sends, without waiting, a setval that rewinds each file's sequence to just before the unused
// part of its block. For a block 100 to 115 with 110 to 115 unused, the sequence is set to 109,
// but only where last_value is 115.
void PgBridge::GiveBackPositions() {
    for (auto& [number, fs] : files_) {
        const PgInsertRun& run = fs->run;
        if (run.block_serial != transaction_serial_ || run.positions.empty()) continue;
        // Only while the sequence still ends with the block: nothing else took a value since.
        const std::string sequence = Qualified(fs->name + "_pos");
        db_.SendCommand("SELECT setval('" + sequence + "', " +
                        std::to_string(run.positions.back() - 1) + ") FROM " + sequence +
                        " WHERE last_value = " + std::to_string(run.positions.front()));
    }
}

// The row is kept or sent by SendRow without waiting for an answer.
int16_t PgBridge::InsertAhead(PgCursor& c, std::string_view rec,
                              const std::vector<std::string>& cols, uint32_t pos) {
    PgFile& fs = *c.file;
    const PgRowStatements* names = AheadStmts(fs);
    if (names == nullptr) return prepare_status_;
    const bool sent = db_.SendRow(*names, InsertParams(c, rec, cols, pos));
    // Each room's lower end moves to this record's key, so the next insert sent ahead must sort
    // above it.
    for (size_t i = 0; i < cols.size(); ++i)
        if (!fs.dup[i]) fs.run.rooms[i].above = cols[i];
    // The answers read meanwhile (every PgDb::kMaxSentAhead sends) may tell of a failure.
    if (db_.Failed()) {
        // Settle's nonzero status is returned in place of this insert's.
        if (int16_t s = Settle()) return s;
    }
    return sent ? Status::kOk : Fail(Status::kIoError, "insert into " + fs.name + " not sent");
}

// Inserts a slice of records in one round trip with the 'i' statement. done counts the records
// kept, out receives each position as 4 little-endian bytes, and last holds the final record's
// position and key.
int16_t PgBridge::InsertBatch(PgCursor& c, std::span<const std::string_view> recs, int key_no,
                              size_t* done, std::string* out, PgFound* last) {
    PgFile& fs = *c.file;
    const std::string* name = WriteStmt(fs, 'i');
    if (name == nullptr) return prepare_status_;
    std::vector<std::vector<std::string>> cols(recs.size());
    std::vector<PgParams> batch;
    batch.reserve(recs.size());
    for (size_t i = 0; i < recs.size(); ++i) {
        cols[i] = KeyColumns(fs, recs[i]);
        batch.push_back(InsertParams(c, recs[i], cols[i]));
    }
    std::vector<PgResult> results;
    // A false result means the connection failed, not one record.
    if (!db_.ExecPreparedBatch(*name, batch, &results)) {
        const int16_t s =
            Fail(Status::kIoError, "connection to the PostgreSQL server lost: " + db_.ErrorText());
        NoteLostTransaction();
        return s;
    }
    for (size_t i = 0; i < results.size(); ++i) {
        const PgResult& r = results[i];
        // A run that failed on the server returns its status; records before it stay counted in
        // done.
        if (!r.ok()) return PgFail(r, "insert into " + fs.name);
        // No row back means a repeated unique key, because of ON CONFLICT DO NOTHING.
        if (r.rows() == 0) {
            // The records sent after the repeated key were written as well: they go again,
            // so that the insert stops at the first failure.
            for (size_t j = i + 1; j < results.size(); ++j) {
                // Runs that inserted nothing need no delete.
                if (results[j].rows() == 0) continue;
                PgParams p;
                p.Int8(results[j].Int(0, 0));
                p.Finish();
                if (int16_t s = RunParams("DELETE FROM " + fs.table + " WHERE pos = $1::int8", p,
                                          "insert into " + fs.name)) {
                    return s;
                }
            }
            return Fail(Status::kDuplicateKey, "duplicate key in " + fs.name);
        }
        last->pos = static_cast<uint32_t>(r.Int(0, 0));
        AppendLe(out, last->pos, 4);
        // Only the key column for key_no is kept, for the currency.
        last->key_col = std::move(cols[i][static_cast<size_t>(key_no)]);
        ++*done;
    }
    return Status::kOk;
}

int16_t PgBridge::Insert(PgCursor& c, std::string& data, int32_t& data_len, std::string& key,
                         int16_t key_no) {
    if (c.mode == OpenMode::kReadOnly) return Status::kAccessDenied;
    if (key_no < 0 || static_cast<size_t>(key_no) >= c.file->layout.keys.size()) {
        return Status::kInvalidKeyNumber;
    }
    // data_len must be between 1 and data.size().
    if (data_len <= 0 || static_cast<size_t>(data_len) > data.size()) {
        return Status::kBufferTooShort;
    }
    PgFile& fs = *c.file;
    const std::string_view rec(data.data(), data_len);
    std::vector<std::string> cols = KeyColumns(fs, rec);
    PgFound f;
    int16_t s = Status::kOk;
    // Within a transaction, a record whose unique keys fit the learned rooms is sent ahead with a
    // block position. Otherwise InsertOne waits for the answer, and learns new rooms when inside a
    // transaction.
    const bool ahead = transaction_ && FitsRooms(c, cols);
    if (ahead && !TakePosition(fs, &f.pos, &s)) {
        // Without a position left the insert would fail on the server, and end the
        // transaction with it.
        return s != Status::kOk ? s : Fail(Status::kDiskFull, "no positions left in " + fs.name);
    }
    s = ahead ? InsertAhead(c, rec, cols, f.pos) : InsertOne(c, rec, cols, &f.pos);
    if (s != Status::kOk) return s;
    // Version 0 matches what every insert form writes.
    f.ver = 0;
    f.key_col = std::move(cols[key_no]);
    SetCurrency(c, key_no, f, false);
    c.image.assign(data, 0, data_len);
    c.image_epoch = epoch_;
    key = DecodeKey(c.file->layout.keys[key_no], c.key_col);
    return Status::kOk;
}

int16_t PgBridge::InsertExt(PgCursor& c, std::string& data, int32_t& data_len, std::string& key,
                            int16_t key_no) {
    if (c.mode == OpenMode::kReadOnly) return Status::kAccessDenied;
    if (key_no < 0 || static_cast<size_t>(key_no) >= c.file->layout.keys.size()) {
        return Status::kInvalidKeyNumber;
    }
    // At least two bytes are required: the two-byte count written back is laid out the same way.
    if (data_len < 2 || static_cast<size_t>(data_len) > data.size()) {
        return Status::kBufferTooShort;
    }
    const std::string_view buf(data.data(), data_len);
    std::vector<std::string_view> recs;
    if (int16_t s = SplitExtendedRecords(buf, &recs)) return s;
    // Its positions come straight from the sequence: the block's would come after them.
    c.file->run.positions.clear();
    bool own = false;
    // own reports whether this call began the write itself; EndWrite below ends it together with
    // the failure status.
    if (int16_t s = BeginWrite(&own)) return s;
    std::string out;
    AppendLe(&out, 0, 2);
    PgFound last;
    int16_t failed = Status::kOk;
    size_t done = 0;
    while (failed == Status::kOk && done < recs.size()) {
        // Batches hold at most 256 records, so 600 records go as 256, 256 and 88.
        const size_t n = std::min(recs.size() - done, kInsertBatchRows);
        failed = InsertBatch(c, std::span<const std::string_view>(recs).subspan(done, n), key_no,
                             &done, &out, &last);
    }
    // A failure other than a repeated key ends the transaction, with what it wrote.
    const bool lost = own ? db_.TransactionStatus() != PQTRANS_INTRANS : !transaction_;
    const int16_t s = EndWrite(own, failed);
    // When the transaction was lost, or ending the write changed the status, no record is reported
    // inserted.
    if (lost || s != failed) done = 0;
    // Positions beyond the reported count are cut off.
    out.resize(2 + 4 * done);
    // The count goes into the two leading bytes, little-endian, replacing the placeholder.
    out[0] = static_cast<char>(done & 0xFF), out[1] = static_cast<char>(done >> 8);
    data = std::move(out);
    data_len = static_cast<int32_t>(data.size());
    if (done > 0) {
        last.ver = 0;
        SetCurrency(c, key_no, last, false);
        // The currency moves to the last record kept.
        c.image.assign(recs[done - 1]);
        c.image_epoch = epoch_;
        key = DecodeKey(c.file->layout.keys[key_no], c.key_col);
    }
    return s;
}

int16_t PgBridge::Update(PgCursor& c, std::string& data, int32_t& data_len, std::string& key,
                         int16_t key_no) {
    PgFile& fs = *c.file;
    // Every early failure ends the walk. A successful update keeps the walk only under the
    // condition computed below.
    if (c.mode == OpenMode::kReadOnly) return EndWalk(c), Status::kAccessDenied;
    if (key_no < 0 || static_cast<size_t>(key_no) >= fs.layout.keys.size()) {
        return EndWalk(c), Status::kInvalidKeyNumber;
    }
    if (c.pos == 0 || c.ver < 0) return EndWalk(c), Status::kInvalidPositioning;
    if (data_len <= 0 || static_cast<size_t>(data_len) > data.size()) {
        return EndWalk(c), Status::kBufferTooShort;
    }
    const std::string* name = WriteStmt(fs, 'u');
    if (name == nullptr) return EndWalk(c), prepare_status_;
    fs.run.room_serial = 0;  // a key may move into a room
    const std::string_view rec(data.data(), data_len);
    std::vector<std::string> cols = KeyColumns(fs, rec);
    // A walk of this block goes on after the update when the record keeps its walk key: the
    // rows read ahead follow it as before, and no other row changed.
    const bool walk_goes_on = c.ahead_active && key_no == c.key_no && c.ahead_key == c.key_no &&
                              cols[static_cast<size_t>(key_no)] == c.key_col;
    if (!walk_goes_on) EndWalk(c);
    PgParams p;
    p.Int8(c.pos);
    p.Int8(c.ver);
    // The record's lock key goes in as $3.
    p.Int8(LockKey(fs.oid, c.pos));
    p.Bytes(rec);
    for (const std::string& k : cols) p.Bytes(k);
    p.Finish();
    // Inside the engine's transaction a repeated unique key must not end it: a savepoint
    // fences the statement when it changes a unique key. (The stored keys are those of the
    // image read, since the update only applies to the version read.)
    bool fenced = false;
    if (transaction_) {
        // Compares the new keys with those of the cached image. Outside a transaction no savepoint
        // is used.
        const std::vector<std::string> stored = KeyColumns(fs, c.image);
        for (size_t i = 0; i < cols.size(); ++i)
            fenced = fenced || (!fs.dup[i] && cols[i] != stored[i]);
    }
    if (fenced) {
        if (int16_t s = Run("SAVEPOINT ctb_w", "SAVEPOINT")) return EndWalk(c), s;
    }
    const PgResult r = db_.ExecPrepared(*name, p);
    if (!r.ok()) {
        // Rolls back to the savepoint and releases it in a single Exec, so the transaction
        // continues as it was before the update. The result is ignored.
        if (fenced) db_.Exec("ROLLBACK TO SAVEPOINT ctb_w; RELEASE SAVEPOINT ctb_w");
        return EndWalk(c), PgFail(r, "update " + fs.name);
    }
    if (fenced) {
        if (int16_t s = Run("RELEASE SAVEPOINT ctb_w", "RELEASE")) return EndWalk(c), s;
    }
    // Column 0 is the lock flag in binary, one byte.
    if (r.Bytes(0, 0) != kTrue) {
        EndWalk(c);
        return Fail(Status::kRecordInUse, "record locked by another process");
    }
    // Zero rows changed means the version moved on or the row is gone.
    if (r.Int(0, 1) == 0) {
        EndWalk(c);
        return Fail(Status::kConflict, "record changed or deleted by another since it was read");
    }
    // The local version follows the server's ver + 1.
    ++c.ver;
    c.image.assign(rec);
    c.image_epoch = epoch_;
    // The walk's read-ahead rows stay valid, so the walk is restamped with the current epoch.
    if (c.ahead_active) c.ahead_epoch = epoch_;
    c.key_no = key_no;
    c.key_col = std::move(cols[key_no]);
    c.key_pos = c.pos;
    key = DecodeKey(fs.layout.keys[key_no], c.key_col);
    return Status::kOk;
}

int16_t PgBridge::Delete(PgCursor& c) {
    PgFile& fs = *c.file;
    if (c.mode == OpenMode::kReadOnly) return Status::kAccessDenied;
    if (c.pos == 0 || c.ver < 0) return Status::kInvalidPositioning;
    // Uses the same lock and version guard as Update, without a savepoint, since a delete cannot
    // repeat a key.
    const std::string* name = WriteStmt(fs, 'd');
    if (name == nullptr) return prepare_status_;
    const int64_t lock_key = LockKey(fs.oid, c.pos);
    PgParams p;
    p.Int8(c.pos);
    p.Int8(c.ver);
    p.Int8(lock_key);
    p.Finish();
    const PgResult r = db_.ExecPrepared(*name, p);
    if (!r.ok()) return PgFail(r, "delete from " + fs.name);
    if (r.Bytes(0, 0) != kTrue)
        return Fail(Status::kRecordInUse, "record locked by another process");
    if (r.Int(0, 1) == 0) {
        return Fail(Status::kConflict, "record changed or deleted by another since it was read");
    }
    // The key bytes and position stay, so GetNext and GetPrevious continue from there.
    UnlockRecord(lock_key);
    // pos 0 and ver -1 make Update, Delete and GetPosition fail until a new read.
    c.pos = 0;
    c.ver = -1;
    return Status::kOk;
}

// key_no -2 releases every lock held by the handle. key_no -1 unlocks the position given in data.
// A key_no of 0 or more unlocks the current record, and anything below -2 is invalid.
int16_t PgBridge::Unlock(uint32_t handle, PgCursor& c, const std::string& data, int32_t data_len,
                         int16_t key_no) {
    if (key_no == -2) {
        UnlockOwner(handle);
        return Status::kOk;
    }
    uint32_t pos = c.pos;
    if (key_no == -1) {
        if (data_len < 4 || data.size() < 4) return Status::kBufferTooShort;
        pos = Le32(data);
    } else if (key_no < -2) {
        return Status::kInvalidKeyNumber;
    }
    if (pos != 0) UnlockRecord(LockKey(c.file->oid, pos));
    return Status::kOk;
}

// Dispatches a record call on the cursor named by the position block. The block's generation must
// equal generation_, so blocks from before a reopen fail as not open.
int16_t PgBridge::RecordCall(int16_t op, std::string& pos_block, std::string& data,
                             int32_t& data_len, std::string& key, int16_t key_len, int16_t key_no) {
    text_error_sql_.clear();
    if (!db_.is_open()) return Fail(Status::kInactive, "record manager not initialized");
    uint32_t handle = 0, generation = 0;
    if (!ParseBlockHandle(pos_block, &handle, &generation) || generation != generation_) {
        return Status::kFileNotOpen;
    }
    auto it = cursors_.find(handle);
    if (it == cursors_.end()) return Status::kFileNotOpen;
    PgCursor& c = it->second;
    // op % kLock % kKeyOnly strips the lock and key-only offsets, leaving the base operation.
    const int16_t base = op % Op::kLock % Op::kKeyOnly;
    // A walk survives a GetNext/GetPrevious, and may survive a read of the current record
    // (ReadDirect) or an update of it (Update): those decide.
    if (base != Op::kGetNext && base != Op::kGetPrevious && op != Op::kGetDirect &&
        op != Op::kUpdate) {
        EndWalk(c);
    }
    if (c.ahead_epoch != epoch_) EndWalk(c);  // given up at a write since it was read
    if (op == Op::kInsert || op == Op::kUpdate || op == Op::kDelete || op == Op::kInsertExt)
        Wrote();
    // A single write outside the engine's transaction is a transaction of its own, which
    // takes the database's write lock like every other (the extended insert does it itself).
    const bool own = !transaction_ && (op == Op::kInsert || op == Op::kUpdate || op == Op::kDelete);
    if (own) {
        // BeginWriteAhead's nonzero status ends the call before the operation runs.
        if (int16_t b = BeginWriteAhead()) return EndWalk(c), b;
    }
    int16_t s;
    switch (op) {
        case Op::kClose:
            return Close(handle);
        case Op::kInsert:
            s = Insert(c, data, data_len, key, key_no);
            break;
        case Op::kUpdate:
            s = Update(c, data, data_len, key, key_no);
            break;
        case Op::kDelete:
            s = Delete(c);
            break;
        case Op::kUnlock:
            s = Unlock(handle, c, data, data_len, key_no);
            break;
        case Op::kInsertExt:
            s = InsertExt(c, data, data_len, key, key_no);
            break;
        case Op::kGetPosition:
            // Writes the position to data as 4 little-endian bytes, and fails when there is no
            // current record.
            if (c.pos == 0) return Status::kInvalidPositioning;
            data.clear();
            AppendLe(&data, c.pos, 4);
            data_len = 4;
            s = Status::kOk;
            break;
        default:
            s = Read(handle, c, op, data, data_len, key, key_len, key_no);
    }
    // EndWrite receives the call's status and returns the final one.
    if (own) s = EndWrite(own, s);
    // The current position is written back into the position block after every call that leaves
    // one.
    if (c.pos != 0) SetBlockPosition(pos_block, c.pos);
    return s;
}

}  // namespace ctb::recordmgr
