// The firm's Unix group and the folders its users share.
//
// Several users, on one machine or on several machines that mount the same folder, use one
// installation. They share it through one Unix group: each shared folder of the installation
// belongs to the group, is group-writable and carries the set-group-id bit, so that whatever is
// created in it belongs to the group as well. The platform layer recognises a shared folder by
// that bit; a folder or file it creates there gets the group's read and write permission
// (02770, 0660) whatever the creator's umask, and nothing for others (env.h, FileAccess).
// Things that belong to one user (the single-instance guard) live in that user's runtime
// folder instead, so that one user's run never blocks another user's start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace ctb::platform {

struct FirmGroup {
    uint32_t gid = 0;
    std::string name;
};

// The group of that name; with an empty name the caller's primary group. ENOENT when the
// system has no such group.
int FindGroup(std::string_view name, FirmGroup* group);
// True when the calling process has the group (primary or supplementary), or is root.
bool CallerHasGroup(uint32_t gid);

// Makes an existing native folder shared by the group: group `gid`, mode 02770. The caller
// must own it (or be root) and have the group.
int ShareFolder(const std::string& native_folder, uint32_t gid);
// True when the native folder carries the set-group-id bit.
bool IsSharedFolder(const std::string& native_folder);
// The group of a native path; 0 and *group set, or an errno value.
int GroupOf(const std::string& native_path, FirmGroup* group);
// The permission bits of a native path (st_mode & 07777); -1 when it cannot be read.
int PermissionsOf(const std::string& native_path);

// Creates an empty regular file at a native path when nothing is there, with the mode `access`
// gives, so that a library that makes the file itself (a database) finds it with the right
// mode; an existing regular file is left as it is. kErrNotRegularFile for a link or special
// file at the name.
int PrepareFile(const std::string& native_path, FileAccess access);

// This user's runtime folder, made when missing: XDG_RUNTIME_DIR + "/ctb2bil" when that
// variable names a folder, else "ctb2bil-" + user id under the temporary folder (TMPDIR or
// /tmp), private to the user (0700). An existing folder there that is a link, belongs to
// another user or is open to others is refused (empty result, *error set).
std::string UserRuntimeFolder(int* error);

}  // namespace ctb::platform
