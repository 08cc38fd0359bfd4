#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/folder_index.h"
#include "platform/profile.h"
#include "platform/state.h"
#include "platform/text.h"

namespace ctb::platform {
namespace {

std::vector<std::string> SplitComponents(std::string_view rest) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : rest) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// Native base directory and the components below it, for a Windows path.
bool Anchor(std::string_view win, std::string* base, std::vector<std::string>* parts) {
    const MachineProfile& profile = Profile();
    if (win.size() >= 2 && (win[0] == '\\' || win[0] == '/') && (win[1] == '\\' || win[1] == '/')) {
        const std::string upper = Upper(win);
        for (const auto& [unc, dir] : profile.shares) {
            if (upper.rfind(unc, 0) == 0 &&
                (upper.size() == unc.size() || upper[unc.size()] == '\\' ||
                 upper[unc.size()] == '/')) {
                *base = dir;
                *parts = SplitComponents(win.substr(unc.size()));
                return true;
            }
        }
        return false;
    }
    std::string full(win);
    if (!(full.size() >= 2 && full[1] == ':')) {
        const std::string& cwd = profile.current_directory;
        if (!full.empty() && (full[0] == '\\' || full[0] == '/'))
            full = cwd.substr(0, 2) + full;
        else
            full = cwd + "\\" + full;
    }
    const auto it = profile.drives.find(UpperChar(full[0]));
    if (it == profile.drives.end()) return false;
    *base = it->second;
    *parts = SplitComponents(std::string_view(full).substr(2));
    return true;
}

// Equal ignoring the case of ASCII letters (for an ASCII `b`: no other byte is folded).
bool AsciiIEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Finds an existing entry of `dir` named `name` ignoring case; the name as written otherwise.
// The folder's kept names answer when there are some (folder_index.h); else it is listed.
// *exists tells whether an entry was found; *dir_listed is false when `dir` could not be listed
// (it no longer exists, for one). `likely_missing`: the kept names are asked first; they answer
// for the exact spelling as a stat would, being current up to the notices read just now.
std::string MatchComponent(const std::string& dir, const std::string& name_utf8, bool* exists,
                           bool* dir_listed, bool likely_missing = false) {
    Env* env = CurrentEnv();
    FileInfo info;
    *exists = true;
    *dir_listed = true;
    std::string found;
    internal::FolderLookup kept = internal::FolderLookup::kUnavailable;
    if (likely_missing) kept = internal::LookUpIgnoringCase(dir, name_utf8, &found);
    if (kept == internal::FolderLookup::kUnavailable) {
        if (env->Stat(dir + "/" + name_utf8, &info) == 0 && info.exists) return name_utf8;
        if (!likely_missing) kept = internal::LookUpIgnoringCase(dir, name_utf8, &found);
    }
    *exists = false;
    switch (kept) {
        case internal::FolderLookup::kFound:
            *exists = true;
            return found;
        case internal::FolderLookup::kMissing:
            return name_utf8;
        case internal::FolderLookup::kNoFolder:
            *dir_listed = false;
            return name_utf8;
        case internal::FolderLookup::kUnavailable:
            break;
    }
    std::vector<DirEntry> entries;
    if (env->ListDir(dir, &entries) != 0) {
        *dir_listed = false;
        return name_utf8;
    }
    // Folders of a firm's archive hold thousands of files: an ASCII name (the usual case) is
    // compared without converting every entry. Upper-casing never makes a character ASCII, so
    // only an ASCII entry of the same length can match it.
    const bool ascii = std::all_of(name_utf8.begin(), name_utf8.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string want = ascii ? std::string() : Upper(Utf8ToCp1252(name_utf8));
    for (const DirEntry& e : entries) {
        const bool same =
            ascii ? AsciiIEquals(e.name, name_utf8) : Upper(Utf8ToCp1252(e.name)) == want;
        if (same) {
            *exists = true;
            return e.name;
        }
    }
    return name_utf8;
}

// "*" any run, "?" one character; compared upper-cased.
bool WildMatch(std::string_view pat, std::string_view s) {
    size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
    while (i < s.size()) {
        if (p < pat.size() && (pat[p] == '?' || pat[p] == s[i])) {
            ++p, ++i;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++, mark = i;
        } else if (star != std::string_view::npos) {
            p = star + 1, i = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

int WithNative(std::string_view win, std::string* native) {
    auto n = ToNative(win);
    if (!n) return ENOENT;
    *native = *n;
    return 0;
}

}  // namespace

std::optional<std::string> ToNative(std::string_view win) {
    bool exists = false;
    return ToNative(win, &exists);
}

namespace {

// A Windows path taken apart: the mapped base, the folders below it as written ("." and ".."
// resolved), and the last component (UTF-8; empty when the path is the base itself).
struct PathParts {
    std::string base;
    std::vector<std::string> folders;
    std::string last;
    // The folder's key in the path cache: the mapped base and the components as written. Case
    // is kept, so a key always stands for what a fresh resolution of that text gave.
    std::string FolderKey() const {
        std::string key = base;
        for (const std::string& p : folders) key += "\\" + p;
        return key;
    }
};

bool TakeApart(std::string_view win, PathParts* out) {
    std::vector<std::string> parts;
    if (!Anchor(win, &out->base, &parts)) return false;
    for (const std::string& p : parts) {
        if (p == ".") continue;
        if (p == "..") {
            if (!out->folders.empty()) out->folders.pop_back();
            continue;
        }
        out->folders.push_back(p);
    }
    while (out->base.size() > 1 && out->base.back() == '/') out->base.pop_back();
    if (!out->folders.empty()) {
        out->last = Cp1252ToUtf8(out->folders.back());
        out->folders.pop_back();
    }
    return true;
}

}  // namespace

std::optional<std::string> ToNativeAsSpelt(std::string_view win) {
    if (!win.empty() && win[0] == '/') return std::string(win);
    PathParts parts;
    if (win.empty() || !TakeApart(win, &parts)) return std::nullopt;
    if (!parts.last.empty()) {
        const PathCache& cache = State().path_cache;
        if (const auto hit = cache.folders.find(parts.FolderKey()); hit != cache.folders.end())
            return hit->second + "/" + parts.last;
    }
    return ToNative(win);
}

std::optional<std::string> ToNative(std::string_view win, bool* last_exists, bool likely_missing) {
    *last_exists = false;
    if (win.empty()) return std::nullopt;
    if (win[0] == '/') {
        FileInfo info;
        *last_exists = CurrentEnv()->Stat(std::string(win), &info) == 0 && info.exists;
        return std::string(win);
    }
    PathParts parts;
    if (!TakeApart(win, &parts)) return std::nullopt;
    const std::string& base = parts.base;
    if (parts.last.empty()) {
        FileInfo info;
        *last_exists = CurrentEnv()->Stat(base, &info) == 0 && info.exists;
        return base;
    }
    const std::string& last = parts.last;
    const std::vector<std::string>& resolved = parts.folders;
    const std::string key = parts.FolderKey();
    PathCache& cache = State().path_cache;
    bool exists = false, listed = false;
    if (const auto hit = cache.folders.find(key); hit != cache.folders.end()) {
        const std::string name =
            MatchComponent(hit->second, last, last_exists, &listed, likely_missing);
        if (listed) return hit->second + "/" + name;
        // The folder went away or changed under another process: resolve afresh.
        cache.folders.erase(hit);
    }
    std::string folder = base;
    bool folder_exists = true;
    for (const std::string& p : resolved) {
        folder += "/" + MatchComponent(folder, Cp1252ToUtf8(p), &exists, &listed);
        folder_exists = folder_exists && exists;
    }
    // Only folders that exist are kept: a missing one may be created under another spelling.
    if (folder_exists) {
        if (cache.folders.size() >= PathCache::kMaxFolders) cache.folders.clear();
        cache.folders[key] = folder;
    }
    return folder + "/" + MatchComponent(folder, last, last_exists, &listed, likely_missing);
}

std::string DriveOf(std::string_view win) {
    if (win.size() >= 2 && win[1] == ':') return std::string(1, UpperChar(win[0])) + ":";
    return Profile().current_directory.substr(0, 2);
}

bool DriveMapped(std::string_view drive) {
    if (drive.empty()) return false;
    const auto it = Profile().drives.find(UpperChar(drive[0]));
    if (it == Profile().drives.end()) return false;
    FileInfo info;
    return CurrentEnv()->Stat(it->second, &info) == 0 && info.is_dir;
}

bool IsFile(std::string_view win) {
    std::string n;
    FileInfo info;
    return WithNative(win, &n) == 0 && CurrentEnv()->Stat(n, &info) == 0 && info.exists &&
           !info.is_dir;
}

bool IsFolder(std::string_view win) {
    std::string n;
    FileInfo info;
    return WithNative(win, &n) == 0 && CurrentEnv()->Stat(n, &info) == 0 && info.is_dir;
}

int64_t FileSize(std::string_view win) {
    std::string n;
    FileInfo info;
    if (WithNative(win, &n) != 0 || CurrentEnv()->Stat(n, &info) != 0) return -1;
    return info.exists && !info.is_dir ? info.size : -1;
}

int ReadWholeFile(std::string_view win, std::string* data) {
    // Usually spelt as written: opening that name first saves looking it up.
    if (const auto as_spelt = ToNativeAsSpelt(win)) {
        const int err = CurrentEnv()->ReadFile(*as_spelt, data);
        if (err != ENOENT && err != ENOTDIR) return err;
    }
    std::string n;
    if (int err = WithNative(win, &n)) return err;
    return CurrentEnv()->ReadFile(n, data);
}

int WriteWholeFile(std::string_view win, std::string_view data) {
    std::string n;
    if (int err = WithNative(win, &n)) return err;
    return CurrentEnv()->WriteFile(n, data);
}

int WriteWholeSecretFile(std::string_view win, std::string_view data) {
    std::string n;
    if (int err = WithNative(win, &n)) return err;
    return CurrentEnv()->WriteSecretFile(n, data);
}

int AppendToFile(std::string_view win, std::string_view data) {
    std::string n;
    if (int err = WithNative(win, &n)) return err;
    return CurrentEnv()->AppendFile(n, data);
}

int OpenFileForRead(std::string_view win, std::unique_ptr<ReadableFile>* file) {
    std::string n;
    if (int err = WithNative(win, &n)) return err;
    return CurrentEnv()->OpenRead(n, file);
}

int RemoveFile(std::string_view win) {
    std::string n;
    if (int err = WithNative(win, &n)) return err;
    return CurrentEnv()->RemoveFile(n);
}

int RenameFile(std::string_view from, std::string_view to) {
    std::string f, t;
    if (int err = WithNative(from, &f)) return err;
    if (int err = WithNative(to, &t)) return err;
    return CurrentEnv()->RenameFile(f, t);
}

int CopyFileTo(std::string_view from, std::string_view to) {
    std::string f, t;
    if (int err = WithNative(from, &f)) return err;
    if (int err = WithNative(to, &t)) return err;
    return CurrentEnv()->CopyFile(f, t);
}

int SetReadOnly(std::string_view win, bool read_only) {
    std::string n;
    if (int err = WithNative(win, &n)) return err;
    namespace fs = std::filesystem;
    constexpr fs::perms kWrite = fs::perms::owner_write | fs::perms::group_write;
    std::error_code ec;
    // A mode change follows a link: one planted at the name would change another file.
    if (fs::symlink_status(n, ec).type() != fs::file_type::regular)
        return ec ? ec.value() : kErrNotRegularFile;
    fs::permissions(n, kWrite, read_only ? fs::perm_options::remove : fs::perm_options::add, ec);
    return ec.value();
}

int CreateFolders(std::string_view win) {
    std::string native;
    if (int err = WithNative(win, &native)) return err;
    // Create each missing ancestor from the top; the mapped base must already exist.
    for (size_t pos = 1; pos <= native.size(); ++pos) {
        if (pos == native.size() || native[pos] == '/') {
            if (int err = CurrentEnv()->CreateDir(native.substr(0, pos))) return err;
        }
    }
    return 0;
}

int ListFolder(std::string_view win, std::vector<DirEntry>* entries) {
    std::string n;
    if (int err = WithNative(win, &n)) return err;
    if (int err = CurrentEnv()->ListDir(n, entries)) return err;
    for (DirEntry& e : *entries) e.name = Utf8ToCp1252(e.name);
    return 0;
}

std::vector<std::string> FindFiles(std::string_view win_pattern) {
    std::vector<std::string> found;
    const size_t cut = win_pattern.find_last_of("\\/");
    const std::string folder(cut == std::string_view::npos ? "" : win_pattern.substr(0, cut));
    const std::string pattern =
        Upper(cut == std::string_view::npos ? win_pattern : win_pattern.substr(cut + 1));
    std::vector<DirEntry> entries;
    if (ListFolder(folder.empty() ? Profile().current_directory : folder, &entries) != 0)
        return found;
    for (const DirEntry& e : entries)
        if (!e.is_dir && WildMatch(pattern, Upper(e.name))) found.push_back(e.name);
    return found;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    while (!out.empty() && out.back() == '\\') out.pop_back();
    size_t skip = 0;
    while (skip < name.size() && name[skip] == '\\') ++skip;
    return out + "\\" + std::string(name.substr(skip));
}

}  // namespace ctb::platform
