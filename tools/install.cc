/*
 * Creates a firm's installation, or with join only a machine profile for one that exists. Options
 * are checked first, then a profile is built from the drive list and made the process's current
 * profile, so every Windows-style path after that maps through the new drives. The profile is then
 * written into a folder shared with the firm's group. For a new installation, the drive folders
 * made along the way are shared and the steps in kSteps run in table order. Any stage that fails
 * stops the run, leaving the reason in *error.
 */
#include "tools/install.h"

#include <cstdlib>
#include <filesystem>

#include "env/archive_paths.h"
#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sharing.h"
#include "platform/text.h"
#include "tools/install_steps.h"
#include "usermgmt/admin.h"
#include "usermgmt/component.h"

#ifndef CTB2BIL_DEFS_DIR_DEFAULT
#define CTB2BIL_DEFS_DIR_DEFAULT ""
#endif
#ifndef CTB2BIL_DATA_DIR_DEFAULT
#define CTB2BIL_DATA_DIR_DEFAULT ""
#endif

namespace ctb::tools {
namespace {

namespace fs = std::filesystem;

// An unset or empty variable both yield the fallback, so CTB2BIL_DATA_DIR="" behaves as if unset.
std::string EnvOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

// The steps every installation gets, in order; later subsystems add theirs to this table.
const InstallStep kSteps[] = {
    {"folders", InstallFolders},
    {"settings", InstallSettingsFiles},
    {"program files", InstallProgramFiles},
    {"user store", InstallUserStore},
    {"shared tables", InstallSharedTables},
};

}  // namespace

std::string DefaultDefsDir() {
    return EnvOr("CTB2BIL_DEFS_DIR", CTB2BIL_DEFS_DIR_DEFAULT);
}
std::string DefaultDataDir() {
    return EnvOr("CTB2BIL_DATA_DIR", CTB2BIL_DATA_DIR_DEFAULT);
}

namespace {

// Checks run in this order: root name, at least one drive, an existing machine.ini (refused unless
// force), then the group. "STUDIO" passes as a root, while "A/B", "C:", "." and ".." fail.
bool CheckOptions(const InstallOptions& options, platform::FirmGroup* group, std::string* error) {
    if (options.root.empty() || options.root.find_first_of("\\/:*?\"<>|") != std::string::npos ||
        options.root == "." || options.root == "..") {
        *error = "the installation root must be a plain folder name";
        return false;
    }
    if (options.drives.empty()) {
        *error = "at least one --drive LETTER=PATH is needed (the first is the installation drive)";
        return false;
    }
    if (fs::exists(fs::path(options.home) / "machine.ini") && !options.force) {
        *error = "a machine profile already exists in " + options.home + " (use --force)";
        return false;
    }
    // When joining with no group named, *group stays empty so that CheckInstallationToJoin takes
    // the group from the installation's root folder.
    if (options.group.empty() && options.join) return true;  // the installation's, found later
    if (int err = platform::FindGroup(options.group, group)) {
        *error = "no Unix group '" + options.group + "': " + platform::ErrorText(err) +
                 " (create it with groupadd and add the firm's users to it)";
        return false;
    }
    // Membership is tested against the running process, which is why adding the user with usermod
    // needs a fresh login.
    if (!platform::CallerHasGroup(group->gid)) {
        *error = "this user is not a member of the group " + group->name +
                 " (add it with usermod -aG " + group->name + ", then log in again)";
        return false;
    }
    return true;
}

// The profile the options describe; drive folders are made when missing (*made lists them).
bool BuildProfile(const InstallOptions& options, platform::MachineProfile* profile,
                  std::vector<std::string>* made, std::string* error) {
    // The same ec is passed to exists, create_directories and is_directory, so a failure in any of
    // them is caught by the check below.
    std::error_code ec;
    profile->home = fs::absolute(options.home).string();
    for (const auto& [letter, dir] : options.drives) {
        // Joining never creates drive folders; a missing one fails below with "does not exist".
        if (!options.join && !fs::exists(dir, ec)) {
            // Every folder made on the way, from the top, so the group can reach the drive.
            std::vector<std::string> missing;
            // This walks up until an existing ancestor is reached, inserting at the front so the
            // list runs top-down. For /srv/a/b with only /srv existing, it yields /srv/a and then
            // /srv/a/b.
            for (fs::path p = fs::absolute(dir); !p.empty() && !fs::exists(p, ec);
                 p = p.parent_path())
                missing.insert(missing.begin(), p.string());
            fs::create_directories(dir, ec);
            made->insert(made->end(), missing.begin(), missing.end());
        }
        if (ec || !fs::is_directory(dir, ec)) {
            *error = "the folder of drive " + std::string(1, letter) + " (" + dir + ") " +
                     (ec ? "cannot be created: " + ec.message() : "does not exist");
            return false;
        }
        // Letters are stored upper-case, so 'c' and 'C' share one entry and the later path wins.
        profile->drives[platform::UpperChar(letter)] = fs::absolute(dir).string();
    }
    // The first drive is the install drive. With ('c', "/srv/c") and root STUDIO this gives
    // C:\STUDIO\BIL and C:\WINDOWS.
    const std::string drive =
        std::string(1, platform::UpperChar(options.drives.front().first)) + ":";
    profile->current_directory = drive + "\\" + options.root + "\\BIL";
    profile->windows_folder = drive + "\\WINDOWS";
    profile->default_printer = "PDF";
    return true;
}

// Joining: the installation must be there and open with its access code, which this user must
// be able to read (the firm's group). Its group becomes the profile's unless one was named.
bool CheckInstallationToJoin(const InstallOptions& options, const std::string& root_path,
                             platform::FirmGroup* group, std::string* error) {
    // The native form is used for messages and the group lookup; when the path cannot be mapped,
    // the Windows path is used unchanged.
    const std::string native_root = platform::ToNative(root_path).value_or(root_path);
    if (!platform::IsFile(root_path + "\\drvArc.ini")) {
        *error = "no installation " + options.root + " on drive " + root_path.substr(0, 2) + " (" +
                 native_root + " holds no drvArc.ini): make it first with init without --join";
        return false;
    }
    const std::string data_folder = UserManagementDataFolder();
    std::string code;
    // Reading the access code and listing the programs proves this user can open the installation;
    // on failure those calls leave their own *error.
    if (usermgmt::ReadAccessCode(data_folder, &code, error) != 0) return false;
    if (!usermgmt::ListPrograms(data_folder, code, error)) return false;
    if (group->name.empty()) {
        if (int err = platform::GroupOf(native_root, group)) {
            *error = "cannot read " + native_root + ": " + platform::ErrorText(err);
            return false;
        }
    }
    return true;
}

// The profile's folder, shared with the group so that every user of this machine reads it.
bool WriteProfile(const platform::MachineProfile& profile, const platform::FirmGroup& group,
                  const std::string& drive, const std::string& root,
                  std::vector<std::string>* created, std::string* error) {
    std::error_code ec;
    fs::create_directories(profile.home, ec);
    if (ec) {
        *error = "cannot create " + profile.home + ": " + ec.message();
        return false;
    }
    if (int err = platform::ShareFolder(profile.home, group.gid)) {
        *error = "cannot give " + profile.home + " to the group " + group.name + ": " +
                 platform::ErrorText(err);
        return false;
    }
    if (int err = platform::SaveProfile(profile)) {
        *error = "cannot write machine.ini: " + platform::ErrorText(err);
        return false;
    }
    created->push_back(profile.home + "/machine.ini");
    // From here the new profile is the one every Windows path is mapped through.
    ::setenv("CTB2BIL_HOME", profile.home.c_str(), 1);
    platform::ReloadProfile();
    if (!WriteRegistryValue(platform::RegRoot::LocalMachine, kRootPathKey, drive, root)) {
        *error = "cannot write registry.ini";
        return false;
    }
    created->push_back(profile.home + "/registry.ini");
    return true;
}

}  // namespace

bool MakeInstallation(const InstallOptions& options, std::vector<std::string>* created,
                      std::string* error) {
    platform::FirmGroup group;
    if (!CheckOptions(options, &group, error)) return false;
    platform::MachineProfile profile;
    std::vector<std::string> new_drive_folders;
    if (!BuildProfile(options, &profile, &new_drive_folders, error)) return false;
    // The drive is the first two characters of current_directory, e.g. "C:", and root_path becomes
    // "C:\STUDIO".
    const std::string drive = profile.current_directory.substr(0, 2);
    const std::string root_path = drive + "\\" + options.root;

    // Everything is checked through the new profile before anything is written.
    platform::UseProfile(profile);
    if (options.join) {
        if (!CheckInstallationToJoin(options, root_path, &group, error)) return false;
        // Joining writes only machine.ini and registry.ini. No steps run and no drive folders are
        // shared.
        return WriteProfile(profile, group, drive, options.root, created, error);
    }
    if (platform::IsFile(root_path + "\\drvArc.ini") && !options.force) {
        *error = "an installation " + options.root + " already exists on drive " + drive + " (" +
                 platform::ToNative(root_path).value_or(root_path) +
                 "); give this machine a profile for it with init --join (--force makes it again)";
        return false;
    }
    // The profile is written before the steps run, so every step resolves paths through it.
    if (!WriteProfile(profile, group, drive, options.root, created, error)) return false;
    // A drive folder made here (and its parents made with it) is the firm's share: the other
    // users must reach it.
    for (const std::string& folder : new_drive_folders) {
        // The top-down order shares each parent before its children.
        if (int err = platform::ShareFolder(folder, group.gid)) {
            *error = "cannot give " + folder + " to the group " + group.name + ": " +
                     platform::ErrorText(err);
            return false;
        }
    }
    // Every step receives the same context: options, install drive, root path and the group's gid.
    const InstallContext ctx{options, drive, root_path, group.gid};
    for (const InstallStep& step : kSteps) {
        // Steps run in table order and stop at the first failure, with the step's name prefixed,
        // e.g. "settings: ...". Whatever earlier steps made stays listed in *created.
        if (!step.run(ctx, created, error)) {
            *error = std::string(step.name) + ": " + *error;
            return false;
        }
    }
    return true;
}

}  // namespace ctb::tools
