// Opening files that the program creates or writes, for the platform layer's own use.
// Internal to platform/.
#pragma once

#include <string>

#include "platform/env.h"

namespace ctb::platform::internal {

// Opens `path` with `flags` (O_WRONLY / O_RDWR, O_APPEND, O_CREAT, O_EXCL, O_TRUNC) without
// following a symbolic link at the name and without blocking on a special file; anything but a
// regular file is refused with kErrNotRegularFile. A file this call creates gets the mode of
// `access` in its folder (env.h). 0 and *fd (close-on-exec), or an error value.
int OpenRegular(const std::string& path, int flags, FileAccess access, int* fd,
                bool* created = nullptr);

// The mode a new file gets in the folder of `path`: 0640 for a secret, 0660 for group data and
// in a shared folder, 0 otherwise (meaning: as the umask leaves 0666).
unsigned ModeForNewFile(const std::string& path, FileAccess access);

// After creating a folder: inside a shared folder the new one gets 02770.
void ShareNewFolder(const std::string& path);

}  // namespace ctb::platform::internal
