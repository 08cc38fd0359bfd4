#include "recordmgr/record_locks.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace ctb::recordmgr {

int RecordLocks::Open(const std::string& native_path) {
    Close();
    path_ = native_path;
    return platform::RangeLocks::Open(path_, &ranges_);
}

void RecordLocks::Close() {
    records_.clear();
    gates_.clear();
    writing_gates_ = false;
    ranges_.reset();  // closing the description gives up every record lock
}

int RecordLocks::ShareGate(Gate& g, int64_t table_id) {
    if (g.exclusive) {
        // This process is the writer: no other process can take the gate before its
        // transaction ends, so giving it up and sharing it leaves no gap. The rest of the
        // transaction probes.
        g.lock.reset();
        g.exclusive = false;
        g.refused = true;
        writing_gates_ = true;
    }
    if (g.lock) return 0;
    const uint64_t deadline = platform::UptimeMillis() + kGateWaitMillis;
    for (int pause = 1;; pause = std::min(pause * 2, 20)) {
        const int err =
            platform::FileLock::TryAcquireShared(path_, kGateBase + table_id, 1, true, &g.lock);
        if (err != EAGAIN || platform::UptimeMillis() >= deadline) return err;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
}

int RecordLocks::LockRecord(int64_t byte, uint32_t owner) {
    if (records_.count(byte) != 0) return 0;
    if (ranges_ == nullptr) return EBADF;
    const int64_t table_id = TableOf(byte);
    Gate& g = gates_[table_id];
    if (int err = ShareGate(g, table_id)) {
        if (g.records == 0 && !g.refused) gates_.erase(table_id);
        return err;
    }
    if (const int err = ranges_->TryLock(byte, 1)) {
        if (g.records == 0) g.lock.reset();
        return err;
    }
    records_[byte] = owner;
    ++g.records;
    return 0;
}

void RecordLocks::Released(int64_t byte) {
    ranges_->Unlock(byte, 1);
    ReleasedGate(byte);
}

void RecordLocks::ReleasedGate(int64_t byte) {
    auto it = gates_.find(TableOf(byte));
    if (it == gates_.end()) return;
    Gate& g = it->second;
    if (--g.records > 0 || g.exclusive) return;
    g.lock.reset();
    if (!g.refused) gates_.erase(it);
}

void RecordLocks::UnlockRecord(int64_t byte) {
    if (records_.erase(byte) != 0) Released(byte);
}

void RecordLocks::UnlockOwner(uint32_t owner) {
    // An owner's records of one table with no other record held here between them are given up
    // with one call (a group's commit gives up the records of many companies, one after the
    // other): the bytes between them are held by no one through this object, so giving them up
    // too changes nothing. The gates go once every record lock is given up, as one by one.
    std::vector<int64_t> released;
    int64_t first = 0, last = 0;
    bool run = false;
    const auto give_up = [&] {
        if (run) ranges_->Unlock(first, last - first + 1);
        run = false;
    };
    for (auto it = records_.begin(); it != records_.end();) {
        if (it->second != owner) {
            give_up();
            ++it;
            continue;
        }
        const int64_t byte = it->first;
        if (run && TableOf(byte) != TableOf(first)) give_up();
        if (!run) first = byte;
        run = true;
        last = byte;
        released.push_back(byte);
        it = records_.erase(it);
    }
    give_up();
    for (const int64_t byte : released) ReleasedGate(byte);
}

bool RecordLocks::HeldElsewhere(int64_t byte, bool writing) {
    if (ranges_ == nullptr || records_.count(byte) != 0) return false;
    if (writing) {
        const int64_t table_id = TableOf(byte);
        Gate& g = gates_[table_id];
        if (g.exclusive) return false;
        if (!g.lock && !g.refused) {
            writing_gates_ = true;
            if (platform::FileLock::TryAcquire(path_, kGateBase + table_id, 1, true, &g.lock) ==
                0) {
                g.exclusive = true;
                return false;
            }
            g.lock.reset();
            g.refused = true;
        }
    }
    return ranges_->Held(byte, 1);
}

void RecordLocks::EndWriting() {
    if (!writing_gates_) return;
    writing_gates_ = false;
    for (auto it = gates_.begin(); it != gates_.end();) {
        Gate& g = it->second;
        if (g.exclusive) g.lock.reset();
        g.exclusive = false;
        g.refused = false;
        it = g.records == 0 ? gates_.erase(it) : std::next(it);
    }
}

int RecordLocks::LockFile(int64_t byte, bool exclusive, std::unique_ptr<platform::FileLock>* out) {
    return exclusive ? platform::FileLock::TryAcquire(path_, byte, 1, true, out)
                     : platform::FileLock::TryAcquireShared(path_, byte, 1, true, out);
}

}  // namespace ctb::recordmgr
