#include "platform/filelock.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/env.h"
#include "platform/open_file.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/sharing.h"
#include "platform/state.h"

namespace ctb::platform {
namespace {

struct flock Range(short type, int64_t start, int64_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    fl.l_pid = 0;  // required by open-file-description locks
    return fl;
}

// A short stable name for a text (FNV-1a, hexadecimal).
std::string HashText(std::string_view text) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

}  // namespace

int FileLock::TryAcquire(const std::string& native_path, int64_t start, int64_t length, bool create,
                         std::unique_ptr<FileLock>* out, bool likely_missing) {
    return Acquire(native_path, F_WRLCK, start, length, create, likely_missing, out);
}

int FileLock::TryAcquireShared(const std::string& native_path, int64_t start, int64_t length,
                               bool create, std::unique_ptr<FileLock>* out) {
    return Acquire(native_path, F_RDLCK, start, length, create, false, out);
}

int FileLock::TryAcquireForRemoval(const std::string& native_path, std::unique_ptr<FileLock>* out) {
    const int err = Acquire(native_path, F_WRLCK, 0, 0, /*create=*/false, false, out);
    if (err != EACCES) return err;
    return Acquire(native_path, F_RDLCK, 0, 0, /*create=*/false, false, out);
}

int FileLock::Acquire(const std::string& native_path, short type, int64_t start, int64_t length,
                      bool create, bool likely_missing, std::unique_ptr<FileLock>* out) {
    int fd = -1;
    internal::OpenedFile opened;
    internal::OpenOptions options;
    options.likely_missing = likely_missing;
    options.keep_nonblock = true;  // the descriptor serves locks and positioned writes only
    const int flags = (type == F_RDLCK ? O_RDONLY : O_RDWR) | (create ? O_CREAT : 0);
    if (int err =
            internal::OpenRegular(native_path, flags, FileAccess::kShared, &fd, &opened, options))
        return err;
    struct flock fl = Range(type, start, length);
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        const int err = (errno == EACCES || errno == EAGAIN) ? EAGAIN : errno;
        ::close(fd);
        return err;
    }
    out->reset(new FileLock(fd, native_path, opened.created ? 0 : -1, opened.device, opened.inode,
                            type, start, length, opened.created));
    return 0;
}

int FileLock::Unlock() {
    struct flock fl = Range(F_UNLCK, start_, length_);
    return ::fcntl(fd_, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

int FileLock::Relock() {
    struct flock fl = Range(type_, start_, length_);
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return 0;
    return (errno == EACCES || errno == EAGAIN) ? EAGAIN : errno;
}

FileLock::~FileLock() {
    if (remove_on_release_ && StillLinked()) ::unlink(path_.c_str());
    ::close(fd_);
}

int FileLock::Rewrite(std::string_view content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pwrite(fd_, content.data() + done, content.size() - done, done);
        if (n < 0) {
            if (errno == EINTR) continue;
            size_ = -1;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    // Cut after writing, never to zero first: on ext4 a file truncated to zero is written to
    // disk when it is closed (the protection for files rewritten in place), which for a lock
    // file that lives a few milliseconds was most of its cost. A file this lock created and
    // has not made longer needs no cut (nobody else writes a file while its lock is held).
    const auto size = static_cast<int64_t>(content.size());
    if ((size_ < 0 || size_ > size) && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        size_ = -1;
        return errno;
    }
    size_ = size;
    // No fsync: other processes read the content through the page cache, and after a power
    // loss no lock is held any more, whatever the file says (one fsync per record lock was
    // most of a transfer's time).
    return 0;
}

bool FileLock::StillLinked() const {
    struct stat named {};
    if (::stat(path_.c_str(), &named) != 0) return false;
    return named.st_dev == device_ && named.st_ino == inode_;
}

int FileLock::RenameNoReplace(const std::string& new_path) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) != 0)
        return errno;
    path_ = new_path;
    return 0;
}

int FileLock::LinkNoReplace(const std::string& new_path) {
    // By the descriptor alone where the kernel lets its opener do so; else through /proc, whose
    // lookup cost as much as the link itself.
    bool& refused = State().descriptor_links_refused;
    int err = 0;
    if (!refused) {
        if (::linkat(fd_, "", AT_FDCWD, new_path.c_str(), AT_EMPTY_PATH) == 0) {
            path_ = new_path;
            return 0;
        }
        err = errno;
        if (err == EEXIST) return err;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, new_path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    if (err != 0) refused = true;
    path_ = new_path;
    return 0;
}

int FileLock::RemoveName(const std::string& remaining_path) {
    int err = ENOENT;
    if (StillLinked()) {
        if (::unlink(path_.c_str()) != 0) return errno;
        err = 0;
    }
    path_ = remaining_path;
    return err;
}

int FileLock::Unlink() {
    return ::unlink(path_.c_str()) == 0 ? 0 : errno;
}

size_t DescriptorLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    return limit.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : static_cast<size_t>(limit.rlim_cur);
}

bool LockHeldElsewhere(const std::string& native_path, int64_t start, int64_t length) {
    const int fd = ::open(native_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl = Range(F_WRLCK, start, length);
    const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

int LockProbe::Open(const std::string& native_path, bool create, std::unique_ptr<LockProbe>* out) {
    int fd = -1;
    const int flags = O_RDWR | (create ? O_CREAT : 0);
    internal::OpenOptions options;
    options.keep_nonblock = true;  // the descriptor only asks about locks
    if (int err =
            internal::OpenRegular(native_path, flags, FileAccess::kShared, &fd, nullptr, options))
        return err;
    out->reset(new LockProbe(fd));
    return 0;
}

LockProbe::~LockProbe() {
    ::close(fd_);
}

bool LockProbe::Held(int64_t start, int64_t length) const {
    struct flock fl = Range(F_WRLCK, start, length);
    return ::fcntl(fd_, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

namespace {

int OpenRangeFile(const std::string& native_path, int* fd) {
    internal::OpenOptions options;
    options.keep_nonblock = true;  // the descriptor only serves locks
    return internal::OpenRegular(native_path, O_RDWR | O_CREAT, FileAccess::kShared, fd, nullptr,
                                 options);
}

}  // namespace

int RangeLocks::Open(const std::string& native_path, std::unique_ptr<RangeLocks>* out) {
    int fd = -1;
    if (int err = OpenRangeFile(native_path, &fd)) return err;
    out->reset(new RangeLocks(fd, native_path, CurrentProcessId()));
    return 0;
}

RangeLocks::~RangeLocks() {
    if (fd_ >= 0) ::close(fd_);
}

int RangeLocks::Fd() {
    const int pid = CurrentProcessId();
    if (pid == pid_) return fd_;
    // A forked child: the inherited descriptor is closed (its description, and the parent's
    // locks on it, stay the parent's) and the child opens its own.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pid_ = pid;
    int fd = -1;
    if (OpenRangeFile(path_, &fd) == 0) fd_ = fd;
    return fd_;
}

int RangeLocks::TryLock(int64_t start, int64_t length) {
    const int fd = Fd();
    if (fd < 0) return EBADF;
    struct flock fl = Range(F_WRLCK, start, length);
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    return (errno == EACCES || errno == EAGAIN) ? EAGAIN : errno;
}

void RangeLocks::Unlock(int64_t start, int64_t length) {
    const int fd = Fd();
    if (fd < 0) return;
    struct flock fl = Range(F_UNLCK, start, length);
    ::fcntl(fd, F_OFD_SETLK, &fl);
}

bool RangeLocks::Held(int64_t start, int64_t length) {
    const int fd = Fd();
    struct flock fl = Range(F_WRLCK, start, length);
    return fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

int AcquireInstanceGuard(std::string_view name, std::unique_ptr<FileLock>* guard) {
    int err = 0;
    std::string folder = Profile().runtime_folder;
    if (folder.empty()) {
        folder = UserRuntimeFolder(&err);
        if (err != 0) return err;
    } else if ((err = CurrentEnv()->CreateDir(folder)) != 0) {
        return err;
    }
    // One guard per user and machine profile: two profiles of one machine are two workstations,
    // and a runtime folder named in the profile may be shared by several users.
    const std::string file = folder + "/" + std::string(name) + "-" + std::to_string(::geteuid()) +
                             "-" + HashText(Profile().home);
    // The file is removed when the guard ends; a lock obtained on a file its previous holder
    // removed meanwhile guards nothing, so a few tries settle that race.
    for (int attempt = 0; attempt < 5; ++attempt) {
        err = FileLock::TryAcquire(file, 0, 0, true, guard);
        if (err != 0) return err;
        if ((*guard)->StillLinked()) {
            (*guard)->RemoveOnRelease();
            (*guard)->Rewrite(std::to_string(::getpid()) + "\n");
            return 0;
        }
        guard->reset();
    }
    return EAGAIN;
}

}  // namespace ctb::platform
