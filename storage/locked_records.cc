/*
 * Reads and inserts records under lock for the current table g_Ilin through the engine's Btr calls
 * and the table's area. ReadRecordLocked looks up the area's key 1 and, when it is missing,
 * inserts a blank record carrying that key and reads it back locked. NextProgressiveKey finds the
 * highest key below a search text, takes the next counter, inserts the area's record under it and
 * retries while the key is taken. BlankWithKey lays a key text over key 1's segment positions, and
 * SilentLocks turns engine lock messages off for a scope.
 */
#include "storage/locked_records.h"

#include <cstdio>
#include <string>

#include "env/messages.h"
#include "env/sysutil.h"
#include "platform/presenter.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/engine_internal.h"
#include "storage/keys.h"
#include "storage/state.h"

namespace ctb {
namespace {

namespace Status = recordmgr::Status;

int16_t CurrentTable() {
    return StorageGlobals().g_Ilin;
}

// A blank record ("I" and zero bytes) carrying `key` at the segments of key 1.
void BlankWithKey(int16_t t, std::string_view key, const std::string* others = nullptr) {
    // With others its bytes are the base; otherwise a record of the area's length (at least 1
    // byte) is zero-filled and starts with "I".
    std::string record = others ? *others : std::string();
    if (!others) {
        record.assign(static_cast<size_t>(std::max<int>(AreaLength(t), 1)), '\0');
        record[0] = 'I';
    }
    const EngineFile& f = internal::FileInfo(NRTABIDX(t));
    size_t at = 0;
    if (!f.keys.empty()) {
        // Key bytes fill the segments in order: "ABCDE" over segments of 2 and 3 at positions 1
        // and 10 puts "AB" at bytes 0-1 and "CDE" at 9-11. Bytes past the record are dropped.
        for (const EngineKey::Seg& seg : f.keys.front().segs) {
            const size_t from = static_cast<size_t>(seg.pos - 1);
            for (int i = 0; i < seg.len && at < key.size(); ++i, ++at)
                if (from + static_cast<size_t>(i) < record.size())
                    record[from + static_cast<size_t>(i)] = key[at];
        }
    }
    AreaPutPadded(t, record, static_cast<int>(record.size()));
}

class SilentLocks {
  public:
    // The saved flag is restored on exit, so a nested use does not turn messages back on early.
    SilentLocks() : saved_(EngineGlobals().lock_messages_off) {
        EngineGlobals().lock_messages_off = true;
    }
    ~SilentLocks() { EngineGlobals().lock_messages_off = saved_; }

  private:
    bool saved_;
};

}  // namespace

int16_t ReadRecordLocked(const LockArgs& lock) {
    const int16_t t = CurrentTable();
    std::string key = KeyFromArea(1);
    // The read may rewrite key in place; the insert and the second read use this copy.
    const std::string asked = key;
    std::string position;
    int16_t status = BtrGetEqual(&position, 1, &key, nullptr, recordmgr::Op::kLock, lock);
    if (status == 0) {
        AreaSetPosition(t, position);
        return 0;
    }
    if (status != Status::kKeyNotFound) {
        AreaClear(t);
        return status;
    }
    BlankWithKey(t, asked);
    status = BtrInsert(&position, 1, nullptr);
    if (status != 0) {
        AreaClear(t);
        return status;
    }
    key = asked;
    // Once inserted, a failed locked read gives 999 and the area keeps the blank record.
    if (BtrGetEqual(&position, 1, &key, nullptr, recordmgr::Op::kLock, lock) != 0) return 999;
    AreaSetPosition(t, position);
    return Status::kKeyNotFound;
}

int16_t UnlockRecords(const LockArgs& lock) {
    return BtrUnlock(lock);
}

int16_t NextProgressiveKey(std::string_view search, std::string_view prefix, int mode,
                           int counter_length, int k) {
    SilentLocks silent;
    const int16_t t = CurrentTable();
    const std::string record = AreaGet(t);
    // The counter starts counter_length bytes before the end of search, or at 0 when search is
    // shorter.
    const size_t counter_at = search.size() - std::min(search.size(), size_t(counter_length));
    // Another process may take each free key first; the loop ends when a key of ours is in.
    for (int round = 0; round < 10000; ++round) {
        std::string found(search);
        const int16_t s = BtrKeyGetLessThan(k, &found);
        long long counter = 1;
        if (s == 0) {
            // The found key's counter digits plus one; outside mode 1 a found key with another
            // prefix restarts at 1.
            counter = platform::LeadingNumber(found.substr(counter_at, size_t(counter_length))) + 1;
            if (mode != 1 && found.compare(0, prefix.size(), prefix) != 0) counter = 1;
        } else if (s != Status::kKeyNotFound && s != Status::kEndOfFile) {
            return s;
        }
        char digits[32];
        // Counter 42 with length 5 gives "00042"; a counter with more digits keeps them all.
        std::snprintf(digits, sizeof digits, "%0*lld", counter_length, counter);
        const std::string new_key = (mode == 1 ? std::string() : std::string(prefix)) + digits;
        std::string probe = new_key;
        const int16_t p = BtrKeyGetEqual(k, &probe);
        // Any probe status but not-found or end-of-file means the key is taken, and a new round
        // starts.
        if (p != Status::kKeyNotFound && p != Status::kEndOfFile) continue;
        BlankWithKey(t, new_key, &record);
        std::string position;
        if (BtrInsert(&position, 1, nullptr) != 0) continue;
        for (;;) {
            // After ten failed locked reads message 90034 is shown; answering no shuts the program
            // down, any other answer tries ten more.
            for (int attempt = 0; attempt < 10; ++attempt) {
                std::string key = new_key;
                if (BtrGetEqual(&position, k, &key, nullptr, recordmgr::Op::kLock) == 0) {
                    AreaSetPosition(t, position);
                    return BtrUnlock();
                }
            }
            if (ShowMessage(90034) == platform::kIdNo) ShutdownProgram();
        }
    }
    // After 10000 rounds without a key of its own the call gives up.
    return Status::kConflict;
}

}  // namespace ctb
