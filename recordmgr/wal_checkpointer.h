// Copies a database's write-ahead log back into the database file from a thread of its own, so
// that the connection that writes does not wait for those copies and the syncs that go with
// them at its commits.
//
// The writing connection turns its own automatic checkpoints off and reports each commit's log
// length (WalCheckpointer::Committed, from its log hook). Once the log has grown by
// `pass_frames` frames, the thread runs a PASSIVE checkpoint on a connection of its own: it
// copies what no reader still needs, never waits for a lock and never takes the write lock, so
// a colleague's reader or writer in any process goes on; what a pass cannot copy is left to the
// next one. The thread starts with the first pass, so a connection that writes little
// never has one.
//
// The log starts afresh only when a write transaction begins while every frame of it has been
// copied; a thread copying behind a busy writer would almost never find that moment, and the
// log would grow with every commit. So once the log is `wait_frames` long, the first commit
// that finds it so and the thread idle waits for a pass that starts after it (at most once per
// `pass_frames` of further growth; behind a busy thread only `pass_frames` later): the
// writer's next write then reuses the log from its start. A colleague's reader
// that holds an old snapshot keeps frames from being copied; the log then grows until it ends,
// as it would with SQLite's own checkpoints.
//
// A process that forks does not take the thread with it: in the child, an inherited
// checkpointer copies the log on the writer's own thread instead, and never waits for or joins
// the parent's thread.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace ctb::recordmgr {

// Each wait costs the writer a pass (a copy and two syncs), so waits are kept rare: the log may
// grow to 128 MB (4 KB pages), while passes keep the part not copied yet, which readers look
// up for every page they fetch, near 16 MB.
struct CheckpointLimits {
    // A pass is asked for each time the log has grown by this many frames (one page each).
    int pass_frames = 4096;
    // From this log length on, a commit waits for a pass (see above).
    int wait_frames = 32768;
};

class WalCheckpointer {
  public:
    // `native_path` names the database the writing connection has open in WAL mode.
    WalCheckpointer(std::string native_path, CheckpointLimits limits);
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Installs Committed as the log hook of `writer` (which replaces SQLite's automatic
    // checkpoints on it). The checkpointer must outlive the connection or Stop first.
    void HookInto(sqlite3* writer);
    // After a commit of the writing connection `db`, with the log `frames` frames long.
    void Committed(sqlite3* db, const char* schema, int frames);
    // Ends the thread, after the pass under way if any, and closes its connection; later
    // commits copy the log on the writer's thread. What is not copied yet stays in the log
    // (the writer's close copies it).
    void Stop();

    // Passes the thread has completed; for tests and diagnostics.
    uint64_t passes() const;

  private:
    static int Hook(void* self, sqlite3* db, const char* schema, int frames);
    // Asks the thread for a pass, starting it if needed, and waits for the pass when `wait`.
    // False when no thread can take it.
    bool Request(bool wait);
    // Whether a pass is asked for and not ended yet.
    bool PassPending() const;
    bool StartThread();
    void Run();

    const std::string path_;
    const CheckpointLimits limits_;
    // Kept by the writer's thread alone: the log length at the last commit, at the last
    // request and at the last wait.
    int last_frames_ = 0;
    int requested_at_ = 0;
    int waited_at_ = 0;
    bool stopped_ = false;  // no thread is started any more

    mutable std::mutex mu_;
    std::condition_variable wake_;  // the thread: a request or the stop
    std::condition_variable done_;  // the writer: a pass ended or the thread failed
    uint64_t requested_ = 0;        // numbered requests
    uint64_t served_ = 0;           // every request up to this one has had its pass
    uint64_t passes_ = 0;
    bool stop_ = false;
    bool failed_ = false;  // the thread could not open its connection and has ended
    int owner_pid_ = 0;    // the process the thread runs in
    std::thread thread_;
};

}  // namespace ctb::recordmgr
