// The platform layer's process-wide state, kept in one place so a test can reset all of it.
// Internal to platform/: other folders use the accessors of the public headers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ini.h"
#include "platform/profile.h"

namespace ctb::platform {

class Env;
class Presenter;

// Folders of Windows-form paths already resolved to existing native folders, by the mapped
// base plus the components as written. An entry is only a hint: a lookup below a folder that
// can no longer be listed drops it and resolves the path afresh, so a folder another process
// removed or renamed is never used. Cleared when the profile or the Env changes.
struct PathCache {
    static constexpr size_t kMaxFolders = 512;
    std::map<std::string, std::string> folders;
};

// A descriptor closed with its owner.
class OwnedFd {
  public:
    OwnedFd() = default;
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { Reset(); }
    int get() const { return fd_; }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void Reset(int fd = -1);

  private:
    int fd_ = -1;
};

// The names of folders kept for case-insensitive lookups (folder_index.h): one change-notice
// descriptor, one watch per kept folder.
struct FolderIndexes {
    struct Folder {
        uint64_t device = 0, inode = 0;
        uint64_t last_use = 0;
        std::vector<std::string> paths;  // the native paths it was kept under
        // Entry names (UTF-8, as on disk) by their ASCII upper case.
        std::unordered_map<std::string, std::vector<std::string>> names;
    };
    static constexpr size_t kMaxFolders = 64;
    OwnedFd notices;
    bool unavailable = false;  // no change notices in this process: folders are listed
    bool forked = false;       // this is a forked child: the inherited notices are the parent's
    uint64_t uses = 0;
    std::map<int, Folder> by_watch;
    std::map<std::string, int> watch_of_path;
    std::map<uint64_t, bool> local_device;  // by device: whether its notices are complete
};

// The registry store as last read, with what identified the file then. Used again only while
// a stat of the file shows the same file (device, inode) with the same size and change times,
// and only when its content was last changed well before that read, so that a change within
// the file system's timestamp granularity is never missed.
struct RegistryCache {
    bool valid = false;
    std::string path;
    uint64_t device = 0, inode = 0;
    int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
    IniText ini;
};

struct PlatformState {
    Env* env = nullptr;                     // nullptr: Env::Default()
    std::optional<MachineProfile> profile;  // read on first use
    std::unique_ptr<Presenter> presenter;   // nullptr: chosen on first use
    std::function<void()> before_box;       // run before every box (SetBeforeBoxHook)
    std::string unattended_log;             // Windows path of CTB2BIL.LOG, once known
    int log_user = 0;                       // user number written in CTB2BIL.LOG
    bool unattended_log_failed = false;     // a write to it failed (told once)
    bool unattended = false;                // the run has a user number
    PathCache path_cache;
    FolderIndexes folder_indexes;
    RegistryCache registry_cache;
    // A store changed less than this before it was read may change again within the same
    // timestamp (some file systems keep whole seconds), so it is not kept. Tests lower it.
    int64_t registry_settled_ns = 2'000'000'000;
    int process_id = 0;  // CurrentProcessId once asked; 0 again in a forked child
    // The kernel refuses to link an open file by its descriptor alone (before Linux 6.10,
    // without privilege): FileLock::LinkNoReplace goes through /proc instead.
    bool descriptor_links_refused = false;
    bool defer_syncs = false;                // DeferFileSyncs
    std::set<std::string> unsynced_folders;  // native folders of files replaced unsynced
};

PlatformState& State();

}  // namespace ctb::platform
