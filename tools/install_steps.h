// The steps of making an installation. Each subsystem that needs something in a new
// installation (folders, settings, databases, stores) provides one step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/install.h"

namespace ctb::tools {

struct InstallContext {
    const InstallOptions& options;
    std::string drive;      // "C:"
    std::string root_path;  // "C:\STUDIO"
    uint32_t gid = 0;       // the firm's group
};

struct InstallStep {
    const char* name;
    // Adds what it made to *created; on failure sets *error and returns false.
    bool (*run)(const InstallContext& ctx, std::vector<std::string>* created, std::string* error);
};

bool InstallFolders(const InstallContext& ctx, std::vector<std::string>* created,
                    std::string* error);
bool InstallSettingsFiles(const InstallContext& ctx, std::vector<std::string>* created,
                          std::string* error);
bool InstallProgramFiles(const InstallContext& ctx, std::vector<std::string>* created,
                         std::string* error);
bool InstallUserStore(const InstallContext& ctx, std::vector<std::string>* created,
                      std::string* error);
bool InstallSharedTables(const InstallContext& ctx, std::vector<std::string>* created,
                         std::string* error);

}  // namespace ctb::tools
