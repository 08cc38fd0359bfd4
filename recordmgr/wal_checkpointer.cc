#include "recordmgr/wal_checkpointer.h"

#include <memory>
#include <system_error>
#include <utility>

#include "platform/process.h"
#include "platform/threads.h"

namespace ctb::recordmgr {
namespace {

struct CloseConnection {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

}  // namespace

WalCheckpointer::WalCheckpointer(std::string native_path, CheckpointLimits limits)
    : path_(std::move(native_path)), limits_(limits) {}

WalCheckpointer::~WalCheckpointer() {
    Stop();
}

void WalCheckpointer::HookInto(sqlite3* writer) {
    sqlite3_wal_hook(writer, &WalCheckpointer::Hook, this);
}

int WalCheckpointer::Hook(void* self, sqlite3* db, const char* schema, int frames) {
    static_cast<WalCheckpointer*>(self)->Committed(db, schema, frames);
    return SQLITE_OK;  // the commit is done whatever becomes of the copy
}

void WalCheckpointer::Committed(sqlite3* db, const char* schema, int frames) {
    // A shorter log than at the last commit has started afresh: the lengths noted belong to
    // the old one.
    if (frames < last_frames_) requested_at_ = waited_at_ = 0;
    last_frames_ = frames;
    const bool wait = frames >= limits_.wait_frames && frames - waited_at_ >= limits_.pass_frames;
    // Behind a pass under way the writer would wait for the rest of it and then for a pass of
    // everything committed since it started. A later commit that finds the thread idle waits
    // for the second alone; from `pass_frames` further on, the writer waits behind a busy
    // thread too.
    if (wait && frames < limits_.wait_frames + limits_.pass_frames && PassPending()) return;
    if (!wait && frames - requested_at_ < limits_.pass_frames) return;
    requested_at_ = frames;
    if (wait) waited_at_ = frames;
    // Without the thread the writer copies the log itself, as SQLite's own checkpoints would.
    if (!Request(wait))
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

bool WalCheckpointer::Request(bool wait) {
    if (!StartThread()) return false;
    std::unique_lock lock(mu_);
    if (failed_ || stop_) return false;
    const uint64_t ticket = ++requested_;
    wake_.notify_one();
    if (!wait) return true;
    done_.wait(lock, [&] { return served_ >= ticket || failed_; });
    return !failed_;
}

bool WalCheckpointer::PassPending() const {
    const std::lock_guard lock(mu_);
    return requested_ > served_;
}

bool WalCheckpointer::StartThread() {
    if (stopped_) return false;
    // A forked child has the parent's memory but not its threads: that thread is not ours.
    if (thread_.joinable()) return owner_pid_ == platform::CurrentProcessId();
    try {
        thread_ = platform::StartBackgroundThread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    owner_pid_ = platform::CurrentProcessId();
    return true;
}

void WalCheckpointer::Stop() {
    stopped_ = true;
    if (!thread_.joinable()) return;
    if (owner_pid_ != platform::CurrentProcessId()) {
        thread_.detach();  // the parent's thread, which this process does not have
        return;
    }
    {
        const std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

uint64_t WalCheckpointer::passes() const {
    const std::lock_guard lock(mu_);
    return passes_;
}

void WalCheckpointer::Run() {
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    const int rc = sqlite3_open_v2(path_.c_str(), &raw, flags, nullptr);
    const std::unique_ptr<sqlite3, CloseConnection> db(raw);
    std::unique_lock lock(mu_);
    if (rc != SQLITE_OK) {
        failed_ = true;
        done_.notify_all();
        return;
    }
    bool log_open = false;
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || requested_ > served_; });
        if (stop_) return;
        // One pass serves every request made before it starts.
        const uint64_t serving = requested_;
        lock.unlock();
        // A connection learns that the database is in WAL mode, and opens its log, at its
        // first read; until then a checkpoint on it does nothing. No busy handler: a pass
        // never waits, and one that finds the database busy tries again at the next request.
        if (!log_open) {
            log_open = sqlite3_exec(db.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr) ==
                       SQLITE_OK;
        }
        // What a pass cannot copy (another process's checkpoint under way, a reader's older
        // snapshot) is left to a later one or to the writer's close.
        if (log_open)
            sqlite3_wal_checkpoint_v2(db.get(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                      nullptr);
        lock.lock();
        served_ = serving;
        if (log_open) ++passes_;
        done_.notify_all();
    }
}

}  // namespace ctb::recordmgr
