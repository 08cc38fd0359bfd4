// The record calls of the SQLite back end: searches, reads with lock, writes, unlock, close.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/env.h"
#include "recordmgr/byte_images.h"
#include "recordmgr/keycodec.h"
#include "recordmgr/posblock.h"
#include "recordmgr/sqlite_bridge.h"

namespace ctb::recordmgr {
namespace {

// Stored columns of duplicate keys end in the record's 4-byte position, so the encoded value
// followed by four zero bytes sorts before every duplicate of that value, and the value followed
// by four 0xFF bytes sorts at or after all of them. Read appends one or the other to turn a value
// into a bound on the duplicates.
const std::string kLowSuffix(4, '\0');
const std::string kHighSuffix(4, '\xFF');
// Parameters 1 to 7 are taken by position, record, archive id, user, version, process and archive
// number, so key i is bound as ?(10+i): key 2 is ?12.
constexpr int kFirstKeyParam = 10;  // ?10, ?11 ...: the key columns of writes

// Key i is stored in column "k<i>": key 3 is "k3".
std::string KeyColumn(int key) {
    return "k" + std::to_string(key);
}

// Partition values are parameters ?3 (archive id), ?4 (user) and ?6 (process) everywhere;
// ?7 is the archive number written with a record.
std::string PartitionWhere(const FileSpec& s) {
    // "WHERE 1" lets every partition, seek and walk condition be appended as " AND ...", even for
    // a file with no partition.
    std::string w = " WHERE 1";
    if (ByArchive(s.partition)) w += " AND Sys_ArcId = ?3";
    if (ByUser(s.partition)) w += " AND Sys_UserNumber = ?4";
    if (ByProcess(s)) w += " AND Sys_ProcessId = ?6";
    return w;
}

}  // namespace

// Statements are built on first use and cached in fs.seeks, one per key, seek kind and key-only
// flag, at slot (key * kSeekCount + seek) * 2 + key_only: key 1, seek 2, key-only gives
// (kSeekCount + 2) * 2 + 1. A key-only statement returns pos and the key column; the others return
// pos, ver, key column and rec, the column order RunSeek reads.
Stmt* SqliteBridge::SeekStmt(FileState& fs, int key, Seek seek, bool key_only) {
    Stmt& s = fs.seeks[(key * kSeekCount + seek) * 2 + (key_only ? 1 : 0)];
    if (s.valid()) return &s;
    const std::string k = KeyColumn(key);
    std::string sql = "SELECT pos, " + (key_only ? k : "ver, " + k + ", rec") + " FROM " +
                      QuoteIdent(fs.table) + PartitionWhere(fs.layout);
    // One condition per Seek value, '$' standing for the key column; the two empty entries add no
    // key bound, and the last one finds a record by its position.
    static constexpr const char* kCondition[kSeekCount] = {" AND $ >= ?1 AND $ <= ?2",
                                                           " AND $ >= ?1",
                                                           " AND $ > ?1",
                                                           " AND $ <= ?1",
                                                           " AND $ < ?1",
                                                           "",
                                                           "",
                                                           " AND pos = ?1"};
    std::string cond = kCondition[seek];
    // The range condition names the column twice, so '$' is replaced twice; a condition without
    // '$' is left unchanged.
    if (auto at = cond.find('$'); at != std::string::npos) cond.replace(at, 1, k);
    if (auto at = cond.find('$'); at != std::string::npos) cond.replace(at, 1, k);
    sql += cond;
    // Descending order with LIMIT 1 returns the greatest match for <, <= and last; the other
    // searches return the smallest. A direct read gets neither order nor limit.
    const bool descending = seek == kSeekLe || seek == kSeekLt || seek == kSeekLast;
    if (seek != kSeekDirect) sql += " ORDER BY " + k + (descending ? " DESC" : "") + " LIMIT 1";
    // On a failed prepare the slot is emptied again, so the next call tries to prepare it anew;
    // callers turn nullptr into kIoError.
    if (int rc = db_.Prepare(sql, &s); rc != SQLITE_OK) {
        SqlFail(rc, "prepare " + fs.table);
        s = Stmt();
        return nullptr;
    }
    return &s;
}

// One statement per set of changed keys, cached under its bit mask: mask 0b101 gives "SET ver =
// ver + 1, rec = ?2, k0 = ?10, k2 = ?12". The WHERE on ver = ?5 matches nothing once another
// writer has raised the version, which Update reports as a conflict.
Stmt* SqliteBridge::UpdateStmt(FileState& fs, uint64_t changed) {
    Stmt& s = fs.updates[changed];
    if (s.valid()) return &s;
    std::string sql = "UPDATE " + QuoteIdent(fs.table) + " SET ver = ver + 1, rec = ?2";
    for (size_t i = 0; i < fs.layout.keys.size(); ++i) {
        if (changed & (uint64_t{1} << i))
            sql += ", " + KeyColumn(i) + " = ?" + std::to_string(kFirstKeyParam + i);
    }
    sql += " WHERE pos = ?1 AND ver = ?5";
    if (int rc = db_.Prepare(sql, &s); rc != SQLITE_OK) {
        SqlFail(rc, "prepare " + fs.table);
        // The failed entry made by the lookup above is removed, so the next call prepares it again
        // rather than finding an empty statement.
        fs.updates.erase(changed);
        return nullptr;
    }
    return &s;
}

// Bit i set when key i of the stored record at `pos` differs from cols[i] (every bit when the
// stored keys cannot be read: the update then rewrites them all, as a plain update would).
uint64_t SqliteBridge::ChangedKeys(FileState& fs, uint32_t pos,
                                   const std::vector<std::string>& cols) {
    // Mask of every key: three columns give 0b111. From 64 columns on, all bits are set without
    // shifting by 64.
    const uint64_t all = cols.size() >= 64 ? ~uint64_t{0} : (uint64_t{1} << cols.size()) - 1;
    // The statement reading the stored key columns by position is prepared once per file; with no
    // key columns, or when it cannot be prepared, every key counts as changed.
    if (!fs.stored_keys.valid()) {
        std::string sql = "SELECT ";
        for (size_t i = 0; i < cols.size(); ++i) sql += (i ? ", " : "") + KeyColumn(i);
        sql += " FROM " + QuoteIdent(fs.table) + " WHERE pos = ?1";
        if (cols.empty() || db_.Prepare(sql, &fs.stored_keys) != SQLITE_OK) {
            fs.stored_keys = Stmt();
            return all;
        }
    }
    Stmt& q = fs.stored_keys;
    q.BindInt(1, pos);
    uint64_t changed = all;
    // When no row has the position, every bit stays set; the update's own WHERE then matches no
    // row.
    if (q.Step() == SQLITE_ROW) {
        changed = 0;
        for (size_t i = 0; i < cols.size(); ++i)
            if (q.Blob(static_cast<int>(i)) != cols[i]) changed |= uint64_t{1} << i;
    }
    q.Reset();
    return changed;
}

// 'i' gives the insert statement, any other kind the delete; both are cached per file. The insert
// names partition columns only as the file is partitioned, with the parameter numbers
// PartitionWhere uses, and starts each record at version 0.
Stmt* SqliteBridge::WriteStmt(FileState& fs, char kind) {
    Stmt& s = kind == 'i' ? fs.insert : fs.erase;
    if (s.valid()) return &s;
    const std::string t = QuoteIdent(fs.table);
    const size_t n = fs.layout.keys.size();
    std::string sql;
    if (kind == 'i') {
        std::string cols = "pos, ", vals = "?1, ";
        if (ByArchive(fs.layout.partition)) cols += "Sys_NumArc, Sys_ArcId, ", vals += "?7, ?3, ";
        if (ByUser(fs.layout.partition)) cols += "Sys_UserNumber, ", vals += "?4, ";
        if (ByProcess(fs.layout)) cols += "Sys_ProcessId, ", vals += "?6, ";
        cols += "ver, rec", vals += "0, ?2";
        for (size_t i = 0; i < n; ++i) {
            cols += ", " + KeyColumn(i);
            vals += ", ?" + std::to_string(kFirstKeyParam + i);
        }
        sql = "INSERT INTO " + t + " (" + cols + ") VALUES (" + vals + ")";
    } else {
        // The version check makes a delete of a record changed since it was read match no row.
        sql = "DELETE FROM " + t + " WHERE pos = ?1 AND ver = ?5";
    }
    if (int rc = db_.Prepare(sql, &s); rc != SQLITE_OK) {
        SqlFail(rc, "prepare " + fs.table);
        s = Stmt();
        return nullptr;
    }
    return &s;
}

// lo and hi are bound without a copy; the row's columns are copied into `f` before Reset clears
// those bindings. Partition values are bound on every call; a statement that does not use a
// parameter is not affected by it.
int16_t SqliteBridge::RunSeek(const Cursor& c, int key, Seek seek, bool key_only,
                              std::string_view lo, std::string_view hi, uint32_t direct_pos,
                              Found* f) {
    Stmt* s = SeekStmt(*c.file, key, seek, key_only);
    if (s == nullptr) return Status::kIoError;
    if (seek == kSeekDirect) {
        s->BindInt(1, direct_pos);
    } else {
        s->BindBlobRef(1, lo);
        s->BindBlobRef(2, hi);
    }
    s->BindInt(3, c.arc_id);
    s->BindInt(4, c.user);
    s->BindInt(6, c.pid);
    const int rc = s->Step();
    int16_t status = Status::kOk;
    // A key-only row has no version: -1 marks it, and Update and Delete refuse a currency with a
    // negative version.
    if (rc == SQLITE_ROW) {
        f->pos = static_cast<uint32_t>(s->Int(0));
        if (key_only) {
            f->ver = -1;
            f->key_col.assign(s->Blob(1));
        } else {
            f->ver = s->Int(1);
            f->key_col.assign(s->Blob(2));
            f->rec.assign(s->Blob(3));
        }
    } else if (rc == SQLITE_DONE) {
        // No row is end of file here; Read turns it into kKeyNotFound for GetEqual and ReadDirect
        // into kInvalidRecordAddress.
        status = Status::kEndOfFile;
    } else {
        status = SqlFail(rc, "read " + c.file->table);
    }
    s->Reset();
    return status;
}

// Makes the found row the cursor's currency. The record buffer is swapped rather than copied, and
// image_epoch records the write epoch, so a later read can tell whether the image is still
// current.
void SqliteBridge::SetCurrency(Cursor& c, int key_no, Found& f, bool key_only) const {
    c.key_no = key_no;
    c.key_col.assign(f.key_col);
    c.pos = f.pos;
    c.ver = key_only ? -1 : f.ver;
    if (key_only) {
        c.image.clear();
    } else {
        c.image.swap(f.rec);  // f's buffer serves the next row
        c.image_epoch = epoch_;
    }
}

// The key column for a key other than the currency's is encoded again from the record image.
std::string SqliteBridge::ImageKeyColumn(const Cursor& c, int key_no) const {
    if (key_no == c.key_no) return c.key_col;
    return KeyColumnOf(*c.file, c.image, c.pos, static_cast<size_t>(key_no));
}

// The decoded key is cached on the cursor and decoded again only when the key spec or the stored
// column bytes differ from the last decode, so repeated reads of one record decode once.
void SqliteBridge::ReturnKey(const Cursor& c, int key_no, std::string* key) const {
    const KeySpec* layout = &c.file->layout.keys[key_no];
    if (layout != c.returned_spec || c.key_col != c.returned_from) {
        DecodeKey(*layout, c.key_col, &c.returned_key);
        c.returned_from.assign(c.key_col);
        c.returned_spec = layout;
    }
    key->assign(c.returned_key);
}

// The currency moves before the length check, so a too-short buffer still positions the cursor.
// The buffer then gets the first data_len bytes (none when data_len is negative) and the walk
// ends.
int16_t SqliteBridge::Deliver(Cursor& c, int key_no, Found& f, bool key_only, std::string& data,
                              int32_t& data_len, std::string& key) {
    SetCurrency(c, key_no, f, key_only);
    ReturnKey(c, key_no, &key);
    if (key_only) {
        data_len = 0;
        return Status::kOk;
    }
    if (data_len < 0 || c.image.size() > static_cast<size_t>(data_len)) {
        EndWalk(c);
        data.assign(c.image, 0, std::max(data_len, 0));
        return Fail(Status::kBufferTooShort, "record of " + std::to_string(c.image.size()) +
                                                 " bytes, room for " + std::to_string(data_len));
    }
    data.assign(c.image);
    data_len = static_cast<int32_t>(data.size());
    return Status::kOk;
}

// Locks the record found and reads it again under the lock, so the caller gets the image
// nobody else can change any more.
int16_t SqliteBridge::LockFound(uint32_t handle, Cursor& c, int key, Found* f) {
    // Whether the lock was held before decides whether a failure below may release it: a lock held
    // before this call stays.
    const int64_t byte = RecordLocks::RecordByte(c.file->table_id, f->pos);
    const bool held_before = locks_.HeldHere(byte);
    const int err = locks_.LockRecord(byte, handle);
    // EAGAIN is the lock file's answer when another process holds the record.
    if (err == EAGAIN) return Fail(Status::kRecordInUse, "record locked by another process");
    if (err != 0) return Fail(Status::kLockError, "lock file: " + platform::ErrorText(err));
    Found fresh;
    // The row is read again by position under the lock, so the version and image delivered are the
    // ones no other process can change now; a row gone meanwhile becomes kConflict.
    const int16_t s = RunSeek(c, key, kSeekDirect, false, {}, {}, f->pos, &fresh);
    if (s == Status::kOk) {
        *f = std::move(fresh);
        return Status::kOk;
    }
    if (!held_before) locks_.UnlockRecord(byte);
    return s == Status::kEndOfFile ? Fail(Status::kConflict, "record deleted meanwhile") : s;
}

// Resetting ends the statement's read but keeps it prepared, so StepWalk can bind it again.
void SqliteBridge::EndWalk(Cursor& c) {
    if (c.walk_active) c.walk.Reset();
    c.walk_active = false;
}

// One spare per key and direction at key * 2 + forward: key 2 backward is slot 4. The vector is
// sized for every key on first use.
Stmt& SqliteBridge::SpareWalkSlot(FileState& fs, int key, bool forward) {
    const size_t i = static_cast<size_t>(key) * 2 + (forward ? 1 : 0);
    if (fs.spare_walks.size() <= i) fs.spare_walks.resize(fs.layout.keys.size() * 2);
    return fs.spare_walks[i];
}

// The cursor's walk statement is parked in the file's spare slot when that slot is empty, and
// dropped otherwise; walk_key -1 then means the cursor holds no walk statement.
void SqliteBridge::SpareWalk(Cursor& c) {
    EndWalk(c);
    if (!c.walk.valid() || c.walk_key < 0) return;
    Stmt& slot = SpareWalkSlot(*c.file, c.walk_key, c.walk_forward);
    if (!slot.valid()) std::swap(slot, c.walk);
    c.walk = Stmt();
    c.walk_key = -1;
}

// Raising the epoch makes every record image and walk of an earlier epoch stale. Walks of other
// cursors end at once; the cursor passed in (an update's own) is left for Update to decide.
void SqliteBridge::InvalidateWalks(Cursor* keep) {
    ++epoch_;
    for (auto& [handle, c] : cursors_)
        if (&c != keep) EndWalk(c);
}

// A walk is one statement stepped row by row across calls, instead of a new search per GetNext or
// GetPrevious. It resumes only on the same key, direction and epoch; otherwise a statement is
// taken from the spares or prepared, then bound from the currency's key column. The key column is
// bound as a copy, since c.key_col changes while the walk goes on.
int16_t SqliteBridge::StepWalk(Cursor& c, int key, bool forward, Found* f) {
    const bool resume =
        c.walk_active && c.walk_epoch == epoch_ && c.walk_key == key && c.walk_forward == forward;
    if (!resume) {
        EndWalk(c);
        if (c.walk_key != key || c.walk_forward != forward || !c.walk.valid()) {
            SpareWalk(c);
            Stmt& spare = SpareWalkSlot(*c.file, key, forward);
            if (spare.valid()) std::swap(c.walk, spare);
        }
        if (!c.walk.valid()) {
            const std::string k = KeyColumn(key);
            const std::string sql =
                "SELECT pos, ver, " + k + ", rec FROM " + QuoteIdent(c.file->table) +
                PartitionWhere(c.file->layout) + " AND " + k +
                (forward ? " > ?1 ORDER BY " + k : " < ?1 ORDER BY " + k + " DESC");
            if (int rc = db_.Prepare(sql, &c.walk); rc != SQLITE_OK) {
                c.walk = Stmt();
                return SqlFail(rc, "prepare " + c.file->table);
            }
        }
        c.walk_key = key;
        c.walk_forward = forward;
        c.walk.BindBlob(1, c.key_col);
        c.walk.BindInt(3, c.arc_id);
        c.walk.BindInt(4, c.user);
        c.walk.BindInt(6, c.pid);
        c.walk_active = true;
        c.walk_epoch = epoch_;
    }
    // End of rows or an error ends the walk, so the next call binds the statement afresh.
    const int rc = c.walk.Step();
    if (rc != SQLITE_ROW) {
        const int16_t s =
            rc == SQLITE_DONE ? Status::kEndOfFile : SqlFail(rc, "read " + c.file->table);
        EndWalk(c);
        return s;
    }
    f->pos = static_cast<uint32_t>(c.walk.Int(0));
    f->ver = c.walk.Int(1);
    f->key_col.assign(c.walk.Blob(2));
    f->rec.assign(c.walk.Blob(3));
    return Status::kOk;
}

// The lock and key-only biases are stripped from op in that order. A locking read of keys alone is
// refused, as is a key number outside the file's keys.
int16_t SqliteBridge::Read(uint32_t handle, Cursor& c, int16_t op, std::string& data,
                           int32_t& data_len, std::string& key, int16_t key_len, int16_t key_no) {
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
    const bool dup = c.file->dup[key_no];
    // The key length is clamped to the key buffer: a negative length gives 0, and 30 with a
    // 20-byte key gives 20.
    const size_t given = std::clamp<size_t>(key_len < 0 ? 0 : key_len, 0, key.size());
    std::string lo, hi;
    auto value = [&] { return EncodeKeyValue(c.file->layout.keys[key_no], key.substr(0, given)); };
    Seek seek;
    switch (op) {
        case Op::kGetEqual:
            lo = hi = value();
            // For a duplicate key, GetEqual covers every position of the value: value+00000000 to
            // value+FFFFFFFF.
            if (dup) lo += kLowSuffix, hi += kHighSuffix;
            seek = kSeekEq;
            break;
        case Op::kGetGreaterOrEqual:
            seek = kSeekGe, lo = value() + (dup ? kLowSuffix : "");
            break;
        case Op::kGetGreater:
            seek = kSeekGt, lo = value() + (dup ? kHighSuffix : "");
            break;
        case Op::kGetLessThan:
            seek = kSeekLt, lo = value() + (dup ? kLowSuffix : "");
            break;
        case Op::kGetLessOrEqual:
            seek = kSeekLe, lo = value() + (dup ? kHighSuffix : "");
            break;
        case Op::kGetFirst:
            seek = kSeekFirst;
            break;
        case Op::kGetLast:
            seek = kSeekLast;
            break;
        case Op::kGetNext:
        case Op::kGetPrevious:
            // GetNext and GetPrevious need a currency, and on the same key number.
            if (c.key_no < 0) return Status::kInvalidPositioning;
            if (c.key_no != key_no) return Status::kDifferentKeyNumber;
            seek = op == Op::kGetNext ? kSeekGt : kSeekLt;
            break;
        default:
            return Status::kInvalidOperation;
    }
    Found& f = found_;
    const bool next = op == Op::kGetNext || op == Op::kGetPrevious;
    int16_t s;
    // A walk is used only inside a transaction and only for full reads without lock; any other
    // read ends the cursor's walk and searches anew.
    if (next && transaction_ && !key_only && !lock) {
        s = StepWalk(c, key_no, op == Op::kGetNext, &f);
    } else {
        EndWalk(c);
        // GetNext / GetPrevious search from the currency's key.
        s = RunSeek(c, key_no, seek, key_only, next ? std::string_view(c.key_col) : lo, hi, 0, &f);
    }
    // Only GetEqual reports a miss as kKeyNotFound; the other searches keep kEndOfFile.
    if (s == Status::kEndOfFile && op == Op::kGetEqual) return Status::kKeyNotFound;
    if (s != Status::kOk) return s;
    // LockFound may replace the row in `f` with the one read under the lock, and that is what
    // Deliver returns.
    if (lock && (s = LockFound(handle, c, key_no, &f)) != Status::kOk) return s;
    return Deliver(c, key_no, f, key_only, data, data_len, key);
}

// The fast path of ReadDirect below, for a caller that needs the key and length alone.
bool SqliteBridge::CurrentRecordKey(const std::string& pos_block, uint32_t pos, int16_t key_no,
                                    int32_t max_len, std::string* key, int32_t* len) {
    // Returns false whenever the full path of ReadDirect is needed: no database or transaction, a
    // stale handle, or a currency that is not this position with a current image on this key that
    // fits max_len.
    uint32_t handle = 0, generation = 0;
    if (!db_.is_open() || !transaction_ || !ParseBlockHandle(pos_block, &handle, &generation) ||
        generation != generation_) {
        return false;
    }
    const auto it = cursors_.find(handle);
    if (it == cursors_.end()) return false;
    const Cursor& c = it->second;
    if (pos == 0 || pos != c.pos || c.ver < 0 || c.image_epoch != epoch_ || c.image.empty() ||
        key_no != c.key_no || max_len < 0 || c.image.size() > static_cast<size_t>(max_len)) {
        return false;
    }
    // The error text is cleared here as RecordCall clears it, since this path does not go through
    // RecordCall.
    text_error_sql_.clear();
    ReturnKey(c, key_no, key);
    *len = static_cast<int32_t>(c.image.size());
    return true;
}

int16_t SqliteBridge::ReadDirect(uint32_t handle, Cursor& c, bool lock, std::string& data,
                                 int32_t& data_len, std::string& key, int16_t key_no) {
    // The data buffer carries the position as 4 little-endian bytes.
    if (data_len < 4 || data.size() < 4) return Status::kBufferTooShort;
    Found& f = found_;
    const uint32_t pos = Le32(data);
    // The image is served without a query only in a transaction, without lock, for the current
    // position, with a full image of the current epoch, so no write has happened since it was
    // read.
    if (!lock && transaction_ && pos != 0 && pos == c.pos && c.ver >= 0 &&
        c.image_epoch == epoch_ && !c.image.empty()) {
        // The current record, read in this transaction with no write since: a walk on the
        // same key goes on from it, since the currency does not move.
        if (key_no != c.key_no) {
            EndWalk(c);
            c.key_col = ImageKeyColumn(c, key_no);
            c.key_no = key_no;
        }
        ReturnKey(c, key_no, &key);
        if (data_len < 0 || c.image.size() > static_cast<size_t>(data_len)) {
            EndWalk(c);
            data.assign(c.image, 0, std::max(data_len, 0));
            return Fail(Status::kBufferTooShort, "record of " + std::to_string(c.image.size()) +
                                                     " bytes, room for " +
                                                     std::to_string(data_len));
        }
        data.assign(c.image);
        data_len = static_cast<int32_t>(data.size());
        return Status::kOk;
    }
    // Any other direct read ends the walk and reads the row by position.
    EndWalk(c);
    int16_t s = RunSeek(c, key_no, kSeekDirect, false, {}, {}, pos, &f);
    // A position with no row is an invalid record address.
    if (s == Status::kEndOfFile) return Status::kInvalidRecordAddress;
    if (s != Status::kOk) return s;
    if (lock && (s = LockFound(handle, c, key_no, &f)) != Status::kOk) return s;
    return Deliver(c, key_no, f, false, data, data_len, key);
}

std::vector<std::string> SqliteBridge::KeyColumns(const FileState& fs, std::string_view rec,
                                                  uint32_t pos) const {
    std::vector<std::string> cols;
    KeyColumnsInto(fs, rec, pos, &cols);
    return cols;
}

void SqliteBridge::KeyColumnsInto(const FileState& fs, std::string_view rec, uint32_t pos,
                                  std::vector<std::string>* cols) const {
    cols->resize(fs.layout.keys.size());
    for (size_t i = 0; i < cols->size(); ++i) KeyColumnInto(fs, rec, pos, i, &(*cols)[i]);
}

std::string SqliteBridge::KeyColumnOf(const FileState& fs, std::string_view rec, uint32_t pos,
                                      size_t key) const {
    std::string col;
    KeyColumnInto(fs, rec, pos, key, &col);
    return col;
}

void SqliteBridge::KeyColumnInto(const FileState& fs, std::string_view rec, uint32_t pos,
                                 size_t key, std::string* col) const {
    // A duplicate key's column gets the position appended big-endian, so duplicates of one value
    // sort by position: position 0x00010203 adds bytes 00 01 02 03.
    EncodeKeyOfRecord(fs.layout.keys[key], rec, col);
    if (!fs.dup[key]) return;
    const char suffix[4] = {static_cast<char>(pos >> 24), static_cast<char>(pos >> 16),
                            static_cast<char>(pos >> 8), static_cast<char>(pos)};
    col->append(suffix, 4);  // PositionSuffix(pos)
}

// Bit i set when a segment of key i has other bytes in `rec` than in the image of the
// cursor's record (the version the update applies to): equal bytes give the same key.
uint64_t SqliteBridge::ImageChangedKeys(const Cursor& c, std::string_view rec) const {
    // Segment positions count from 1: a segment at 5 of length 4 compares bytes 4 to 7. A segment
    // beyond the end of either record counts as changed, and one differing segment is enough for
    // its key.
    const std::string_view old(c.image);
    uint64_t changed = 0;
    const std::vector<KeySpec>& keys = c.file->layout.keys;
    for (size_t i = 0; i < keys.size(); ++i) {
        for (const SegmentSpec& g : keys[i].segments) {
            const size_t at = static_cast<size_t>(g.pos - 1), len = static_cast<size_t>(g.len);
            if (at + len > rec.size() || at + len > old.size() ||
                std::memcmp(rec.data() + at, old.data() + at, len) != 0) {
                changed |= uint64_t{1} << i;
                break;
            }
        }
    }
    return changed;
}

int16_t SqliteBridge::InsertOne(Cursor& c, std::string_view rec, uint32_t* pos,
                                std::vector<std::string>* cols) {
    FileState& fs = *c.file;
    // NextPosition gives the new record's position; it goes into the duplicate-key suffixes, so
    // the key columns are encoded after it.
    if (int16_t s = NextPosition(fs, pos)) return s;
    KeyColumnsInto(fs, rec, *pos, cols);
    Stmt* st = WriteStmt(fs, 'i');
    if (st == nullptr) return Status::kIoError;
    st->BindInt(1, *pos);
    // rec and the key columns are bound without a copy; both outlive the Reset below.
    st->BindBlobRef(2, rec);
    st->BindInt(3, c.arc_id);
    // The archive number goes in as text; the insert statement reads it only in a file partitioned
    // by archive.
    st->BindTextRef(7, c.num_arc);
    st->BindInt(4, c.user);
    st->BindInt(6, c.pid);
    for (size_t i = 0; i < cols->size(); ++i) st->BindBlobRef(kFirstKeyParam + i, (*cols)[i]);
    const int rc = st->Step();
    const int16_t s = rc == SQLITE_DONE ? Status::kOk : SqlFail(rc, "insert into " + fs.table);
    st->Reset();
    return s;
}

int16_t SqliteBridge::Insert(Cursor& c, std::string& data, int32_t& data_len, std::string& key,
                             int16_t key_no) {
    if (c.mode == OpenMode::kReadOnly) return Status::kAccessDenied;
    if (key_no < 0 || static_cast<size_t>(key_no) >= c.file->layout.keys.size()) {
        return Status::kInvalidKeyNumber;
    }
    if (data_len <= 0 || static_cast<size_t>(data_len) > data.size()) {
        return Status::kBufferTooShort;
    }
    bool own = false;
    // `own` tells EndWrite whether this call began the write, so that it ends only what it began.
    if (int16_t s = BeginWrite(&own)) return s;
    Found& f = found_;
    std::vector<std::string>& cols = cols_;
    int16_t s = InsertOne(c, std::string_view(data).substr(0, data_len), &f.pos, &cols);
    if ((s = EndWrite(own, s)) != Status::kOk) return s;
    // The currency is set only after the write ends well, with version 0 as inserted and the
    // encoded key column moved out of the shared buffer.
    f.ver = 0;
    f.rec.assign(data, 0, data_len);
    f.key_col.swap(cols[key_no]);
    SetCurrency(c, key_no, f, false);
    ReturnKey(c, key_no, &key);
    return Status::kOk;
}

int16_t SqliteBridge::InsertExt(Cursor& c, std::string& data, int32_t& data_len, std::string& key,
                                int16_t key_no) {
    if (c.mode == OpenMode::kReadOnly) return Status::kAccessDenied;
    if (key_no < 0 || static_cast<size_t>(key_no) >= c.file->layout.keys.size()) {
        return Status::kInvalidKeyNumber;
    }
    // The buffer holds a 2-byte count and the records; SplitExtendedRecords checks it before any
    // write begins.
    if (data_len < 2 || static_cast<size_t>(data_len) > data.size()) {
        return Status::kBufferTooShort;
    }
    const std::string_view buf(data.data(), data_len);
    std::vector<std::string_view> recs;
    if (int16_t s = SplitExtendedRecords(buf, &recs)) return s;
    bool own = false;
    if (int16_t s = BeginWrite(&own)) return s;
    // The reply is a little-endian count in 2 bytes and one 4-byte position per record written: 3
    // records give 2 + 12 = 14 bytes.
    std::string out;
    AppendLe(&out, 0, 2);
    Found& last = found_;  // the last record written; its bytes are in `data` until the end
    std::string_view last_rec;
    std::vector<std::string>& cols = cols_;
    int16_t failed = Status::kOk;
    size_t done = 0;
    for (; done < recs.size(); ++done) {
        uint32_t pos = 0;
        // The loop stops at the first failing record; `done` counts those inserted before it.
        if ((failed = InsertOne(c, recs[done], &pos, &cols)) != Status::kOk) break;
        AppendLe(&out, pos, 4);
        last.pos = pos;
        last.key_col.swap(cols[key_no]);
        last_rec = recs[done];
    }
    const int16_t s = EndWrite(own, failed);
    // When EndWrite returns a status other than the loop's, no record is reported written and the
    // currency stays.
    if (s != failed) done = 0;  // the commit failed: nothing was written
    if (done > 0) {
        last.ver = 0;
        last.rec.assign(last_rec);
        SetCurrency(c, key_no, last, false);
        ReturnKey(c, key_no, &key);
    }
    out.resize(2 + 4 * done);
    out[0] = static_cast<char>(done & 0xFF), out[1] = static_cast<char>(done >> 8);
    data = std::move(out);
    data_len = static_cast<int32_t>(data.size());
    return s;
}

int16_t SqliteBridge::Update(Cursor& c, std::string& data, int32_t& data_len, std::string& key,
                             int16_t key_no) {
    FileState& fs = *c.file;
    if (c.mode == OpenMode::kReadOnly) return Status::kAccessDenied;
    if (key_no < 0 || static_cast<size_t>(key_no) >= fs.layout.keys.size()) {
        return Status::kInvalidKeyNumber;
    }
    // An update needs a full currency: a position and a version, not a key-only read.
    if (c.pos == 0 || c.ver < 0) return Status::kInvalidPositioning;
    if (data_len <= 0 || static_cast<size_t>(data_len) > data.size()) {
        return Status::kBufferTooShort;
    }
    bool own = false;
    if (int16_t s = BeginWrite(&own, &c)) return EndWalk(c), s;
    // A lock held by another owner refuses the update before anything is written; the write begun
    // is ended with that status.
    if (locks_.HeldElsewhere(RecordLocks::RecordByte(fs.table_id, c.pos), !own)) {
        EndWalk(c);
        return EndWrite(own, Fail(Status::kRecordInUse, "record locked by another process"));
    }
    const std::string_view rec(data.data(), data_len);
    // Only the keys that change are encoded (and the key of the currency).
    std::vector<std::string>& cols = cols_;
    bool same_key = false;  // the currency's key column stays as it is
    uint64_t changed;
    // With a current image and fewer than 64 keys, changes are found by comparing segment bytes,
    // and only changed keys and the requested key are encoded. Otherwise every key is encoded and
    // compared with the stored columns.
    if (c.ver >= 0 && !c.image.empty() && fs.layout.keys.size() < 64) {
        changed = ImageChangedKeys(c, rec);
        cols.resize(fs.layout.keys.size());
        for (size_t i = 0; i < cols.size(); ++i) {
            const bool same = (changed & (uint64_t{1} << i)) == 0;
            if (same && i == static_cast<size_t>(key_no) && key_no == c.key_no)
                same_key = true;  // unchanged: the currency's bytes are its bytes
            else if (!same || i == static_cast<size_t>(key_no))
                KeyColumnInto(fs, rec, c.pos, i, &cols[i]);
        }
    } else {
        KeyColumnsInto(fs, rec, c.pos, &cols);
        changed = ChangedKeys(fs, c.pos, cols);
    }
    // A walk of this cursor goes on after the update when its key stays: its index is not
    // touched, so stepping on sees what a new search from the current key would.
    if (c.walk_active && (changed & (uint64_t{1} << c.walk_key)) != 0) EndWalk(c);
    // Only the changed key columns are set, so the indexes of unchanged keys are not touched.
    Stmt* st = UpdateStmt(fs, changed);
    if (st == nullptr) return EndWalk(c), EndWrite(own, Status::kIoError);
    st->BindInt(1, c.pos);
    st->BindBlobRef(2, rec);
    st->BindInt(5, c.ver);
    for (size_t i = 0; i < cols.size(); ++i)
        if (changed & (uint64_t{1} << i)) st->BindBlobRef(kFirstKeyParam + i, cols[i]);
    const int rc = st->Step();
    int16_t s = rc == SQLITE_DONE ? Status::kOk : SqlFail(rc, "update " + fs.table);
    // No changed row means the version no longer matched or the row is gone: a conflict, though
    // the statement itself succeeded.
    if (s == Status::kOk && sqlite3_changes(db_.get()) == 0) {
        s = Fail(Status::kConflict, "record changed or deleted by another since it was read");
    }
    st->Reset();
    if ((s = EndWrite(own, s)) != Status::kOk) return EndWalk(c), s;
    // The cursor's version follows the ver + 1 of the statement, so a second update from the same
    // currency matches.
    ++c.ver;
    if (key_no != c.key_no) EndWalk(c);
    c.key_no = key_no;
    if (!same_key) c.key_col.swap(cols[key_no]);
    c.image.assign(rec);
    c.image_epoch = epoch_;
    // RecordCall raised the epoch before this update, so a walk that survived is moved to the new
    // epoch to stay resumable.
    if (c.walk_active) c.walk_epoch = epoch_;
    ReturnKey(c, key_no, &key);
    return Status::kOk;
}

int16_t SqliteBridge::Delete(Cursor& c, int16_t /*key_no*/) {
    FileState& fs = *c.file;
    // A delete needs a full currency, and like an update is refused when another owner holds the
    // record's lock.
    if (c.mode == OpenMode::kReadOnly) return Status::kAccessDenied;
    if (c.pos == 0 || c.ver < 0) return Status::kInvalidPositioning;
    const int64_t byte = RecordLocks::RecordByte(fs.table_id, c.pos);
    bool own = false;
    if (int16_t s = BeginWrite(&own)) return s;
    if (locks_.HeldElsewhere(byte, !own)) {
        return EndWrite(own, Fail(Status::kRecordInUse, "record locked by another process"));
    }
    Stmt* st = WriteStmt(fs, 'd');
    if (st == nullptr) return EndWrite(own, Status::kIoError);
    st->BindInt(1, c.pos);
    st->BindInt(5, c.ver);
    const int rc = st->Step();
    int16_t s = rc == SQLITE_DONE ? Status::kOk : SqlFail(rc, "delete from " + fs.table);
    // As in Update, a version mismatch or a vanished row deletes nothing and is reported as a
    // conflict.
    if (s == Status::kOk && sqlite3_changes(db_.get()) == 0) {
        s = Fail(Status::kConflict, "record changed or deleted by another since it was read");
    }
    st->Reset();
    if ((s = EndWrite(own, s)) != Status::kOk) return s;
    // The key bytes stay, so GetNext and GetPrevious continue from where the record was.
    locks_.UnlockRecord(byte);
    c.pos = 0;
    c.ver = -1;
    c.image.clear();
    return Status::kOk;
}

int16_t SqliteBridge::Unlock(uint32_t handle, Cursor& c, const std::string& data, int32_t data_len,
                             int16_t key_no) {
    // key_no -2 releases every lock of the handle; -1 takes the position from the data buffer; a
    // key number of 0 or more releases the currency's record; below -2 is invalid. Position 0
    // releases nothing.
    if (key_no == -2) {
        locks_.UnlockOwner(handle);
        return Status::kOk;
    }
    uint32_t pos = c.pos;
    if (key_no == -1) {
        if (data_len < 4 || data.size() < 4) return Status::kBufferTooShort;
        pos = Le32(data);
    } else if (key_no < -2) {
        return Status::kInvalidKeyNumber;
    }
    if (pos != 0) locks_.UnlockRecord(RecordLocks::RecordByte(c.file->table_id, pos));
    return Status::kOk;
}

int16_t SqliteBridge::RecordCall(int16_t op, std::string& pos_block, std::string& data,
                                 int32_t& data_len, std::string& key, int16_t key_len,
                                 int16_t key_no) {
    // Every record call checks the handle and its generation in the position block, so a block
    // from an earlier open of the record manager gets kFileNotOpen.
    text_error_sql_.clear();
    if (!db_.is_open()) return Fail(Status::kInactive, "record manager not initialized");
    uint32_t handle = 0, generation = 0;
    if (!ParseBlockHandle(pos_block, &handle, &generation) || generation != generation_) {
        return Status::kFileNotOpen;
    }
    auto it = cursors_.find(handle);
    if (it == cursors_.end()) return Status::kFileNotOpen;
    Cursor& c = it->second;
    // The base operation without the lock and key-only biases decides whether the cursor's walk
    // may survive the call.
    const int16_t base = op % Op::kLock % Op::kKeyOnly;
    // A walk survives a GetNext/GetPrevious, and may survive a read of the current record
    // (ReadDirect) or an update of it (Update): those decide.
    if (base != Op::kGetNext && base != Op::kGetPrevious && op != Op::kGetDirect &&
        op != Op::kUpdate) {
        EndWalk(c);
    }
    // Any write raises the epoch and ends other cursors' walks before it runs; an update keeps its
    // own cursor's walk for Update to judge.
    if (op == Op::kInsert || op == Op::kUpdate || op == Op::kDelete || op == Op::kInsertExt) {
        InvalidateWalks(op == Op::kUpdate ? &c : nullptr);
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
            s = Delete(c, key_no);
            break;
        case Op::kUnlock:
            s = Unlock(handle, c, data, data_len, key_no);
            break;
        case Op::kInsertExt:
            s = InsertExt(c, data, data_len, key, key_no);
            break;
        case Op::kGetPosition:
            if (c.pos == 0) return Status::kInvalidPositioning;
            data.clear();
            AppendLe(&data, c.pos, 4);
            data_len = 4;
            s = Status::kOk;
            break;
        default:
            s = Read(handle, c, op, data, data_len, key, key_len, key_no);
    }
    // The currency's position is written back into the position block after every call that leaves
    // one.
    if (c.pos != 0) SetBlockPosition(pos_block, c.pos);
    return s;
}

}  // namespace ctb::recordmgr
