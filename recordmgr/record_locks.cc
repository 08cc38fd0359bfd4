#include "recordmgr/record_locks.h"

#include <cerrno>

namespace ctb::recordmgr {

int RecordLocks::Open(const std::string& native_path) {
    Close();
    path_ = native_path;
    return platform::LockProbe::Open(path_, true, &probe_);
}

void RecordLocks::Close() {
    records_.clear();
    probe_.reset();
}

int RecordLocks::LockRecord(int64_t byte, uint32_t owner) {
    if (records_.count(byte) != 0) return 0;
    std::unique_ptr<platform::FileLock> lock;
    const int err = platform::FileLock::TryAcquire(path_, byte, 1, true, &lock);
    if (err != 0) return err;
    records_[byte] = Held{std::move(lock), owner};
    return 0;
}

void RecordLocks::UnlockRecord(int64_t byte) {
    records_.erase(byte);
}

void RecordLocks::UnlockOwner(uint32_t owner) {
    for (auto it = records_.begin(); it != records_.end();) {
        it = it->second.owner == owner ? records_.erase(it) : std::next(it);
    }
}

bool RecordLocks::HeldElsewhere(int64_t byte) const {
    return probe_ != nullptr && records_.count(byte) == 0 && probe_->Held(byte, 1);
}

int RecordLocks::LockFile(int64_t byte, bool exclusive, std::unique_ptr<platform::FileLock>* out) {
    return exclusive ? platform::FileLock::TryAcquire(path_, byte, 1, true, out)
                     : platform::FileLock::TryAcquireShared(path_, byte, 1, true, out);
}

}  // namespace ctb::recordmgr
