#include "platform/file_writer.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/threads.h"

namespace ctb::platform {

struct BackgroundFileWriter::Queue {
    struct Job {
        uint64_t ticket = 0;
        std::string win_path;
        PreparedFileWrite target;
        std::string data;
    };

    pid_t owner = ::getpid();
    std::mutex mu;
    std::condition_variable wake;  // the thread: a write handed over, or the stop
    std::condition_variable done;  // the caller: a write done (and room made)
    // The front job is the one being written while the thread has one: it leaves the queue
    // once it is in place, so that WaitFor sees it until then.
    std::deque<Job> jobs;
    size_t bytes = 0;      // of the data in `jobs`
    uint64_t issued = 0;   // the last ticket given
    uint64_t written = 0;  // every write up to this ticket is done
    bool stop = false;
    std::vector<Failure> failures;
    std::thread thread;
};

BackgroundFileWriter::BackgroundFileWriter() : BackgroundFileWriter(Limits{}) {}

BackgroundFileWriter::BackgroundFileWriter(Limits limits) : limits_(limits) {}

BackgroundFileWriter::~BackgroundFileWriter() {
    Stop();
}

BackgroundFileWriter::Queue& BackgroundFileWriter::Mine() {
    if (queue_ && queue_->owner == ::getpid()) return *queue_;
    // Inherited through a fork: its thread is not in this process, and that thread may have
    // held its lock or waited on its conditions at the fork, so nothing of it may be touched,
    // not even to destroy it. It is left as it is.
    if (queue_) (void)queue_.release();
    queue_ = std::make_unique<Queue>();
    return *queue_;
}

bool BackgroundFileWriter::StartThread(Queue* q) {
    if (q->thread.joinable()) return true;
    try {
        q->thread = StartBackgroundThread([q] { Run(q); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void BackgroundFileWriter::Run(Queue* q) {
    std::unique_lock lock(q->mu);
    for (;;) {
        q->wake.wait(lock, [q] { return q->stop || !q->jobs.empty(); });
        if (q->jobs.empty()) return;  // stopped, with every write done
        // Elements of a deque stay where they are while others are added behind them.
        const Queue::Job& job = q->jobs.front();
        lock.unlock();
        const int err = job.target.Perform(job.data);
        lock.lock();
        if (err != 0) q->failures.push_back(Failure{job.ticket, job.win_path, err});
        q->written = job.ticket;
        q->bytes -= job.data.size();
        q->jobs.pop_front();
        q->done.notify_all();
    }
}

uint64_t BackgroundFileWriter::Write(std::string_view win_path, std::string data, int* error) {
    return Hand(win_path, std::move(data), false, error);
}

uint64_t BackgroundFileWriter::WriteCopy(std::string_view win_path, std::string data, int* error) {
    return Hand(win_path, std::move(data), true, error);
}

uint64_t BackgroundFileWriter::Hand(std::string_view win_path, std::string data, bool copy,
                                    int* error) {
    Queue& q = Mine();
    PreparedFileWrite target;
    *error = PrepareFileWrite(win_path, &target);
    if (*error != 0) return 0;
    target.keep_same = target.remove_on_failure = copy;
    if (!StartThread(&q)) {
        // No thread (none is running, so nothing is queued): the write is made here.
        const int err = target.Perform(data);
        const std::lock_guard lock(q.mu);
        const uint64_t ticket = ++q.issued;
        q.written = ticket;
        if (err != 0) q.failures.push_back(Failure{ticket, std::string(win_path), err});
        return ticket;
    }
    std::unique_lock lock(q.mu);
    q.done.wait(lock, [&] {
        return q.jobs.empty() ||
               (q.jobs.size() < limits_.max_writes && q.bytes + data.size() <= limits_.max_bytes);
    });
    const uint64_t ticket = ++q.issued;
    q.bytes += data.size();
    q.jobs.push_back(Queue::Job{ticket, std::string(win_path), std::move(target), std::move(data)});
    q.wake.notify_one();
    return ticket;
}

void BackgroundFileWriter::WaitFor(const std::string& native_path) {
    Queue& q = Mine();
    std::unique_lock lock(q.mu);
    uint64_t last = 0;
    for (const Queue::Job& job : q.jobs)
        if (job.target.native == native_path) last = job.ticket;
    q.done.wait(lock, [&] { return q.written >= last; });
}

void BackgroundFileWriter::Wait() {
    Queue& q = Mine();
    std::unique_lock lock(q.mu);
    const uint64_t last = q.issued;
    q.done.wait(lock, [&] { return q.written >= last; });
}

void BackgroundFileWriter::WaitUntil(uint64_t ticket) {
    Queue& q = Mine();
    std::unique_lock lock(q.mu);
    q.done.wait(lock, [&] { return q.written >= ticket || q.written == q.issued; });
}

std::vector<BackgroundFileWriter::Failure> BackgroundFileWriter::TakeFailures() {
    Queue& q = Mine();
    const std::lock_guard lock(q.mu);
    return std::exchange(q.failures, {});
}

void BackgroundFileWriter::Stop() {
    if (!queue_) return;
    Queue& q = Mine();
    if (!q.thread.joinable()) return;
    {
        const std::lock_guard lock(q.mu);
        q.stop = true;
    }
    q.wake.notify_one();
    q.thread.join();
    q.stop = false;
}

}  // namespace ctb::platform
