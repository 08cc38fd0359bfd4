// Exclusive locks on files that other processes see, and that end with their holder.
//
// On Linux an open file can be deleted, so a lock file cannot stay alive merely by being open
// as it does on Windows. A lock here is an exclusive fcntl record lock of the open-file-
// description kind: it belongs to the FileLock object (not to the process), so a second open
// of the same file in this process conflicts with it like another process would, and closing
// some other descriptor of the file does not drop it. The kernel drops it when the holder
// closes it or dies, so a probe that obtains the lock knows the owner is gone. This works
// between processes on one machine and over NFS.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ctb::platform {

class FileLock {
  public:
    // Opens (creating when `create`) the native path and takes an exclusive lock on the byte
    // range [start, start+length) (length 0: to the end of any size). Returns 0 and sets *out;
    // EAGAIN when another holder has it; another error value on failure. Never waits. A link or
    // special file at the name is refused (kErrNotRegularFile); a new file gets the mode of a
    // shared file (env.h), so the firm's other users can lock it too. `likely_missing`: the
    // caller has just found no file at the name, so creating it is tried first.
    static int TryAcquire(const std::string& native_path, int64_t start, int64_t length,
                          bool create, std::unique_ptr<FileLock>* out, bool likely_missing = false);
    // As TryAcquire, but a shared lock: any number of shared holders coexist, and an
    // exclusive request on an overlapping range is refused while one lives (and vice versa).
    static int TryAcquireShared(const std::string& native_path, int64_t start, int64_t length,
                                bool create, std::unique_ptr<FileLock>* out);

    // A lock that lets the caller delete a stale lock file of another user: exclusive when the
    // file can be opened for writing, else shared, which a live holder's exclusive lock refuses
    // just the same (EAGAIN). The file is never created.
    static int TryAcquireForRemoval(const std::string& native_path, std::unique_ptr<FileLock>* out);

    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Replaces the file's content (the lock stays).
    int Rewrite(std::string_view content);
    // True while the path still names the locked file. A lock obtained on a file that its
    // previous holder deleted meanwhile guards nothing: the caller drops it and tries again.
    bool StillLinked() const;
    // Deletes the file while the lock is held, so that a process that opened the file before
    // the delete and obtains the lock afterwards sees StillLinked() false.
    int Unlink();
    // Gives the locked file another name in the same file system, the lock staying held; never
    // replaces a file already at `new_path` (EEXIST). EINVAL where the file system cannot
    // promise that. 0, or an errno value (the file keeps its name).
    int RenameNoReplace(const std::string& new_path);
    // Gives the locked file a further name, linked from the open file itself (so it is this file
    // whatever became of its other names), never replacing a file already at `new_path`
    // (EEXIST). path() becomes `new_path`; the other names stay. ENOENT when the file has no
    // name left (or /proc is not mounted), another errno value where the file system has no
    // hard links (the file keeps its names).
    int LinkNoReplace(const std::string& new_path);
    // Deletes the name path() if it still names the locked file, while the lock is held, and
    // takes `remaining_path` (a name the file was given before) as path(). 0; ENOENT when the
    // name was not this file's any more (nothing deleted, path() changed just the same);
    // another errno value when the delete failed (path() unchanged).
    int RemoveName(const std::string& remaining_path);
    // Gives up the lock, keeping the file open and its names: the file is then anyone's, as a
    // holder's file is once the holder is gone (a probe that obtains its lock deletes it).
    // 0 or an errno value.
    int Unlock();
    // Takes the lock given up by Unlock again, on the same range. 0; EAGAIN when another holder
    // has it meanwhile; another errno value. Never waits. Whether the file is still at its name
    // is the caller's to ask (StillLinked) once the lock is held.
    int Relock();
    // True when this lock's open made the file (it did not exist at the name before).
    bool Created() const { return created_; }
    // Deletes the file when the lock is released (while still holding it), for a file that
    // exists only while held.
    void RemoveOnRelease() { remove_on_release_ = true; }
    const std::string& path() const { return path_; }

  private:
    FileLock(int fd, std::string path, int64_t size, uint64_t device, uint64_t inode, short type,
             int64_t start, int64_t length, bool created)
        : fd_(fd),
          path_(std::move(path)),
          size_(size),
          device_(device),
          inode_(inode),
          type_(type),
          start_(start),
          length_(length),
          created_(created) {}
    static int Acquire(const std::string& native_path, short type, int64_t start, int64_t length,
                       bool create, bool likely_missing, std::unique_ptr<FileLock>* out);
    int fd_;
    std::string path_;
    int64_t size_;             // the file's size as this lock last made it; -1 when not known
    uint64_t device_, inode_;  // the open file's identity, which never changes
    short type_;               // the lock's kind and range, for Relock
    int64_t start_, length_;
    bool created_;
    bool remove_on_release_ = false;
};

// A descriptor kept open on a lock file to ask, cheaply and many times, whether a range is
// locked. It holds no lock itself; locks held through this process's own FileLock objects
// count as held too (they are separate open file descriptions), so a caller that owns locks
// must consult its own table first.
class LockProbe {
  public:
    // Opens (creating when `create`) the native path. 0 and *out set, or an errno value.
    static int Open(const std::string& native_path, bool create, std::unique_ptr<LockProbe>* out);
    ~LockProbe();
    LockProbe(const LockProbe&) = delete;
    LockProbe& operator=(const LockProbe&) = delete;

    // True when some holder has a lock overlapping [start, start+length) that an exclusive
    // request would conflict with.
    bool Held(int64_t start, int64_t length) const;

  private:
    explicit LockProbe(int fd) : fd_(fd) {}
    int fd_;
};

// One open file description on a lock file, through which its holder takes and gives up
// exclusive locks on byte ranges with one system call each (a FileLock per range costs an open
// and a close besides). The ranges held through one RangeLocks never conflict with one another,
// so the caller keeps its own table of what it holds; they conflict with every other
// description of the file: other processes, and this process's other RangeLocks and FileLocks.
// A forked child shares its parent's descriptions, so used there a RangeLocks first opens one
// of its own: the child never holds, probes through or gives up its parent's ranges.
class RangeLocks {
  public:
    // Opens (creating when missing) the native path. 0 and *out set, or an errno value.
    static int Open(const std::string& native_path, std::unique_ptr<RangeLocks>* out);
    ~RangeLocks();
    RangeLocks(const RangeLocks&) = delete;
    RangeLocks& operator=(const RangeLocks&) = delete;

    // Locks [start, start+length) exclusively. 0; EAGAIN when another holder has part of it;
    // another errno value. Never waits.
    int TryLock(int64_t start, int64_t length);
    // Gives up the range (closing the RangeLocks gives up every range).
    void Unlock(int64_t start, int64_t length);
    // True when another holder has a lock overlapping the range that an exclusive request
    // would conflict with; the ranges held through this object do not count.
    bool Held(int64_t start, int64_t length);

  private:
    RangeLocks(int fd, std::string path, int pid) : fd_(fd), path_(std::move(path)), pid_(pid) {}
    // The descriptor of this process (see the class comment); -1 when it cannot be opened.
    int Fd();
    int fd_;
    std::string path_;
    int pid_;  // the process that opened fd_
};

// How many descriptors this process may have open at once (its soft limit).
size_t DescriptorLimit();

// True when some holder has an exclusive lock overlapping the range on that file; false when
// the file is missing or unlocked. Does not take the lock.
bool LockHeldElsewhere(const std::string& native_path, int64_t start, int64_t length);

// One instance of the program per user and machine profile: a lock on a file named from `name`,
// the user id and the profile in the user's runtime folder (sharing.h; the profile's
// RuntimeFolder when it names one). 0 and *guard set; EAGAIN when another live process holds
// it; another error value when the guard file cannot be made.
int AcquireInstanceGuard(std::string_view name, std::unique_ptr<FileLock>* guard);

}  // namespace ctb::platform
