// The POSIX Env: the file-system calls behind every file the program reads and writes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/open_file.h"
#include "platform/state.h"

namespace ctb::platform {
namespace {

// Writes all of `data`, retrying short writes and EINTR.
int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

class PosixReadableFile final : public ReadableFile {
  public:
    PosixReadableFile(int fd, int64_t size) : fd_(fd), size_(size) {}
    ~PosixReadableFile() override { ::close(fd_); }
    int Read(int64_t offset, size_t n, std::string* out) override {
        out->resize(n);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd_, out->data() + got, n - got, offset + got);
            if (r < 0) {
                if (errno == EINTR) continue;
                out->clear();
                return errno;
            }
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        out->resize(got);
        return 0;
    }
    int64_t Size() const override { return size_; }

  private:
    int fd_;
    int64_t size_;
};

// The file at `path` was written without a sync: SyncDeferredFiles syncs its file system.
void NoteUnsynced(const std::string& path) {
    const size_t cut = path.find_last_of('/');
    State().unsynced_folders.insert(cut == std::string::npos ? "." : path.substr(0, cut + 1));
}

// Written to a temporary beside the file, then renamed over it, so a reader never sees half
// a file. The temporary is made afresh (a name left there, or planted, is removed and made
// again); a replaced file keeps its mode, never writable by others. Uses no process-wide
// state: a background writer runs it too (PreparedFileWrite).
int ReplaceFile(const std::string& path, std::string_view data, FileAccess access, bool sync) {
    const std::string tmp = path + ".tmp~";
    internal::OpenOptions options;
    struct stat old {};
    if (access == FileAccess::kShared && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        options.mode = static_cast<int>(old.st_mode & 0775);
    int fd = -1;
    int err =
        internal::OpenRegular(tmp, O_WRONLY | O_CREAT | O_EXCL, access, &fd, nullptr, options);
    if (err == EEXIST || err == kErrNotRegularFile) {
        // A temporary left there by a killed writer, or something planted at its name.
        ::unlink(tmp.c_str());
        err =
            internal::OpenRegular(tmp, O_WRONLY | O_CREAT | O_EXCL, access, &fd, nullptr, options);
    }
    if (err != 0) return err;
    err = WriteAll(fd, data);
    if (err == 0 && sync && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(tmp.c_str());
    return err;
}

int Replace(const std::string& path, std::string_view data, FileAccess access) {
    const bool defer = State().defer_syncs;
    const int err = ReplaceFile(path, data, access, !defer);
    if (err == 0 && defer) NoteUnsynced(path);
    return err;
}

// True when replacing `path` by `data` would change nothing: it is a regular file of this user
// with no other name, no mode bit a replacement drops, and these very bytes. Anything else,
// including a failure to find out, is false, and the caller replaces the file as usual. A kept
// file is made as durable as a replaced one would be.
// Uses no process-wide state (PreparedFileWrite runs it too): `sync` tells whether a kept file
// is synced now, else the caller notes it for the end of the run.
bool HoldsSameBytes(const std::string& path, std::string_view data, bool sync) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                st.st_nlink == 1 && (st.st_mode & 07002) == 0 &&
                st.st_size == static_cast<off_t>(data.size());
    constexpr size_t kChunk = 64 * 1024;
    std::string chunk;
    for (size_t at = 0; same && at < data.size();) {
        chunk.resize(std::min(kChunk, data.size() - at));
        const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        const size_t got = n > 0 ? static_cast<size_t>(n) : 0;
        same = got > 0 && data.substr(at, got) == std::string_view(chunk.data(), got);
        at += got;
    }
    if (same && sync && ::fsync(fd) != 0) same = false;
    ::close(fd);
    if (!same) return false;
    // A temporary a killed writer left beside it goes, as a replacement would remove it.
    ::unlink((path + ".tmp~").c_str());
    return true;
}

class PosixEnv final : public Env {
  public:
    int Stat(const std::string& path, FileInfo* info) override {
        struct stat st {};
        *info = FileInfo{};
        if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
        info->exists = true;
        info->is_dir = S_ISDIR(st.st_mode);
        info->size = st.st_size;
        info->device = st.st_dev;
        info->inode = st.st_ino;
        info->mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        info->ctime_ns = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
        return 0;
    }

    int ReadFile(const std::string& path, std::string* data) override {
        std::unique_ptr<ReadableFile> f;
        if (int err = OpenRead(path, &f)) return err;
        return f->Read(0, static_cast<size_t>(f->Size()), data);
    }

    int WriteFile(const std::string& path, std::string_view data) override {
        return Replace(path, data, FileAccess::kShared);
    }

    int WriteSecretFile(const std::string& path, std::string_view data) override {
        return Replace(path, data, FileAccess::kSecret);
    }

    int AppendFile(const std::string& path, std::string_view data) override {
        int fd = -1;
        if (int err = internal::OpenRegular(path, O_WRONLY | O_CREAT | O_APPEND,
                                            FileAccess::kShared, &fd))
            return err;
        int err = WriteAll(fd, data);
        if (::close(fd) != 0 && err == 0) err = errno;
        return err;
    }

    int OpenRead(const std::string& path, std::unique_ptr<ReadableFile>* file) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errno;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(fd);
            return err;
        }
        *file = std::make_unique<PosixReadableFile>(fd, st.st_size);
        return 0;
    }

    int CreateDir(const std::string& path) override {
        if (::mkdir(path.c_str(), 0777) == 0) {
            internal::ShareNewFolder(path);
            return 0;
        }
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        return err;
    }

    int RemoveFile(const std::string& path) override {
        return ::unlink(path.c_str()) == 0 ? 0 : errno;
    }
    int RemoveDir(const std::string& path) override {
        return ::rmdir(path.c_str()) == 0 ? 0 : errno;
    }
    int RenameFile(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }

    int CopyFile(const std::string& from, const std::string& to) override {
        std::string data;
        if (int err = ReadFile(from, &data)) return err;
        // Copied again unchanged (a rerun of the same export): reading costs far less than
        // writing beside it and renaming over it.
        // It may still be waiting to reach the disk (a killed run wrote it): the end of this
        // run syncs it as it would a replaced file.
        const bool defer = State().defer_syncs;
        if (HoldsSameBytes(to, data, !defer)) {
            if (defer) NoteUnsynced(to);
            return 0;
        }
        return WriteFile(to, data);
    }

    int ListDir(const std::string& path, std::vector<DirEntry>* entries) override {
        entries->clear();
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) return errno;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            bool is_dir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                struct stat st {};
                is_dir = ::stat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            entries->push_back({name, is_dir});
        }
        ::closedir(dir);
        return 0;
    }
};

}  // namespace

Env* Env::Default() {
    static PosixEnv env;
    return &env;
}

Env* CurrentEnv() {
    Env* e = State().env;
    return e != nullptr ? e : Env::Default();
}

void SetEnvForTest(Env* env) {
    State().env = env;
    State().path_cache = PathCache{};
    State().registry_cache = RegistryCache{};
}

int PrepareFileWrite(std::string_view win_path, PreparedFileWrite* write) {
    auto native = ToNative(win_path);
    if (!native) return ENOENT;
    write->native = std::move(*native);
    write->sync = !State().defer_syncs;
    if (!write->sync) NoteUnsynced(write->native);
    return 0;
}

int PreparedFileWrite::Perform(std::string_view data) const {
    if (keep_same && HoldsSameBytes(native, data, sync)) return 0;
    const int err = ReplaceFile(native, data, FileAccess::kShared, sync);
    struct stat st {};
    if (err != 0 && remove_on_failure && ::stat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        ::unlink(native.c_str());
    return err;
}

void DeferFileSyncs(bool on) {
    State().defer_syncs = on;
}

int SyncDeferredFiles() {
    std::set<std::string> folders;
    folders.swap(State().unsynced_folders);
    std::set<dev_t> synced;
    int result = 0;
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;  // removed since: nothing of it is left to keep
        struct stat st {};
        if (::fstat(fd, &st) == 0 && synced.insert(st.st_dev).second && ::syncfs(fd) != 0 &&
            result == 0)
            result = errno;
        ::close(fd);
    }
    return result;
}

std::string ErrorText(int err) {
    if (err == kErrNotRegularFile)
        return "not a regular file (a symbolic link or special file there is refused)";
    return std::strerror(err);
}

}  // namespace ctb::platform
