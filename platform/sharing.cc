#include "platform/sharing.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/open_file.h"
#include "platform/process.h"

namespace ctb::platform {
namespace {

std::string ParentOf(const std::string& path) {
    const size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// An open refused because of what lies at the name (a link, or a special file that cannot be
// opened without a peer), told apart from other failures.
int OpenError(const std::string& path, int err) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return kErrNotRegularFile;
    return err;
}

int LookUpGroup(const char* name, gid_t gid, FirmGroup* group) {
    std::vector<char> buf(16384);
    struct group entry {};
    struct group* found = nullptr;
    const int rc = name != nullptr ? ::getgrnam_r(name, &entry, buf.data(), buf.size(), &found)
                                   : ::getgrgid_r(gid, &entry, buf.data(), buf.size(), &found);
    if (rc != 0) return rc;
    if (found == nullptr) return ENOENT;
    group->gid = found->gr_gid;
    group->name = found->gr_name;
    return 0;
}

}  // namespace

namespace internal {

unsigned ModeForNewFile(const std::string& path, FileAccess access) {
    if (access == FileAccess::kSecret) return 0640;
    if (access == FileAccess::kGroup) return 0660;
    return IsSharedFolder(ParentOf(path)) ? 0660 : 0;
}

int OpenRegular(const std::string& path, int flags, FileAccess access, int* fd, OpenedFile* opened,
                const OpenOptions& options) {
    const bool create = (flags & O_CREAT) != 0;
    const bool exclusive = create && (flags & O_EXCL) != 0;
    const int base = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // O_NONBLOCK keeps an open of a special file from blocking; an exclusive create can only
    // make a new regular file, which needs no such care and no call to clear it afterwards.
    const int create_flags = (base & ~O_NONBLOCK) | O_CREAT | O_EXCL;
    const bool explicit_mode = options.mode >= 0;
    int f = -1;
    bool made = false;
    unsigned mode = 0;
    bool mode_known = false;
    // An existing file is opened as it is (most opens are of files that exist: a plain open
    // takes no lock on the folder), unless the caller has just found the name missing. A
    // missing one is created exclusively, so that only a file this call made gets the new
    // mode; a file that appears or vanishes between the two opens is looked for again.
    bool create_first = exclusive || (create && options.likely_missing);
    for (int attempt = 0; attempt < 3 && f < 0; ++attempt) {
        if (!create_first) {
            f = ::open(path.c_str(), base);
            if (f >= 0) break;
            if (!(errno == ENOENT && create)) return OpenError(path, errno);
        }
        create_first = false;
        if (!mode_known) {
            mode =
                explicit_mode ? static_cast<unsigned>(options.mode) : ModeForNewFile(path, access);
            mode_known = true;
        }
        const bool set_mode = explicit_mode || mode != 0;
        f = ::open(path.c_str(), create_flags, set_mode ? 0600 : 0666);
        if (f >= 0) {
            made = true;
            break;
        }
        if (errno != EEXIST || exclusive) return OpenError(path, errno);
    }
    if (f < 0) return ENOENT;
    // A file this call made is known to be regular; one it found is checked.
    struct stat st {};
    if ((!made || opened != nullptr) && (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode))) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : kErrNotRegularFile;
        ::close(f);
        return err;
    }
    // Only the status flags of `base` count for F_SETFL: O_NONBLOCK goes, O_APPEND stays.
    if (!made && !options.keep_nonblock) ::fcntl(f, F_SETFL, base & ~O_NONBLOCK);
    if (made && (explicit_mode || mode != 0) && ::fchmod(f, mode) != 0) {
        const int err = errno;
        ::close(f);
        ::unlink(path.c_str());
        return err;
    }
    *fd = f;
    if (opened != nullptr) *opened = OpenedFile{made, st.st_dev, st.st_ino};
    return 0;
}

void ShareNewFolder(const std::string& path) {
    if (IsSharedFolder(ParentOf(path))) ::chmod(path.c_str(), 02770);
}

}  // namespace internal

int FindGroup(std::string_view name, FirmGroup* group) {
    if (name.empty()) return LookUpGroup(nullptr, ::getgid(), group);
    return LookUpGroup(std::string(name).c_str(), 0, group);
}

bool CallerHasGroup(uint32_t gid) {
    if (::geteuid() == 0 || ::getegid() == gid) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

int ShareFolder(const std::string& native_folder, uint32_t gid) {
    struct stat st {};
    if (::lstat(native_folder.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_gid != gid && ::chown(native_folder.c_str(), static_cast<uid_t>(-1), gid) != 0)
        return errno;
    return ::chmod(native_folder.c_str(), 02770) == 0 ? 0 : errno;
}

bool IsSharedFolder(const std::string& native_folder) {
    struct stat st {};
    return ::stat(native_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_mode & S_ISGID) != 0;
}

int GroupOf(const std::string& native_path, FirmGroup* group) {
    struct stat st {};
    if (::stat(native_path.c_str(), &st) != 0) return errno;
    if (LookUpGroup(nullptr, st.st_gid, group) != 0) {
        group->gid = st.st_gid;
        group->name = std::to_string(st.st_gid);
    }
    return 0;
}

int PermissionsOf(const std::string& native_path) {
    struct stat st {};
    if (::stat(native_path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

int PrepareFile(const std::string& native_path, FileAccess access) {
    int fd = -1;
    if (int err = internal::OpenRegular(native_path, O_RDONLY | O_CREAT, access, &fd)) return err;
    ::close(fd);
    return 0;
}

std::string UserRuntimeFolder(int* error) {
    *error = 0;
    const std::string xdg = EnvironmentValue("XDG_RUNTIME_DIR");
    struct stat st {};
    std::string folder;
    if (!xdg.empty() && ::stat(xdg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        folder = xdg + "/ctb2bil";
    } else {
        std::string tmp = EnvironmentValue("TMPDIR");
        if (tmp.empty()) tmp = "/tmp";
        folder = tmp + "/ctb2bil-" + std::to_string(::geteuid());
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = errno;
        return "";
    }
    // A folder another user made first under the shared temporary folder would let that user
    // hold or replace our guard.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        *error = EPERM;
        return "";
    }
    return folder;
}

}  // namespace ctb::platform
