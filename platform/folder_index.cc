#include "platform/folder_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/env.h"
#include "platform/state.h"
#include "platform/text.h"

namespace ctb::platform {

void OwnedFd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace internal {
namespace {

using Folder = FolderIndexes::Folder;

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose change notices tell every change of a folder, whichever process or
// server thread makes it. Network and user-space file systems are left out: a change another
// machine makes there is never told.
bool NoticesComplete(int64_t fs_type) {
    switch (static_cast<uint64_t>(fs_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0x01021994:  // tmpfs
        case 0xF2F52010:  // f2fs
        case 0x2FC12FC1:  // zfs
            return true;
        default:
            return false;
    }
}

// The key of a name for a lookup of an ASCII name: ASCII letters upper-cased, other bytes as
// they are, so equal keys are exactly the names such a listing match accepts.
std::string AsciiKey(std::string_view name) {
    std::string key(name);
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

void AddName(Folder& folder, const std::string& name) {
    std::vector<std::string>& same = folder.names[AsciiKey(name)];
    if (std::find(same.begin(), same.end(), name) == same.end()) same.push_back(name);
}

void RemoveName(Folder& folder, const std::string& name) {
    const auto it = folder.names.find(AsciiKey(name));
    if (it == folder.names.end()) return;
    std::erase(it->second, name);
    if (it->second.empty()) folder.names.erase(it);
}

void DropFolder(FolderIndexes& x, int watch, bool remove_watch) {
    const auto it = x.by_watch.find(watch);
    if (it == x.by_watch.end()) return;
    for (const std::string& path : it->second.paths) x.watch_of_path.erase(path);
    x.by_watch.erase(it);
    if (remove_watch) ::inotify_rm_watch(x.notices.get(), watch);
}

void DropAll(FolderIndexes& x) {
    x.notices.Reset();
    x.by_watch.clear();
    x.watch_of_path.clear();
}

void ForkedChild() {
    State().folder_indexes.forked = true;
}

// The notice descriptor, opened on first use; -1 when this process cannot have one.
int Notices(FolderIndexes& x) {
    if (x.forked) {
        // The inherited descriptor shares its queue with the parent: reading it would take the
        // parent's notices away. This copy is closed unread and the child starts afresh.
        x.forked = false;
        DropAll(x);
    }
    if (x.notices.get() >= 0 || x.unavailable) return x.notices.get();
    static const bool registered = ::pthread_atfork(nullptr, nullptr, ForkedChild) == 0;
    const int fd = registered ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
    if (fd < 0) {
        x.unavailable = true;
        return -1;
    }
    x.notices.Reset(fd);
    return fd;
}

void Apply(FolderIndexes& x, const inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
        // Notices were lost: nothing kept can be trusted. The descriptor goes too, so that no
        // notice queued for a dropped watch is read against a new one.
        DropAll(x);
        return;
    }
    const auto it = x.by_watch.find(e.wd);
    if (it == x.by_watch.end()) return;
    if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        DropFolder(x, e.wd, (e.mask & IN_IGNORED) == 0);
        return;
    }
    if (e.len == 0) return;
    const std::string name(e.name);
    if (e.mask & (IN_CREATE | IN_MOVED_TO)) AddName(it->second, name);
    if (e.mask & (IN_DELETE | IN_MOVED_FROM)) RemoveName(it->second, name);
}

// Applies every notice queued so far.
void Drain(FolderIndexes& x) {
    alignas(inotify_event) char buf[16384];
    while (x.notices.get() >= 0) {
        const ssize_t n = ::read(x.notices.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EAGAIN: nothing more queued
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            Apply(x, *e);
        }
        // A read returns every queued notice that fits: room left means the queue was empty.
        if (static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buf) return;
    }
}

bool LocalDevice(FolderIndexes& x, uint64_t device, int dir_fd) {
    if (const auto it = x.local_device.find(device); it != x.local_device.end()) return it->second;
    struct statfs fs {};
    const bool local = ::fstatfs(dir_fd, &fs) == 0 && NoticesComplete(fs.f_type);
    x.local_device[device] = local;
    return local;
}

void MakeRoom(FolderIndexes& x) {
    while (x.by_watch.size() >= FolderIndexes::kMaxFolders) {
        const auto oldest = std::min_element(
            x.by_watch.begin(), x.by_watch.end(),
            [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
        DropFolder(x, oldest->first, true);
    }
}

// Watches and lists the folder at `dir`, which a stat showed to be (device, inode). The watch,
// the identity and the listing all come from one open descriptor, so they are of one folder
// even if the path is switched meanwhile. nullptr when the folder cannot be kept.
Folder* Keep(FolderIndexes& x, const std::string& dir, uint64_t device, uint64_t inode) {
    const int fd = Notices(x);
    if (fd < 0) return nullptr;
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(dir_fd, &st) != 0 || st.st_dev != device || st.st_ino != inode ||
        !LocalDevice(x, device, dir_fd)) {
        ::close(dir_fd);
        return nullptr;
    }
    MakeRoom(x);
    const std::string self = "/proc/self/fd/" + std::to_string(dir_fd);
    const int watch = ::inotify_add_watch(fd, self.c_str(), kWatchMask);
    DIR* listing = watch >= 0 ? ::fdopendir(dir_fd) : nullptr;
    if (listing == nullptr) {
        ::close(dir_fd);
        if (watch >= 0 && x.by_watch.count(watch) == 0) ::inotify_rm_watch(fd, watch);
        return nullptr;
    }
    // Another path to the same folder (a link) shares its watch and its names.
    Folder& folder = x.by_watch[watch];
    folder.device = device;
    folder.inode = inode;
    folder.paths.push_back(dir);
    x.watch_of_path[dir] = watch;
    // Notices of changes made while the listing runs are queued and applied later, in order:
    // each says how its name ends up, whatever the listing saw of it.
    folder.names.clear();
    errno = 0;
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") AddName(folder, std::string(name));
    }
    const bool complete = errno == 0;
    ::closedir(listing);
    if (!complete) {
        DropFolder(x, watch, true);
        return nullptr;
    }
    return &folder;
}

}  // namespace

FolderLookup LookUpIgnoringCase(const std::string& dir, const std::string& name,
                                std::string* found) {
    if (CurrentEnv() != Env::Default()) return FolderLookup::kUnavailable;
    FolderIndexes& x = State().folder_indexes;
    if (Notices(x) < 0) return FolderLookup::kUnavailable;
    Drain(x);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return FolderLookup::kUnavailable;
        if (const auto it = x.watch_of_path.find(dir); it != x.watch_of_path.end())
            DropFolder(x, it->second, true);
        return FolderLookup::kNoFolder;
    }
    if (!S_ISDIR(st.st_mode)) return FolderLookup::kNoFolder;
    Folder* folder = nullptr;
    if (const auto it = x.watch_of_path.find(dir); it != x.watch_of_path.end()) {
        const int watch = it->second;
        const auto kept = x.by_watch.find(watch);
        // The path names another folder now (this one or a parent was replaced).
        if (kept != x.by_watch.end() && kept->second.device == st.st_dev &&
            kept->second.inode == st.st_ino)
            folder = &kept->second;
        else
            DropFolder(x, watch, true);
    }
    if (folder == nullptr) folder = Keep(x, dir, st.st_dev, st.st_ino);
    if (folder == nullptr) return FolderLookup::kUnavailable;
    folder->last_use = ++x.uses;

    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // The exact spelling wins over another, as a stat of it first would have.
    if (ascii) {
        const auto it = folder->names.find(AsciiKey(name));
        if (it == folder->names.end()) return FolderLookup::kMissing;
        const auto& same = it->second;
        *found = std::find(same.begin(), same.end(), name) != same.end() ? name : same.front();
        return FolderLookup::kFound;
    }
    const std::string want = Upper(Utf8ToCp1252(name));
    bool any = false;
    for (const auto& [key, names] : folder->names)
        for (const std::string& n : names)
            if (n == name || (!any && Upper(Utf8ToCp1252(n)) == want)) {
                *found = n;
                if (n == name) return FolderLookup::kFound;
                any = true;
            }
    return any ? FolderLookup::kFound : FolderLookup::kMissing;
}

}  // namespace internal
}  // namespace ctb::platform
