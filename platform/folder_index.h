// Case-insensitive lookups in folders without listing them each time. Internal to platform/.
//
// A name missing in its exact spelling may still exist under another one (files that came from
// Windows), which used to cost a listing of the folder: O(entries) for every new file, and a
// firm's archive folder holds thousands. Here a folder is listed once and its names are kept,
// up to date through the kernel's change notices (inotify) for every create, delete and rename
// in it, whoever makes them: this process, another one, or the file server on behalf of a
// colleague's workstation when the folder is on this machine's disk. No timestamp is involved,
// so nothing depends on its granularity.
//
// Kept only where the notices are complete: folders on local disk file systems of the real
// Env. A network mount (another machine may change it unseen), a test Env, a folder that cannot
// be watched, or a process without inotify gets the plain listing. A kept folder is used only
// while its path still names the same folder (device and inode); a folder removed, renamed or
// replaced, and a lost notice (queue overflow), drop what was kept.
#pragma once

#include <string>

namespace ctb::platform::internal {

enum class FolderLookup {
    kUnavailable,  // no kept names for this folder: list it
    kNoFolder,     // `dir` is not an existing folder
    kFound,        // *found: the name as it is spelt in the folder
    kMissing,      // no entry has that name, ignoring case
};

// Looks up `name` (UTF-8) in the native folder `dir`, ignoring case as a listing would (ASCII
// letters for an ASCII name; Windows-1252 upper case for any other); the exact spelling when it
// is there, else another.
FolderLookup LookUpIgnoringCase(const std::string& dir, const std::string& name,
                                std::string* found);

}  // namespace ctb::platform::internal
