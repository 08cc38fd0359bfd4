// Record and open-file locks that other processes see, kept on one lock file beside the
// database: byte (table id << 32) + position stands for a record, byte (table id << 32) for
// the file itself (shared while open, exclusive while opened exclusively). The kernel drops
// them when the holder closes them or dies, so a lock never outlives its process.
//
// The record locks are taken and given up through one open file description of the lock file
// (platform::RangeLocks), one system call each: they never conflict with one another, so this
// table is what tells which records this object holds, whichever owner asked. Another
// RecordLocks, in this process or another, is another description and is refused them.
//
// The gate of a table (byte kGateBase + table id) spares a writer the probe of every record it
// writes. A process holds the gate shared for as long as it holds a record lock of the table,
// taken before its first record lock. A writer inside its write transaction (which holds the
// database's write lock, so there is only one at a time) may take the gate exclusively at its
// first write of the table: it then knows that no other process holds a record lock of the
// table, and that none can take one until the transaction ends, so its writes need no probe.
// It keeps the gate until the transaction has ended (EndWriting); a process that wants a record
// lock meanwhile waits for that, up to kGateWaitMillis, and then reads what was committed. When
// the gate cannot be had (someone holds a record lock of the table) the writer probes as before.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/filelock.h"

namespace ctb::recordmgr {

class RecordLocks {
  public:
    // How long a record lock waits for a writer's gate: writers hold it for one write
    // transaction, which the file engine keeps short.
    static constexpr int kGateWaitMillis = 5000;
    static constexpr int64_t kGateBase = int64_t{1} << 62;

    // Prepares the lock file (created when missing). 0 or an errno value.
    int Open(const std::string& native_path);
    void Close();

    static int64_t RecordByte(int64_t table_id, uint32_t pos) {
        return (table_id << 32) | static_cast<int64_t>(pos);
    }
    static int64_t FileByte(int64_t table_id) { return table_id << 32; }

    // Locks a record for `owner` (a position-block handle). Already held by this process:
    // 0, whoever the owner. 0, EAGAIN when another process holds it (or keeps the table's
    // gate longer than kGateWaitMillis), or another errno.
    int LockRecord(int64_t byte, uint32_t owner);
    void UnlockRecord(int64_t byte);
    void UnlockOwner(uint32_t owner);
    bool HeldHere(int64_t byte) const { return records_.count(byte) != 0; }
    // True when another process holds the record's lock. `writing`: the caller is inside its
    // write transaction and calls EndWriting when it has ended (committed or rolled back);
    // the answer may then come from the table's gate, without a probe.
    bool HeldElsewhere(int64_t byte, bool writing = false);
    // Releases the gates taken by writes of the transaction that has just ended.
    void EndWriting();

    // The open-file lock of a table (shared or exclusive), held while *out lives.
    int LockFile(int64_t byte, bool exclusive, std::unique_ptr<platform::FileLock>* out);

  private:
    struct Gate {
        std::unique_ptr<platform::FileLock> lock;  // shared, or exclusive when `exclusive`
        bool exclusive = false;
        bool refused = false;  // exclusively refused in this write transaction: probe
        int records = 0;       // record locks of the table held here
    };
    static int64_t TableOf(int64_t byte) { return byte >> 32; }
    // The shared gate of a table before a record lock of it; 0, EAGAIN or an errno.
    int ShareGate(Gate& g, int64_t table_id);
    void Released(int64_t byte);
    void ReleasedGate(int64_t byte);  // the gate's part of Released

    std::string path_;
    std::unique_ptr<platform::RangeLocks> ranges_;  // record locks, and probes of others'
    std::map<int64_t, uint32_t> records_;           // record byte -> owner
    std::map<int64_t, Gate> gates_;                 // by table id
    bool writing_gates_ = false;                    // some gate is exclusive or refused
};

}  // namespace ctb::recordmgr
