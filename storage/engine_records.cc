// The file engine's record operations on the current table g_Ilin.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "env/locks.h"
#include "env/messages.h"
#include "env/sysutil.h"
#include "platform/numimage.h"
#include "platform/presenter.h"
#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/engine_internal.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "storage/vectors.h"

namespace ctb {
namespace internal {
namespace {

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr uint64_t kBlanks = 0x2020202020202020ULL;

// Blanks the zero bytes of the eight bytes at p; false when there was none.
bool BlankWord(char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    // The top bit of each zero byte and of no other: the sum stays inside its byte.
    const uint64_t zero = ~(((v & kLow7) + kLow7) | v) & ~kLow7;
    if (zero == 0) return false;
    v |= kBlanks & ((zero >> 7) * 0xFF);
    std::memcpy(p, &v, 8);
    return true;
}

}  // namespace

// Here, next to its callers, so that they get it inline.
bool BlankZeroBytes(char* bytes, size_t size) {
    char* p = bytes;
    char* const end = bytes + size;
    bool found = false;
    while (end - p >= 8) {
        if (end - p >= 32) {
            // Over a long stretch the library's vector search finds the next zero byte...
            char* const zero = static_cast<char*>(std::memchr(p, '\0', end - p));
            if (zero == nullptr) return found;
            p = zero;
        }
        // ...and the words from there are blanked while they hold zero bytes: an empty field
        // is zero bytes throughout, a search per byte would cost a call each.
        while (end - p >= 8 && BlankWord(p)) {
            p += 8;
            found = true;
        }
        if (end - p >= 8) p += 8;  // a word without zero bytes
    }
    for (; p < end; ++p) {
        if (*p == '\0') {
            *p = ' ';
            found = true;
        }
    }
    return found;
}

}  // namespace internal

namespace {

namespace Op = recordmgr::Op;
namespace Status = recordmgr::Status;

int16_t CurrentTable() {
    return StorageGlobals().g_Ilin;
}

// Opens the file when needed; its status, 0 when it was open.
int16_t Ready(int file) {
    return FileIsOpen(file) ? 0 : BtrOpen(file, 0);
}

std::string PadKey(std::string_view key, int length) {
    std::string k(key.substr(0, static_cast<size_t>(std::max(length, 0))));
    k.resize(static_cast<size_t>(std::max(length, 0)), '\0');
    return k;
}

std::string LastFour(const std::string& block) {
    return block.size() >= 4 ? block.substr(block.size() - 4) : std::string(4, '\0');
}

// The table's record length for reads by position and equal key (text tables: the file's).
int32_t ReadLength(int16_t t, int file) {
    if (internal::TableIsText(t)) {
        const DesFile* d = internal::FileDes(file);
        return d ? d->RECLEN : 0;
    }
    return internal::TableLength(t);
}

// The data length of writes (text tables: the area's data length).
int32_t WriteLength(int16_t t) {
    return internal::TableIsText(t) ? AreaLength(t) : internal::TableLength(t);
}

// Zero bytes of the text key segments (TYPE 0) of every key become blanks, in `record`.
bool BlankTextKeySegments(int file, char* record, size_t size) {
    bool changed = false;
    for (const auto& [start, len] : internal::FileInfo(file).text_key_runs) {
        const size_t from = std::min(size, static_cast<size_t>(start));
        const size_t to = std::min(size, from + static_cast<size_t>(len));
        changed |= internal::BlankZeroBytes(record + from, to - from);
    }
    return changed;
}

bool BlankTextKeySegments(int file, std::string* record) {
    return BlankTextKeySegments(file, record->data(), record->size());
}

// Offsets and lengths of the text fields of a table (types 1, 2, 4, 10, 11); 90055 for a
// type outside the known list, once per table.
const std::vector<std::pair<int32_t, int32_t>>& TextFields(int16_t t) {
    EngineState& e = EngineGlobals();
    const size_t i = static_cast<size_t>(std::max<int16_t>(t, 0));
    if (i >= e.text_fields.size()) {
        e.text_fields.resize(i + 1);
        e.text_fields_built.resize(i + 1, 0);
    }
    if (!e.text_fields_built[i]) {
        e.text_fields_built[i] = 1;
        const int n = FieldCount(t);
        for (int f = 1; f <= n; ++f) {
            const FieldDescriptor d = FieldDescriptorOf(t, f);
            switch (BaseType(d.type)) {
                case 1:
                case 2:
                case 4:
                case 10:
                case 11:
                    e.text_fields[i].emplace_back(d.offset, d.len);
                    break;
                case 6:
                case 7:
                case 8:
                case 9:
                case 12:
                case 28:
                case 49:
                    break;
                default:
                    ShowMessage(90055);
            }
        }
        internal::JoinRanges(&e.text_fields[i]);
    }
    return e.text_fields[i];
}

void BlankTextFields(int16_t t, char* record, size_t size) {
    for (const auto& [offset, len] : TextFields(t)) {
        const size_t from = std::min(size, static_cast<size_t>(offset));
        const size_t to = std::min(size, from + static_cast<size_t>(len));
        internal::BlankZeroBytes(record + from, to - from);
    }
}

void BlankTextFields(int16_t t, std::string* record) {
    BlankTextFields(t, record->data(), record->size());
}

// A record buffer of the engine's state lent to one call (EngineState::read_buffer).
class LentBuffer {
  public:
    explicit LentBuffer(std::string* home) : home_(home), bytes(std::move(*home)) { bytes.clear(); }
    ~LentBuffer() { *home_ = std::move(bytes); }
    LentBuffer(const LentBuffer&) = delete;
    LentBuffer& operator=(const LentBuffer&) = delete;

  private:
    std::string* home_;

  public:
    std::string bytes;
};

std::string FoundKey(int file, int k, std::string key) {
    ApplyCaseRule(file, k, &key);
    return key;
}

// The lock test of reads with lock: false (the read gives 84) when another holds the record.
// A refused lock also drops the record manager's lock just taken, so that others are not
// kept out by a read that failed.
bool LockTestPasses(int file, const LockArgs& lock) {
    // A waiting release of the file's record locks would drop the one just taken: the file's
    // earlier locks stay instead, until its next BtrUnlock.
    EngineGlobals().deferred_unlocks.erase(file);
    const std::string text = LockKeyFromArea();
    if (text.empty()) {
        ShowMessage(95256);
        return true;
    }
    if (LockOperation(text, lock.program_key, lock.year, lock.archive) == 1) return true;
    std::string data = LastFour(internal::PosBlock(file)), key;
    int32_t len = 4;
    BtrCall(Op::kUnlock, internal::PosBlock(file), data, len, key, -1);
    return false;
}

// GetGreaterOrEqual, GetNext, GetPrevious, GetLessThan, GetFirst, GetLast: the area receives
// the record padded or cut to the table's length, whatever the status.
int16_t ReadFill(int16_t base, std::string* position, int k, std::string_view key_in,
                 std::string* key_out, int16_t bias, const LockArgs& lock, bool check_all) {
    const int16_t t = CurrentTable();
    const int file = internal::TableFile(t);
    if (key_out) key_out->clear();
    if (int16_t s = Ready(file)) return s;
    const bool blank = base == Op::kGetFirst || base == Op::kGetLast;
    std::string key = blank ? std::string(static_cast<size_t>(KeyLength(file, k)), ' ')
                            : PadKey(key_in, KeyLength(file, k));
    const DesFile* d = internal::FileDes(file);
    int32_t len = d ? d->RECLEN : 0;
    // Room for `len` bytes: the record manager fills the (empty) buffer, and what the area
    // gets is padded below all the same.
    LentBuffer lent(&EngineGlobals().read_buffer);
    std::string& data = lent.bytes;
    int16_t status = BtrCall(static_cast<int16_t>(base + bias), internal::PosBlock(file), data, len,
                             key, static_cast<int16_t>(k - 1));
    data.resize(std::min(data.size(), static_cast<size_t>(std::max(len, 0))));
    AreaPutPadded(t, data, internal::TableLength(t));
    if (status != 0 && (check_all || status != 9)) {
        BtrCheckStatus(file, base + bias, status);
        return status;
    }
    if (status == 0 && bias == Op::kLock && !LockTestPasses(file, lock))
        return Status::kRecordInUse;
    if (key_out) *key_out = FoundKey(file, k, std::move(key));
    if (status == 0 && position) *position = LastFour(internal::PosBlock(file));
    return status;
}

// Updates and deletes re-read the record at its position between tries.
bool Retry(int16_t status) {
    return status == Status::kConflict || status == Status::kFileInUse;
}

}  // namespace

std::string LockKeyFromArea() {
    const int16_t t = CurrentTable();
    const std::string area = AreaGet(t);
    const EngineFile& f = internal::FileInfo(internal::TableFile(t));
    std::string text;
    if (!f.keys.empty()) {
        for (const EngineKey::Seg& seg : f.keys.front().segs) {
            const size_t from = static_cast<size_t>(seg.pos - 1);
            if (from < area.size()) text += area.substr(from, static_cast<size_t>(seg.len));
        }
    }
    if (!platform::CSNull(text)) return text;
    text = AreaGetKeyPadre(t);
    return platform::CSNull(text) ? std::string() : text;
}

int16_t BtrGetEqual(std::string* position, int k, std::string* key, std::string* key_out,
                    int16_t bias, const LockArgs& lock) {
    const int16_t t = CurrentTable();
    const int file = internal::TableFile(t);
    if (key_out) key_out->clear();
    if (int16_t s = Ready(file)) return s;
    *key = PadKey(*key, KeyLength(file, k));
    std::string found = *key;
    int32_t len = ReadLength(t, file);
    LentBuffer lent(&EngineGlobals().read_buffer);
    std::string& data = lent.bytes;
    data.assign(static_cast<size_t>(len), '\0');
    const int16_t status =
        BtrCall(static_cast<int16_t>(Op::kGetEqual + bias), internal::PosBlock(file), data, len,
                found, static_cast<int16_t>(k - 1));
    data.resize(std::min(data.size(), static_cast<size_t>(std::max(len, 0))));
    AreaPut(t, data);
    if (status != 0) {
        BtrCheckStatus(file, Op::kGetEqual + bias, status);
        return status;
    }
    if (bias == Op::kLock && !LockTestPasses(file, lock)) return Status::kRecordInUse;
    if (key_out) *key_out = FoundKey(file, k, found);
    if (position) *position = LastFour(internal::PosBlock(file));
    return 0;
}

int16_t BtrGetGreaterOrEqual(std::string* position, int k, std::string_view key_in,
                             std::string* key_out, int16_t bias, const LockArgs& lock) {
    return ReadFill(Op::kGetGreaterOrEqual, position, k, key_in, key_out, bias, lock, false);
}

int16_t BtrGetNext(std::string* position, int k, std::string_view key_in, std::string* key_out,
                   const LockArgs& lock) {
    return ReadFill(Op::kGetNext, position, k, key_in, key_out, 0, lock, false);
}

int16_t BtrGetPrevious(std::string* position, int k, std::string_view key_in,
                       std::string* key_out) {
    return ReadFill(Op::kGetPrevious, position, k, key_in, key_out, 0, {}, false);
}

int16_t BtrGetLessThan(std::string* position, int k, std::string_view key_in, std::string* key_out,
                       int16_t bias, const LockArgs& lock) {
    return ReadFill(Op::kGetLessThan, position, k, key_in, key_out, bias, lock, false);
}

int16_t BtrGetFirst(std::string* position, int k, std::string* key_out) {
    return ReadFill(Op::kGetFirst, position, k, {}, key_out, 0, {}, true);
}

int16_t BtrGetLast(std::string* position, int k, std::string* key_out) {
    return ReadFill(Op::kGetLast, position, k, {}, key_out, 0, {}, true);
}

namespace {

// GetDirect; with `fill` false the area keeps its content (the record read is only checked
// as AreaPut would check it).
int16_t DirectRead(std::string_view position, int k, std::string* key_out, int16_t bias,
                   const LockArgs& lock, bool fill) {
    const int16_t t = CurrentTable();
    const int file = internal::TableFile(t);
    if (key_out) key_out->clear();
    if (int16_t s = Ready(file)) return s;
    int32_t len = ReadLength(t, file);
    LentBuffer lent(&EngineGlobals().read_buffer);
    std::string& data = lent.bytes;
    if (fill) {
        data.assign(static_cast<size_t>(std::max(len, 4)), '\0');
        data.replace(0, std::min<size_t>(4, position.size()), position.substr(0, 4));
    } else {
        // Only a record found is checked: the record manager needs the position alone.
        data.assign(position.substr(0, 4));
        data.resize(4, '\0');
    }
    std::string key(static_cast<size_t>(KeyLength(file, k)), ' ');
    const int16_t status =
        BtrCall(static_cast<int16_t>(Op::kGetDirect + bias), internal::PosBlock(file), data, len,
                key, static_cast<int16_t>(k - 1));
    // The area receives the returned buffer whatever the status, as every read by key does.
    data.resize(std::min(data.size(), static_cast<size_t>(std::max(len, 0))));
    if (fill) {
        AreaPut(t, data);
    } else if (status == 0 && !data.empty() &&
               static_cast<int>(data.size()) != internal::TableLength(t) &&
               !internal::TableIsText(t)) {
        ShowMessage(90004, std::to_string(t));
    }
    if (status != 0) {
        BtrCheckStatus(file, Op::kGetDirect + bias, status);
        return status;
    }
    if (bias == Op::kLock && !LockTestPasses(file, lock)) return Status::kRecordInUse;
    if (key_out) *key_out = FoundKey(file, k, std::move(key));
    return 0;
}

}  // namespace

int16_t BtrGetDirect(std::string_view position, int k, std::string* key_out, int16_t bias,
                     const LockArgs& lock) {
    return DirectRead(position, k, key_out, bias, lock, true);
}

// Inside a unit's write group the record to update is mostly the one just read at that
// position, and the record manager then knows its key without a search. The answer counts
// in the group as the call it replaces; anything else goes the way of a real read.
int16_t internal::PositionOnRecord(std::string_view position, int k, std::string* key_out) {
    EngineState& e = EngineGlobals();
    const int16_t t = CurrentTable();
    // Text tables (whose reads take the file's length) and tables outside the catalogue go
    // the way of a real read.
    const EngineTable* info = internal::TableInfo(t);
    const std::string* block = info && !info->text ? &internal::PosBlock(info->file) : nullptr;
    if (block && !block->empty() && e.bridge && e.unit_open && e.bridge->Transaction()) {
        uint32_t pos = 0;
        for (size_t i = 0; i < 4 && i < position.size(); ++i)
            pos |= static_cast<uint32_t>(static_cast<uint8_t>(position[i])) << (8 * i);
        std::string key;
        int32_t len = 0;
        e.bridge->SetILIN(StorageGlobals().g_Ilin);
        if (e.bridge->CurrentRecordKey(*block, pos, static_cast<int16_t>(k - 1), info->length, &key,
                                       &len)) {
            CheckStopRequest();  // a record call's safe point
            internal::AfterCall();
            const int file = info->file;
            if (len > 0 && len != info->length) ShowMessage(90004, std::to_string(t));
            if (key_out) *key_out = FoundKey(file, k, std::move(key));
            return 0;
        }
    }
    return DirectRead(position, k, key_out, 0, {}, false);
}

// The bytes an insert or update sends for table t: the area with the zero bytes of its text
// key segments blanked (in the area too), cut or padded to the write length, text fields
// blanked, in *data; *key gets the blank buffer of key k and *len the write length.
static void WriteImage(int16_t t, int file, int k, std::string* key, int32_t* len,
                       std::string* data) {
    key->assign(static_cast<size_t>(KeyLength(file, k)), ' ');
    *len = WriteLength(t);
    AreaGetInto(t, data);
    if (BlankTextKeySegments(file, data)) AreaPutPadded(t, *data, static_cast<int>(data->size()));
    data->resize(static_cast<size_t>(std::max(*len, 0)), '\0');
    BlankTextFields(t, data);
}

int16_t BtrInsert(std::string* position, int k, std::string* key_out) {
    const int16_t t = CurrentTable();
    const int file = internal::TableFile(t);
    if (key_out) key_out->clear();
    if (int16_t s = Ready(file)) return s;
    int16_t status = Status::kFileInUse;
    std::string key;
    LentBuffer lent(&EngineGlobals().write_buffer);
    for (int attempt = 0; attempt < 4 && status == Status::kFileInUse; ++attempt) {
        int32_t len = 0;
        WriteImage(t, file, k, &key, &len, &lent.bytes);
        status = BtrCall(Op::kInsert, internal::PosBlock(file), lent.bytes, len, key, 0);
    }
    if (status != 0) {
        BtrCheckStatus(file, Op::kInsert, status);
        return status;
    }
    if (key_out) *key_out = FoundKey(file, k, key);
    if (position) *position = LastFour(internal::PosBlock(file));
    return 0;
}

int16_t BtrUpdate(std::string* position, int k, std::string* key_out) {
    const int16_t t = CurrentTable();
    const int file = internal::TableFile(t);
    if (key_out) key_out->clear();
    if (position == nullptr) {  // an update needs the record's position to retry on
        BtrCheckStatus(file, Op::kUpdate, Status::kInvalidPositioning);
        return Status::kInvalidPositioning;
    }
    if (int16_t s = Ready(file)) return s;
    int16_t status = 0;
    std::string key;
    LentBuffer lent(&EngineGlobals().write_buffer);
    for (int attempt = 0; attempt < 4; ++attempt) {
        int32_t len = 0;
        WriteImage(t, file, k, &key, &len, &lent.bytes);
        status = BtrCall(Op::kUpdate, internal::PosBlock(file), lent.bytes, len, key,
                         static_cast<int16_t>(k - 1));
        if (!Retry(status) || attempt == 3) break;
        // Re-position on the record; what it reads is discarded.
        const std::string keep = AreaGet(t);
        BtrGetDirect(*position, k);
        AreaPut(t, keep);
    }
    if (status != 0) {
        BtrCheckStatus(file, Op::kUpdate, status);
        return status;
    }
    if (key_out) *key_out = FoundKey(file, k, key);
    *position = LastFour(internal::PosBlock(file));
    return 0;
}

int16_t BtrDelete(std::string_view position, int k) {
    const int16_t t = CurrentTable();
    const int file = internal::TableFile(t);
    if (int16_t s = Ready(file)) return s;
    int16_t status = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string data, key;
        int32_t len = 0;
        status = BtrCall(Op::kDelete, internal::PosBlock(file), data, len, key,
                         static_cast<int16_t>(k - 1));
        if (!Retry(status) || attempt == 3) break;
        BtrGetDirect(position, k);
    }
    BtrCheckStatus(file, Op::kDelete, status);
    return status;
}

int16_t BtrUnlock(const LockArgs& lock) {
    const int file = internal::TableFile(CurrentTable());
    if (int16_t s = Ready(file)) return s;
    const std::string text = LockKeyFromArea();
    // The writes made under the lock are committed before anyone else can take it: now, or,
    // inside a unit of work, with the group, until which the release of the record manager's
    // locks and of the operation lock waits (engine.h).
    // (A commit that fails has lost them: the locks go all the same.)
    const bool wait = internal::LockReleasesWait();
    const int16_t committed = CurrentDbBridge()->Transaction() && !wait ? CommitPendingWrites() : 0;
    int16_t status = 0;
    if (wait) {
        EngineGlobals().deferred_unlocks.insert(file);
    } else {
        std::string data, key;
        int32_t len = 0;
        status = BtrCall(Op::kUnlock, internal::PosBlock(file), data, len, key, -2);
    }
    if (text.empty()) return committed;
    if (!UnlockOperation(text, lock.program_key, lock.year, lock.archive))
        return Status::kLockError;
    return committed != 0 ? committed : status;
}

namespace {

int16_t KeyOnly(int16_t code, int k, std::string* key) {
    const int file = internal::TableFile(CurrentTable());
    if (int16_t s = Ready(file)) {
        key->clear();
        return s;
    }
    std::string kb = PadKey(*key, KeyLength(file, k));
    std::string data;
    int32_t len = 0;
    const int16_t status =
        BtrCall(code, internal::PosBlock(file), data, len, kb, static_cast<int16_t>(k - 1));
    if (status != 0) {
        BtrCheckStatus(file, code, status);
        key->clear();
        return status;
    }
    *key = FoundKey(file, k, kb);
    return 0;
}

void PutCount(std::string* batch, int16_t count) {
    (*batch)[0] = static_cast<char>(count & 0xFF);
    (*batch)[1] = static_cast<char>((count >> 8) & 0xFF);
}

// The 2-byte little-endian number at `at` of a batch buffer (or of the reply to one).
size_t BatchLength(const std::string& batch, size_t at) {
    return static_cast<uint8_t>(batch[at]) |
           (static_cast<size_t>(static_cast<uint8_t>(batch[at + 1])) << 8);
}

size_t BatchCount(const std::string& batch) {
    return batch.size() >= 2 ? BatchLength(batch, 0) : 0;
}

// The records of a batch buffer (2-byte count, then per record a 2-byte length and its bytes).
std::vector<std::string> BatchRecords(const std::string& batch) {
    std::vector<std::string> recs;
    for (size_t at = 2; at + 2 <= batch.size();) {
        const size_t n = BatchLength(batch, at);
        recs.push_back(batch.substr(at + 2, n));
        at += 2 + n;
    }
    return recs;
}

// The buffer of records [from, end).
std::string BatchBuffer(const std::vector<std::string>& recs, size_t from) {
    const size_t count = recs.size() - from;
    std::string out{static_cast<char>(count & 0xFF), static_cast<char>((count >> 8) & 0xFF)};
    for (size_t i = from; i < recs.size(); ++i) {
        out += static_cast<char>(recs[i].size() & 0xFF);
        out += static_cast<char>((recs[i].size() >> 8) & 0xFF);
        out += recs[i];
    }
    return out;
}

// One extended insert of the records from `from` on (retried while the file is in use);
// *done gets how many of them the record manager wrote.
int16_t InsertRecords(int file, const std::vector<std::string>& recs, size_t from, size_t* done) {
    int16_t status = Status::kFileInUse;
    *done = 0;
    for (int attempt = 0; attempt < 4 && status == Status::kFileInUse; ++attempt) {
        std::string data = BatchBuffer(recs, from);
        int32_t len = static_cast<int32_t>(data.size());
        std::string key(static_cast<size_t>(KeyLength(file, 1)), ' ');
        status = BtrCall(Op::kInsertExt, internal::PosBlock(file), data, len, key, 0);
        *done = status == 0 ? recs.size() - from
                            : (data.size() >= 2
                                   ? (static_cast<uint8_t>(data[0]) |
                                      (static_cast<size_t>(static_cast<uint8_t>(data[1])) << 8))
                                   : 0);
    }
    return status;
}

// One extended insert of the batch buffer as it stands (retried while the file is in use);
// *done gets how many of its records the record manager wrote.
int16_t InsertBatchBuffer(int file, const std::string& batch, size_t* done) {
    int16_t status = Status::kFileInUse;
    *done = 0;
    LentBuffer lent(&EngineGlobals().write_buffer);
    std::string& data = lent.bytes;
    for (int attempt = 0; attempt < 4 && status == Status::kFileInUse; ++attempt) {
        data.assign(batch);
        int32_t len = static_cast<int32_t>(data.size());
        std::string key(static_cast<size_t>(KeyLength(file, 1)), ' ');
        status = BtrCall(Op::kInsertExt, internal::PosBlock(file), data, len, key, 0);
        *done = status == 0 ? BatchCount(batch) : BatchCount(data);
    }
    return status;
}

// What a flush does when the extended insert of the whole batch failed with `status` after
// `done` records: the records after a refused one are inserted all the same, and the refused
// ones are reported by their key 1, so a flush never drops records silently.
int16_t FlushRest(int file, int16_t status, size_t done, bool* flushed) {
    const std::vector<std::string> recs = BatchRecords(EngineGlobals().batch);
    const int16_t first_failure = status;
    std::vector<size_t> refused;
    size_t next = std::min(done, recs.size());
    while (next < recs.size()) {
        if (status != Status::kDuplicateKey) {
            for (size_t i = next; i < recs.size(); ++i) refused.push_back(i);
            break;
        }
        refused.push_back(next++);
        if (next >= recs.size()) break;
        status = InsertRecords(file, recs, next, &done);
        if (status == 0) break;
        next += std::min(done, recs.size() - next);
    }
    BtrCheckStatus(file, Op::kInsertExt, first_failure);
    const EngineKey* key1 =
        internal::FileInfo(file).keys.empty() ? nullptr : &internal::FileInfo(file).keys.front();
    std::string keys;
    for (size_t i = 0; i < refused.size() && i < 10; ++i) {
        std::string k;
        if (key1 != nullptr)
            for (const EngineKey::Seg& seg : key1->segs)
                k += recs[refused[i]].substr(static_cast<size_t>(seg.pos - 1),
                                             static_cast<size_t>(seg.len));
        keys += "\n" + k;
    }
    if (!refused.empty()) {
        ShowFixedText("Inserimento a blocchi nel file " + BuildFileName(file) + ": " +
                          std::to_string(refused.size()) + " record non scritti (stato " +
                          std::to_string(first_failure) + "). Chiavi:" + keys,
                      platform::kMbWarning);
    }
    if (flushed != nullptr && refused.size() < recs.size()) *flushed = true;
    return first_failure;
}

// The batch goes to the record manager as it was built, its text fields blanked in place: no
// record of it is copied on the way unless a call fails.
int16_t FlushBatch(bool* flushed) {
    EngineState& e = EngineGlobals();
    const int16_t t = CurrentTable();
    const int file = internal::TableFile(t);
    if (int16_t s = Ready(file)) return s;
    std::string& batch = e.batch;
    for (size_t at = 2; at + 2 <= batch.size();) {
        const size_t n = std::min(batch.size() - at - 2, BatchLength(batch, at));
        BlankTextFields(t, batch.data() + at + 2, n);
        at += 2 + n;
    }
    size_t done = 0;
    const int16_t status = InsertBatchBuffer(file, batch, &done);
    if (status != 0) return FlushRest(file, status, done, flushed);
    BtrCheckStatus(file, Op::kInsertExt, 0);
    if (flushed != nullptr) *flushed = true;
    return 0;
}

// One record of the batch inserted by itself (text fields blanked as a flush does).
int16_t InsertAlone(std::string rec, bool* flushed) {
    const int16_t t = CurrentTable();
    const int file = internal::TableFile(t);
    if (int16_t s = Ready(file)) return s;
    BlankTextFields(t, &rec);
    int16_t status = Status::kFileInUse;
    for (int attempt = 0; attempt < 4 && status == Status::kFileInUse; ++attempt) {
        std::string data = rec;
        int32_t len = static_cast<int32_t>(data.size());
        std::string key(static_cast<size_t>(KeyLength(file, 1)), ' ');
        status = BtrCall(Op::kInsert, internal::PosBlock(file), data, len, key, 0);
    }
    BtrCheckStatus(file, Op::kInsert, status);
    if (status == 0 && flushed) *flushed = true;
    return status;
}

void StartBatch() {
    EngineState& e = EngineGlobals();
    e.batch.assign(2, '\0');
    e.batch_count = 0;
}

}  // namespace

int16_t BtrKeyGetEqual(int k, std::string* key) {
    return KeyOnly(Op::kGetEqual + Op::kKeyOnly, k, key);
}
int16_t BtrKeyGetGreaterOrEqual(int k, std::string* key) {
    return KeyOnly(Op::kGetGreaterOrEqual + Op::kKeyOnly, k, key);
}
int16_t BtrKeyGetLessThan(int k, std::string* key) {
    return KeyOnly(Op::kGetLessThan + Op::kKeyOnly, k, key);
}
int16_t BtrKeyGetLessOrEqual(int k, std::string* key) {
    return KeyOnly(Op::kGetLessOrEqual + Op::kKeyOnly, k, key);
}

int16_t BtrGetPosition(std::string* position) {
    const int file = internal::TableFile(CurrentTable());
    Ready(file);
    *position = LastFour(internal::PosBlock(file));
    return 0;
}

int16_t BtrInsertBatch(int mode, int max_length, std::string_view record, bool* flushed) {
    EngineState& e = EngineGlobals();
    if (flushed) *flushed = false;
    if (mode == 0) {
        StartBatch();
        e.batch_max = std::min<int32_t>(max_length, ExtendedBufferSize());
        return 0;
    }
    if (e.batch.size() < 2) StartBatch();
    if (mode == 1) {
        const int file = internal::TableFile(CurrentTable());
        // A record that cannot share a call within the maximum goes alone, as a plain insert:
        // no extended call ever exceeds the maximum.
        if (static_cast<int64_t>(record.size()) + 4 >= e.batch_max) {
            std::string rec(record);
            BlankTextKeySegments(file, &rec);
            int16_t status = e.batch_count > 0 ? FlushBatch(flushed) : 0;
            StartBatch();
            if (status == 0) status = InsertAlone(rec, flushed);
            return status;
        }
        int16_t status = 0;
        if (static_cast<int64_t>(e.batch.size() + record.size() + 2) >= e.batch_max &&
            e.batch_count > 0) {
            status = FlushBatch(flushed);
            StartBatch();
        }
        // The record goes straight into the batch and has its key segments blanked there.
        const size_t at = e.batch.size() + 2;
        e.batch += static_cast<char>(record.size() & 0xFF);
        e.batch += static_cast<char>((record.size() >> 8) & 0xFF);
        e.batch += record;
        BlankTextKeySegments(file, e.batch.data() + at, record.size());
        PutCount(&e.batch, ++e.batch_count);
        return status;
    }
    int16_t status = 0;
    if (e.batch.size() >= 3) status = FlushBatch(flushed);
    StartBatch();
    return status;
}

std::string AreaWriteImage(int16_t t) {
    std::string data = AreaGet(t);
    BlankTextKeySegments(internal::TableFile(t), &data);
    data.resize(static_cast<size_t>(std::max(WriteLength(t), 0)), '\0');
    BlankTextFields(t, &data);
    return data;
}

}  // namespace ctb
