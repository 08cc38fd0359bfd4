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
#include "platform/text.h"
#include "tools/install_steps.h"

#ifndef CTB2BIL_DEFS_DIR_DEFAULT
#define CTB2BIL_DEFS_DIR_DEFAULT ""
#endif
#ifndef CTB2BIL_DATA_DIR_DEFAULT
#define CTB2BIL_DATA_DIR_DEFAULT ""
#endif

namespace ctb::tools {
namespace {

namespace fs = std::filesystem;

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

bool MakeInstallation(const InstallOptions& options, std::vector<std::string>* created,
                      std::string* error) {
    if (options.root.empty() || options.root.find_first_of("\\/:*?\"<>|") != std::string::npos) {
        *error = "the installation root must be a plain folder name";
        return false;
    }
    if (options.drives.empty()) {
        *error = "at least one --drive LETTER=PATH is needed (the first is the installation drive)";
        return false;
    }
    std::error_code ec;
    if (fs::exists(fs::path(options.home) / "machine.ini") && !options.force) {
        *error = "an installation profile already exists in " + options.home + " (use --force)";
        return false;
    }
    fs::create_directories(options.home, ec);
    if (ec) {
        *error = "cannot create " + options.home + ": " + ec.message();
        return false;
    }

    platform::MachineProfile profile;
    profile.home = fs::absolute(options.home).string();
    for (const auto& [letter, dir] : options.drives) {
        fs::create_directories(dir, ec);
        if (ec) {
            *error =
                "cannot create the folder of drive " + std::string(1, letter) + ": " + ec.message();
            return false;
        }
        profile.drives[platform::UpperChar(letter)] = fs::absolute(dir).string();
    }
    const std::string drive =
        std::string(1, platform::UpperChar(options.drives.front().first)) + ":";
    profile.current_directory = drive + "\\" + options.root + "\\BIL";
    profile.windows_folder = drive + "\\WINDOWS";
    profile.default_printer = "PDF";
    profile.runtime_folder = profile.home + "/run";
    if (int err = platform::SaveProfile(profile)) {
        *error = "cannot write machine.ini: " + platform::ErrorText(err);
        return false;
    }
    created->push_back(profile.home + "/machine.ini");

    // From here the new profile is the one every Windows path is mapped through.
    ::setenv("CTB2BIL_HOME", profile.home.c_str(), 1);
    platform::ReloadProfile();
    if (!WriteRegistryValue(platform::RegRoot::LocalMachine, kRootPathKey, drive, options.root)) {
        *error = "cannot write registry.ini";
        return false;
    }
    created->push_back(profile.home + "/registry.ini");

    const InstallContext ctx{options, drive, drive + "\\" + options.root};
    for (const InstallStep& step : kSteps) {
        if (!step.run(ctx, created, error)) {
            *error = std::string(step.name) + ": " + *error;
            return false;
        }
    }
    return true;
}

}  // namespace ctb::tools
