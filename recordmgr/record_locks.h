// Record and open-file locks that other processes see, kept on one lock file beside the
// database: byte (table id << 32) + position stands for a record, byte (table id << 32) for
// the file itself (shared while open, exclusive while opened exclusively). The kernel drops
// them when the holder closes them or dies, so a lock never outlives its process.
//
// Each lock is its own open file description, so this table is also what lets the process
// tell its own locks from another's (a probe sees both).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/filelock.h"

namespace ctb::recordmgr {

class RecordLocks {
  public:
    // Prepares the lock file (created when missing). 0 or an errno value.
    int Open(const std::string& native_path);
    void Close();

    static int64_t RecordByte(int64_t table_id, uint32_t pos) {
        return (table_id << 32) | static_cast<int64_t>(pos);
    }
    static int64_t FileByte(int64_t table_id) { return table_id << 32; }

    // Locks a record for `owner` (a position-block handle). Already held by this process:
    // 0, whoever the owner. 0, EAGAIN when another process holds it, or another errno.
    int LockRecord(int64_t byte, uint32_t owner);
    void UnlockRecord(int64_t byte);
    void UnlockOwner(uint32_t owner);
    bool HeldHere(int64_t byte) const { return records_.count(byte) != 0; }
    // True when another process holds the record's lock.
    bool HeldElsewhere(int64_t byte) const;

    // The open-file lock of a table (shared or exclusive), held while *out lives.
    int LockFile(int64_t byte, bool exclusive, std::unique_ptr<platform::FileLock>* out);

  private:
    struct Held {
        std::unique_ptr<platform::FileLock> lock;
        uint32_t owner = 0;
    };
    std::string path_;
    std::unique_ptr<platform::LockProbe> probe_;
    std::map<int64_t, Held> records_;
};

}  // namespace ctb::recordmgr
