// Making an installation: the machine profile, the registry store and the folders and files
// of an accountancy firm's installation. ctb2bil-admin init and the tests share this code.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ctb::tools {

// Where the firm's archives go: the embedded SQLite database (default) or a PostgreSQL server
// (ServerConfig.ini then says TipoSql=POSTGRESQL and names the server).
struct ArchiveOptions {
    bool postgresql = false;
    std::string server;    // MachineName: host or socket folder, optionally ";PORT=n"
    std::string user;      // SqlUser
    std::string password;  // SqlPwd, stored encoded (at most 15 characters)
    std::string firm;      // CodiceStudio: the firm database is CVSTUDIO-<firm>
};

struct InstallOptions {
    std::string home;  // native folder of the machine profile
    std::string root;  // installation root folder name ("STUDIO")
    std::vector<std::pair<char, std::string>>
        drives;            // letter -> native folder; first = install drive
    bool force = false;    // replace an existing installation (or, joining, profile)
    bool join = false;     // make only a machine profile for an existing installation
    std::string group;     // the firm's Unix group; empty: the caller's primary group
    std::string defs_dir;  // the program folder's files (build output)
    std::string data_dir;  // shipped reference data
    ArchiveOptions archives;
};

// The build's own folders, unless the environment names others
// (CTB2BIL_DEFS_DIR, CTB2BIL_DATA_DIR).
std::string DefaultDefsDir();
std::string DefaultDataDir();

// Creates the installation, or with `join` a machine profile for the installation that already
// lies on the first drive. The installation's shared folders (and the profile's folder) belong
// to the firm's group, which every user of the installation must have. On failure returns false
// with *error saying why; nothing is written when the options, the group or (joining) the
// installation are wrong, and nothing of an existing installation is touched unless `force`.
// *created lists what was made.
bool MakeInstallation(const InstallOptions& options, std::vector<std::string>* created,
                      std::string* error);

}  // namespace ctb::tools
