// Windows-form paths at the file-system boundary. Code above this layer builds paths as the
// firm's programs name them ("C:\STUDIO\BIL\ARCHIVI\LOG\IMPCEE007.LST"); here the drive letter
// or UNC prefix is mapped through the machine profile, "\" becomes "/", each existing component
// is matched ignoring case (exports come from Windows) and new components are created as
// written. A path on an unmapped drive does not exist. A path that starts with "/" is taken as
// a native path unchanged. All helpers return 0 or an errno value and never throw.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace ctb::platform {

// The native path of a Windows-form path; nullopt when its drive or share is not mapped.
// Relative paths are taken from the profile's current directory; "X:" alone is the drive's
// root; "." and ".." components are resolved by text.
// Folders already resolved are remembered (see PathCache): only the last component is looked
// up each time, and a remembered folder that cannot be listed any more is resolved afresh. A
// name missing in its exact spelling is looked for among the folder's names, kept up to date
// by change notices where they are complete (platform/folder_index.h), else by a listing.
std::optional<std::string> ToNative(std::string_view win_path);
// As ToNative; *exists tells whether the last component named an existing entry when looked up.
// `likely_missing`: the caller expects no entry at the last component (a lock's name, say), so
// its folder's kept names are asked first, without a stat of the exact spelling.
std::optional<std::string> ToNative(std::string_view win_path, bool* exists,
                                    bool likely_missing = false);

// The native path of a Windows-form path with its last component as written, without looking
// it up, when its folder is remembered (else as ToNative). For a file most likely spelt as
// written: the caller opens it, and only when nothing is there asks ToNative, which finds
// another spelling as well. Either way the file opened is the one ToNative would name.
std::optional<std::string> ToNativeAsSpelt(std::string_view win_path);

// "C:" for "C:\STUDIO"; the current directory's drive for a path without one.
std::string DriveOf(std::string_view win_path);
// True when the drive ("C", "C:" or a path starting with it) is mapped and its folder exists.
bool DriveMapped(std::string_view drive);

bool IsFile(std::string_view win_path);
bool IsFolder(std::string_view win_path);
// Size in bytes, or -1 when no file.
int64_t FileSize(std::string_view win_path);

int ReadWholeFile(std::string_view win_path, std::string* data);
int WriteWholeFile(std::string_view win_path, std::string_view data);
// As WriteWholeFile, for a file that holds a secret: readable by owner and group only.
int WriteWholeSecretFile(std::string_view win_path, std::string_view data);
int AppendToFile(std::string_view win_path, std::string_view data);
int OpenFileForRead(std::string_view win_path, std::unique_ptr<ReadableFile>* file);
int RemoveFile(std::string_view win_path);
int RenameFile(std::string_view from, std::string_view to);
int CopyFileTo(std::string_view from, std::string_view to);
// Sets or clears the read-only attribute (the write permission of owner, group and others).
int SetReadOnly(std::string_view win_path, bool read_only);
// Creates the folder and any missing parents.
int CreateFolders(std::string_view win_path);
// Names (in Windows-1252) of the entries of a folder.
int ListFolder(std::string_view win_path, std::vector<DirEntry>* entries);
// Names of the files matching a pattern whose last component may hold "*" and "?" (matched
// ignoring case, as a Windows file search does).
std::vector<std::string> FindFiles(std::string_view win_pattern);

// A whole-file write made on another thread (file_writer.h). PrepareFileWrite runs on the
// thread that owns this layer's state: it resolves the path and, while file syncs are deferred,
// notes the file for SyncDeferredFiles, which must then not run before the write is done.
// Perform touches none of that state and may run on any thread: it replaces the file as
// WriteWholeFile does (written beside it, renamed over it, its mode kept), synced first unless
// syncs were deferred when it was prepared. It does not go through the Env seam.
// For a copy (as CopyFileTo makes one): `keep_same` leaves a file that already holds these
// bytes as it is, and `remove_on_failure` removes the file when the write fails, so that a
// copy that could not be made leaves no old one behind.
struct PreparedFileWrite {
    std::string native;  // the file's native path
    bool sync = true;
    bool keep_same = false;
    bool remove_on_failure = false;
    int Perform(std::string_view data) const;
};
int PrepareFileWrite(std::string_view win_path, PreparedFileWrite* write);

// Joins folder and name with exactly one "\" between them.
std::string JoinPath(std::string_view folder, std::string_view name);

}  // namespace ctb::platform
