/*
 * Builds, writes and selects an odbcinst.ini that maps the fixed driver names to library files
 * found on this machine. FindOdbcDriverLibrary searches the driver folders through CurrentEnv, and
 * OdbcDriverMapText turns each hit into an INI section. PrepareOdbcEnvironment or UseOdbcDriverMap
 * then set ODBCSYSINI, and a static flag makes the preparation happen at most once.
 */
#include "platform/odbc_env.h"

#include <cstdlib>

#include "platform/env.h"
#include "platform/ini.h"
#include "platform/profile.h"

namespace ctb::platform {
namespace {

// Folders Debian and other distributions install ODBC drivers into, most specific first.
std::vector<std::string> DriverFolders() {
    std::vector<std::string> folders;
    std::vector<DirEntry> entries;
    // Multi-arch folders (/usr/lib/x86_64-linux-gnu/odbc) are found by listing /usr/lib.
    if (CurrentEnv()->ListDir("/usr/lib", &entries) == 0)
        for (const DirEntry& e : entries)
            if (e.is_dir && e.name.find("-linux-") != std::string::npos)
                folders.push_back("/usr/lib/" + e.name + "/odbc");
    // These fixed folders follow the listed ones; when /usr/lib cannot be listed they are the only
    // ones searched.
    for (const char* f : {"/usr/lib/odbc", "/usr/lib64", "/usr/local/lib/odbc", "/usr/local/lib"})
        folders.emplace_back(f);
    return folders;
}

// Marks an ODBCSYSINI that the program set itself (the value it set).
constexpr const char* kOwnMarker = "CTB2BIL_ODBCSYSINI";

// Once per process, like the driver manager's own reading of the setting; so not part of the
// resettable platform state.
bool& OdbcPrepared() {
    static bool prepared = false;
    return prepared;
}

}  // namespace

const std::vector<OdbcDriverName>& OdbcDriverNames() {
    static const std::vector<OdbcDriverName> names = {
        {"MySQL ODBC 5.3 Unicode Driver", "libmaodbc.so"},
        {"PostgreSQL Unicode", "psqlodbcw.so"},
        {"FreeTDS", "libtdsodbc.so"},
        {"SQLite3", "libsqlite3odbc.so"},
    };
    return names;
}

std::string FindOdbcDriverLibrary(const std::string& library) {
    for (const std::string& folder : DriverFolders()) {
        FileInfo info;
        const std::string path = folder + "/" + library;
        // The first folder that holds a non-folder entry of that name wins.
        if (CurrentEnv()->Stat(path, &info) == 0 && info.exists && !info.is_dir) return path;
    }
    return "";
}

std::string OdbcDriverMapText(std::vector<std::string>* missing) {
    // Parsing a comment line first makes it the text's first line; each Set below then adds a new
    // section after a blank line.
    IniText ini = IniText::Parse(
        "; ODBC drivers of this machine under the names the connection strings use\r\n");
    for (const OdbcDriverName& d : OdbcDriverNames()) {
        const std::string path = FindOdbcDriverLibrary(d.library);
        if (path.empty()) {
            // Missing names keep the order of OdbcDriverNames.
            if (missing != nullptr) missing->push_back(d.name);
            continue;
        }
        ini.Set(d.name, "Description", d.name);
        ini.Set(d.name, "Driver", path);
    }
    return ini.Serialize();
}

int WriteOdbcDriverMap(const std::string& folder) {
    return CurrentEnv()->WriteFile(folder + "/odbcinst.ini", OdbcDriverMapText());
}

void UseOdbcDriverMap(const std::string& folder) {
    // Setting the flag keeps a later PrepareOdbcEnvironment from overriding this choice.
    OdbcPrepared() = true;
    ::setenv("ODBCSYSINI", folder.c_str(), 1);
    ::setenv(kOwnMarker, folder.c_str(), 1);
}

void PrepareOdbcEnvironment() {
    if (OdbcPrepared()) return;
    OdbcPrepared() = true;
    const char* set = std::getenv("ODBCSYSINI");
    const char* ours = std::getenv(kOwnMarker);
    // An ODBCSYSINI equal to the marker was set by this program, such as one inherited from a
    // parent process, so it does not count as the environment's choice.
    const bool chosen =
        set != nullptr && *set != '\0' && (ours == nullptr || std::string(set) != ours);
    if (chosen) return;
    const std::string home = HomeFolder();
    FileInfo info;
    // With no odbcinst.ini in the home folder nothing is set, and an inherited value of the
    // program's own stays.
    if (CurrentEnv()->Stat(home + "/odbcinst.ini", &info) == 0 && info.exists)
        UseOdbcDriverMap(home);
}

}  // namespace ctb::platform
