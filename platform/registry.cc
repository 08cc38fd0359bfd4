#include "platform/registry.h"

#include <cerrno>
#include <chrono>

#include "platform/env.h"
#include "platform/ini.h"
#include "platform/profile.h"
#include "platform/state.h"
#include "platform/text.h"

namespace ctb::platform {
namespace {

std::string StorePath() {
    return Profile().home + "/registry.ini";
}

std::string Section(RegRoot root, std::string_view key_path) {
    std::string path(key_path);
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return RootName(root) + "\\" + path;
}

bool SameFile(const RegistryCache& c, const std::string& path, const FileInfo& info) {
    return c.valid && c.path == path && info.exists && c.device == info.device &&
           c.inode == info.inode && c.size == info.size && c.mtime_ns == info.mtime_ns &&
           c.ctime_ns == info.ctime_ns;
}

// The store's content: read again whenever a stat shows another file or another version than
// the one kept (another process, or the admin tool, may write it at any time).
int ReadStore(const IniText** ini) {
    const std::string path = StorePath();
    RegistryCache& c = State().registry_cache;
    FileInfo info;
    Env* env = CurrentEnv();
    if (env->Stat(path, &info) == 0 && SameFile(c, path, info)) {
        *ini = &c.ini;
        return 0;
    }
    c = RegistryCache{};
    std::string text;
    if (int err = env->ReadFile(path, &text)) return err;
    c.ini = IniText::Parse(text);
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The stat came before the read: a change in between leaves a newer file than the one
    // described, which the next stat tells apart.
    const int64_t settled = State().registry_settled_ns;
    c.valid = info.exists && info.inode != 0 && now - info.mtime_ns > settled &&
              now - info.ctime_ns > settled;
    c.path = path;
    c.device = info.device;
    c.inode = info.inode;
    c.size = info.size;
    c.mtime_ns = info.mtime_ns;
    c.ctime_ns = info.ctime_ns;
    *ini = &c.ini;
    return 0;
}

}  // namespace

std::string RootName(RegRoot root) {
    return root == RegRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::optional<RegValue> RegistryGet(RegRoot root, std::string_view key_path,
                                    std::string_view name) {
    const IniText* ini = nullptr;
    if (ReadStore(&ini) != 0) return std::nullopt;
    const auto raw = ini->Get(Section(root, key_path), name);
    if (!raw) return std::nullopt;
    RegValue v;
    if (raw->size() > 6 && IEquals(raw->substr(0, 6), "dword:")) {
        v.is_dword = true;
        v.dword = static_cast<uint32_t>(LeadingNumber(raw->substr(6)));
    } else {
        v.text = *raw;
    }
    return v;
}

int RegistrySet(RegRoot root, std::string_view key_path, std::string_view name, const RegValue& v) {
    std::string text;
    const int err = CurrentEnv()->ReadFile(StorePath(), &text);
    if (err != 0 && err != ENOENT) return err;
    IniText ini = IniText::Parse(text);
    std::string stored = v.is_dword ? "dword:" + std::to_string(v.dword) : v.text;
    // Quotes keep blanks at the ends and a leading quote through the reader's trimming.
    if (!v.is_dword && (stored != Trim(stored) || (!stored.empty() && stored.front() == '"') ||
                        IEquals(stored.substr(0, 6), "dword:")))
        stored = "\"" + stored + "\"";
    ini.Set(Section(root, key_path), name, stored);
    State().registry_cache = RegistryCache{};
    // Readable by the owner and the firm's group only: it has held secrets.
    return CurrentEnv()->WriteSecretFile(StorePath(), ini.Serialize());
}

}  // namespace ctb::platform
