#include "platform/registry.h"

#include <cerrno>

#include "platform/env.h"
#include "platform/ini.h"
#include "platform/profile.h"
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

}  // namespace

std::string RootName(RegRoot root) {
    return root == RegRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::optional<RegValue> RegistryGet(RegRoot root, std::string_view key_path,
                                    std::string_view name) {
    std::string text;
    if (CurrentEnv()->ReadFile(StorePath(), &text) != 0) return std::nullopt;
    const auto raw = IniText::Parse(text).Get(Section(root, key_path), name);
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
    // Readable by the owner and the firm's group only: it has held secrets.
    return CurrentEnv()->WriteSecretFile(StorePath(), ini.Serialize());
}

}  // namespace ctb::platform
