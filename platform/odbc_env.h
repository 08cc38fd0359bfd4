// Where the ODBC driver manager finds its drivers. The database access code names drivers as
// the firm's connection strings do ("PostgreSQL Unicode", "MySQL ODBC 5.3 Unicode Driver",
// ...); the machine profile folder carries an odbcinst.ini that maps those names to this
// machine's driver libraries, so no system-wide registration (and no root) is needed.
#pragma once

#include <string>
#include <vector>

namespace ctb::platform {

// One driver name of the connection strings and the library file that serves it.
struct OdbcDriverName {
    const char* name;     // as written between braces in DRIVER={...}
    const char* library;  // file name of the driver library
};

// The names the connection strings use, in a fixed order.
const std::vector<OdbcDriverName>& OdbcDriverNames();

// The native path of a driver library, searched in the usual driver folders of the machine;
// empty when it is not installed.
std::string FindOdbcDriverLibrary(const std::string& library);

// The odbcinst.ini text mapping every name whose library is installed. *missing (optional)
// gets the names left out.
std::string OdbcDriverMapText(std::vector<std::string>* missing = nullptr);

// Writes `folder`/odbcinst.ini; 0 or errno.
int WriteOdbcDriverMap(const std::string& folder);

// Points the driver manager of this process at `folder`/odbcinst.ini (ODBCSYSINI) and marks
// the setting as the program's own (CTB2BIL_ODBCSYSINI), so that a child process working on
// another machine profile points it at its own map instead of inheriting this one.
void UseOdbcDriverMap(const std::string& folder);

// Runs once per process, before the first ODBC call: the driver manager reads the setting,
// and the file, once per process and keeps them. Unless the environment names a folder of
// its own choosing, points the driver manager at the profile folder's odbcinst.ini when there
// is one.
void PrepareOdbcEnvironment();

}  // namespace ctb::platform
