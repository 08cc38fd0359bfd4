// Opening files that the program creates or writes, for the platform layer's own use.
// Internal to platform/.
#pragma once

#include <cstdint>
#include <string>

#include "platform/env.h"

namespace ctb::platform::internal {

// What a caller knows that saves OpenRegular system calls.
struct OpenOptions {
    // The name was just looked up and not found: creating is tried first.
    bool likely_missing = false;
    // The descriptor only serves locks and positioned writes, which O_NONBLOCK does not change
    // on a regular file: it is left set rather than cleared with another call.
    bool keep_nonblock = false;
    // The mode a file this call creates gets (whatever the umask), instead of `access`'s; -1:
    // `access` decides.
    int mode = -1;
};

// What OpenRegular found.
struct OpenedFile {
    bool created = false;  // the file was made by this call
    uint64_t device = 0, inode = 0;
};

// Opens `path` with `flags` (O_WRONLY / O_RDWR, O_APPEND, O_CREAT, O_EXCL, O_TRUNC) without
// following a symbolic link at the name and without blocking on a special file; anything but a
// regular file is refused with kErrNotRegularFile. A file this call creates gets the mode of
// `access` in its folder (env.h). 0 and *fd (close-on-exec), or an error value.
int OpenRegular(const std::string& path, int flags, FileAccess access, int* fd,
                OpenedFile* opened = nullptr, const OpenOptions& options = {});

// The mode a new file gets in the folder of `path`: 0640 for a secret, 0660 for group data and
// in a shared folder, 0 otherwise (meaning: as the umask leaves 0666).
unsigned ModeForNewFile(const std::string& path, FileAccess access);

// After creating a folder: inside a shared folder the new one gets 02770.
void ShareNewFolder(const std::string& path);

}  // namespace ctb::platform::internal
