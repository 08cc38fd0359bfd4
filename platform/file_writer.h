// Whole files replaced on a thread of their own, so that the thread that makes their content
// does not wait for the file system (above all for the rename over the previous version, where
// a file system may start writing the new data out).
//
// Each write is exactly WriteWholeFile's: written beside the file and renamed over it, so a
// reader, or a process killed at any instant, finds the previous version or the new one whole.
// Writes are made one at a time in the order they are handed over: the last one handed over
// for a file is the one it ends with. What is not renamed yet when the process dies is lost,
// as a write not yet made would be.
//
// The caller decides when the files must be in place: WaitFor before reading a file back,
// Wait before anything that makes them someone else's to read (a commit, the release of a
// lock), Stop at the end. Failures are kept, in order, until TakeFailures.
//
// Used from one thread (the one that owns the platform state). A forked child never uses the
// writer it inherits: its thread is not in the child, and its queue is the parent's to write.
// The child starts afresh with nothing pending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ctb::platform {

class BackgroundFileWriter {
  public:
    // Writes handed over wait in memory up to these bounds; Write then waits for room. A single
    // write larger than max_bytes still goes, alone.
    struct Limits {
        size_t max_bytes = 4 << 20;
        size_t max_writes = 256;
    };
    struct Failure {
        uint64_t ticket = 0;
        std::string win_path;
        int error = 0;  // an errno value (or kErrNotRegularFile)
    };

    BackgroundFileWriter();
    explicit BackgroundFileWriter(Limits limits);
    // Stop.
    ~BackgroundFileWriter();
    BackgroundFileWriter(const BackgroundFileWriter&) = delete;
    BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

    // Hands over the new content of a file: its path is resolved now, the thread (started when
    // needed) writes it. Returns the write's ticket (increasing from 1), or 0 and *error when
    // the path cannot be resolved, in which case nothing is written. When no thread can be
    // started the write is made now, on this thread; a failure is kept all the same.
    uint64_t Write(std::string_view win_path, std::string data, int* error);
    // As Write, for a copy: a file that already holds these bytes is left as it is, and a
    // failed write removes the file (PreparedFileWrite::keep_same, remove_on_failure).
    uint64_t WriteCopy(std::string_view win_path, std::string data, int* error);
    // Waits until every write up to this ticket is done.
    void WaitUntil(uint64_t ticket);
    // Waits until the writes handed over for this native path are done.
    void WaitFor(const std::string& native_path);
    // Waits until every write handed over is done.
    void Wait();
    // The failures of the writes done since the last call, oldest first.
    std::vector<Failure> TakeFailures();
    // Wait, then ends the thread. A later Write starts another.
    void Stop();

  private:
    struct Queue;
    // The queue of this process: in a forked child the inherited one is let go (see above).
    Queue& Mine();
    static void Run(Queue* q);
    // False when no thread can be started.
    static bool StartThread(Queue* q);
    uint64_t Hand(std::string_view win_path, std::string data, bool copy, int* error);

    Limits limits_;
    std::unique_ptr<Queue> queue_;
};

}  // namespace ctb::platform
