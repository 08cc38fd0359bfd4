// The machine profile: which directories stand for the drive letters and UNC shares the
// firm's paths name, and the few machine facts a Windows program would ask the system for.
// It lives in the folder named by CTB2BIL_HOME (default /etc/ctb2bil) as machine.ini.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ctb::platform {

struct MachineProfile {
    std::string home;                    // native folder holding machine.ini
    std::map<char, std::string> drives;  // upper-case letter -> native directory
    std::vector<std::pair<std::string, std::string>> shares;  // "\\SERVER\C" -> native dir
    std::string current_directory = "C:\\";                   // Windows form
    std::string windows_folder = "C:\\WINDOWS";
    std::string default_printer;  // empty: none (unless CUPS has one)
    // Native folder of the single-instance guard; empty (the usual case): each user's own
    // runtime folder (sharing.h).
    std::string runtime_folder;
};

// CTB2BIL_HOME, or /etc/ctb2bil.
std::string HomeFolder();

// The profile of HomeFolder(), read on first use. A missing machine.ini gives a profile with
// no drives, so every Windows path is unavailable.
const MachineProfile& Profile();

// Reads `home`/machine.ini into *profile; 0 or errno.
int LoadProfile(const std::string& home, MachineProfile* profile);
// Writes `profile` as `profile.home`/machine.ini; 0 or errno.
int SaveProfile(const MachineProfile& profile);

// Makes `profile` the one every path is mapped through until the next ReloadProfile(), before
// its files exist (an installation is checked through it before anything is written).
void UseProfile(MachineProfile profile);

// Forgets the cached profile so the next Profile() reads it again (tests change CTB2BIL_HOME).
void ReloadProfile();

}  // namespace ctb::platform
