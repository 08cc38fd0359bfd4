// Connection strings of the direct database access. ConnectionString gives the string in the
// firm's own form (for SQL Server the OLE DB provider's form); OdbcConnectionString gives what
// is handed to the ODBC driver manager: the same text for MySQL and PostgreSQL (values that
// would break the syntax braced), the FreeTDS form of the same inputs for SQL Server, and the
// SQLite file form for the embedded default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ctb {

// Driver names as the connection strings write them (registered in the profile's
// odbcinst.ini, platform/odbc_env.h).
inline constexpr std::string_view kMySqlDriver = "MySQL ODBC 5.3 Unicode Driver";
inline constexpr std::string_view kPostgreSqlDriver = "PostgreSQL Unicode";
inline constexpr std::string_view kSqlServerDriver = "FreeTDS";
inline constexpr std::string_view kSqliteDriver = "SQLite3";

struct ConnectionInputs {
    int16_t TipoSql = 0;
    std::string Server;  // ServerName(): machine, or machine\instance
    bool IntegratedAuth = false;
    std::string User;
    std::string Password;
    std::string Catalog;       // SQL Server only: the database to open, empty for none
    std::string FirmDatabase;  // MySQL and PostgreSQL: FirmDatabaseName()
    std::string SqliteFile;    // SQLite: native path of the database file
};

// The machine, followed by "\" and the instance unless the instance is "0".
std::string ServerName(std::string_view machine, std::string_view instance);
// The catalogue a program opens when none is given: 26 NVANAGRAARC, 37 NVBD2004TAB,
// 30 NVIMMOBILIARC; empty for other programs.
std::string DefaultCatalog(int32_t program_key);
// "CVSTUDIO-" + firm code.
std::string FirmDatabaseName(std::string_view codice_studio);

std::string ConnectionString(const ConnectionInputs& in);
// The SQLite form for a native database file; without `may_create` a missing file is an error
// rather than a new empty database.
std::string SqliteConnectionString(std::string_view native_file, bool may_create);
std::string OdbcConnectionString(const ConnectionInputs& in);

// The string with the value of every password key (Password, PASSWORD, PWD) replaced by
// "****", for messages and logs. A value is found by the string's own syntax, so an unbraced
// value that holds ";" is cut there: to show a string built here, build it from MaskedInputs.
std::string MaskPassword(std::string_view connection_string);

// The inputs with their secrets hidden, whole: the password becomes "****", and the firm code
// inside the firm's database name or file becomes "****" too.
ConnectionInputs MaskedInputs(const ConnectionInputs& in, std::string_view codice_studio);

}  // namespace ctb
