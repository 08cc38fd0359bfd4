#include "platform/filelock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/profile.h"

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

}  // namespace

int FileLock::TryAcquire(const std::string& native_path, int64_t start, int64_t length, bool create,
                         std::unique_ptr<FileLock>* out) {
    return Acquire(native_path, F_WRLCK, start, length, create, out);
}

int FileLock::TryAcquireShared(const std::string& native_path, int64_t start, int64_t length,
                               bool create, std::unique_ptr<FileLock>* out) {
    return Acquire(native_path, F_RDLCK, start, length, create, out);
}

int FileLock::Acquire(const std::string& native_path, short type, int64_t start, int64_t length,
                      bool create, std::unique_ptr<FileLock>* out) {
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(native_path.c_str(), flags, 0664);
    if (fd < 0) return errno;
    struct flock fl = Range(type, start, length);
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        const int err = (errno == EACCES || errno == EAGAIN) ? EAGAIN : errno;
        ::close(fd);
        return err;
    }
    out->reset(new FileLock(fd, native_path));
    return 0;
}

FileLock::~FileLock() {
    ::close(fd_);
}

int FileLock::Rewrite(std::string_view content) {
    if (::ftruncate(fd_, 0) != 0) return errno;
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pwrite(fd_, content.data() + done, content.size() - done, done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    // No fsync: other processes read the content through the page cache, and after a power
    // loss no lock is held any more, whatever the file says (one fsync per record lock was
    // most of a transfer's time).
    return 0;
}

bool FileLock::StillLinked() const {
    struct stat held {
    }, named{};
    if (::fstat(fd_, &held) != 0 || ::stat(path_.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int FileLock::Unlink() {
    return ::unlink(path_.c_str()) == 0 ? 0 : errno;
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
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(native_path.c_str(), flags, 0664);
    if (fd < 0) return errno;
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

int AcquireInstanceGuard(std::string_view name, std::unique_ptr<FileLock>* guard) {
    const std::string folder = Profile().runtime_folder;
    if (int err = CurrentEnv()->CreateDir(folder)) return err;
    const int err = FileLock::TryAcquire(folder + "/" + std::string(name), 0, 0, true, guard);
    if (err == 0) (*guard)->Rewrite(std::to_string(::getpid()) + "\n");
    return err;
}

}  // namespace ctb::platform
