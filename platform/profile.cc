/*
 * Reads and writes machine.ini in the home folder and keeps one parsed MachineProfile in the
 * shared platform state. Profile() loads it on its first call. UseProfile and ReloadProfile
 * replace or drop that copy, and both also empty the path and registry caches, because those were
 * built from the old profile's drives and home folder. LoadProfile and SaveProfile are the
 * matching read and write pair.
 */
#include "platform/profile.h"

#include <cstdlib>

#include "platform/env.h"
#include "platform/ini.h"
#include "platform/state.h"
#include "platform/text.h"

namespace ctb::platform {

std::string HomeFolder() {
    const char* home = std::getenv("CTB2BIL_HOME");
    return home != nullptr && *home != '\0' ? home : "/etc/ctb2bil";
}

// The profile is reset before the read, so on a failed read the caller still gets default fields
// with home set, along with the errno.
int LoadProfile(const std::string& home, MachineProfile* profile) {
    *profile = MachineProfile{};
    profile->home = home;
    std::string text;
    if (int err = CurrentEnv()->ReadFile(home + "/machine.ini", &text)) return err;
    const IniText ini = IniText::Parse(text, /*inline_comments=*/true);
    for (const std::string& key : ini.Keys("Drives")) {
        const std::string dir = ini.Get("Drives", key).value_or("");
        // Only the key's first character counts, upper-cased, so "d" and "Data" both land on drive
        // D; keys that share a first letter write the same map entry.
        if (key.size() >= 1 && !dir.empty()) profile->drives[UpperChar(key[0])] = dir;
    }
    for (const std::string& key : ini.Keys("Shares")) {
        const std::string dir = ini.Get("Shares", key).value_or("");
        if (!dir.empty()) profile->shares.emplace_back(Upper(key), dir);
    }
    // An empty or absent value keeps the struct default ("C:\\", "C:\\WINDOWS"), whereas
    // DefaultPrinter stores an empty value as none.
    if (auto v = ini.Get("Machine", "CurrentDirectory"); v && !v->empty())
        profile->current_directory = *v;
    if (auto v = ini.Get("Machine", "WindowsFolder"); v && !v->empty())
        profile->windows_folder = *v;
    profile->default_printer = ini.Get("Machine", "DefaultPrinter").value_or("");
    if (auto v = ini.Get("Machine", "RuntimeFolder"); v && !v->empty())
        profile->runtime_folder = *v;
    return 0;
}

int SaveProfile(const MachineProfile& p) {
    IniText ini =
        IniText::Parse("; ctb2bil machine profile: drive letters and shares of this machine\r\n");
    for (const auto& [letter, dir] : p.drives) ini.Set("Drives", std::string(1, letter), dir);
    for (const auto& [unc, dir] : p.shares) ini.Set("Shares", unc, dir);
    ini.Set("Machine", "CurrentDirectory", p.current_directory);
    ini.Set("Machine", "WindowsFolder", p.windows_folder);
    ini.Set("Machine", "DefaultPrinter", p.default_printer);
    // An empty runtime folder leaves the key out entirely; LoadProfile treats a missing key and an
    // empty one alike.
    if (!p.runtime_folder.empty()) ini.Set("Machine", "RuntimeFolder", p.runtime_folder);
    return CurrentEnv()->WriteFile(p.home + "/machine.ini", ini.Serialize());
}

const MachineProfile& Profile() {
    auto& cached = State().profile;
    // LoadProfile's error is ignored here: a missing or unreadable file still caches a default
    // profile, which is not read again until ReloadProfile.
    if (!cached) {
        cached.emplace();
        LoadProfile(HomeFolder(), &*cached);
    }
    return *cached;
}

void UseProfile(MachineProfile profile) {
    State().profile = std::move(profile);
    // Cached path resolutions and registry content were derived from the old profile's drives and
    // home folder, so keeping them would map through stale data.
    State().path_cache = PathCache{};
    State().registry_cache = RegistryCache{};
}

void ReloadProfile() {
    State().profile.reset();
    State().path_cache = PathCache{};
    State().registry_cache = RegistryCache{};
}

}  // namespace ctb::platform
