/*
 * Builds the connection strings of the direct database access from ConnectionInputs.
 * ConnectionString gives the firm's form (OLE DB for SQL Server, the driver form for MySQL,
 * PostgreSQL and SQLite), and OdbcConnectionString gives what the driver manager gets, with values
 * braced by Quoted where needed. Helpers name servers, default catalogues and the firm database.
 * MaskedInputs and MaskPassword hide the password and the firm code before a string is shown.
 */
#include "sql/connection_string.h"

#include "platform/text.h"
#include "sql/server_config.h"

namespace ctb {
namespace {

// An ODBC attribute value, braced when it holds characters that would end or open one.
std::string Quoted(std::string_view value) {
    // A value holding ";", "{" or "}", or with leading or trailing blanks, is braced and each
    // inner "}" doubled: "a}b;" becomes "{a}}b;}", while "pw" stays as it is.
    if (value.find_first_of(";{}") == std::string_view::npos && value == platform::Trim(value))
        return std::string(value);
    return "{" + platform::ReplaceAll(value, "}", "}}") + "}";
}

bool NamesPort(std::string_view server) {
    return platform::Upper(server).find(";PORT=") != std::string::npos;
}

// The MySQL and PostgreSQL form; `quote` braces values for the driver manager.
std::string ServerString(const ConnectionInputs& in, bool quote) {
    const bool mysql = in.TipoSql == kMySql;
    auto q = [quote](std::string_view v) { return quote ? Quoted(v) : std::string(v); };
    std::string s = "DRIVER={" + std::string(mysql ? kMySqlDriver : kPostgreSqlDriver) + "};";
    s += "SERVER=" + in.Server;
    // A port already written in the server as "host;PORT=n" is kept; otherwise the back end's
    // standard port is added, so "db" gives "SERVER=db;PORT=5432;" on PostgreSQL.
    if (!NamesPort(in.Server)) s += mysql ? ";PORT=3306" : ";PORT=5432";
    s += ";";
    s += "DATABASE=" + q(in.FirmDatabase) + ";";
    if (!in.User.empty()) s += (mysql ? "USER=" : "UID=") + q(in.User) + ";";
    // MySQL takes the USER and PASSWORD keys, PostgreSQL UID and PWD; an empty user or password
    // leaves its key out.
    if (!in.Password.empty()) s += (mysql ? "PASSWORD=" : "PWD=") + q(in.Password);
    return s;
}

}  // namespace

// When may_create is false, NoCreat=1 is added so the driver is asked not to create a missing
// file.
std::string SqliteConnectionString(std::string_view native_file, bool may_create) {
    // Timeout: milliseconds to wait for another process's write lock before failing.
    return "DRIVER={" + std::string(kSqliteDriver) + "};Database=" + Quoted(native_file) +
           (may_create ? ";" : ";NoCreat=1;") + "Timeout=5000;";
}

std::string ServerName(std::string_view machine, std::string_view instance) {
    // An instance of "0" adds nothing: ("srv", "0") gives "srv", and ("srv", "SQL1") gives
    // "srv\SQL1".
    if (instance == "0") return std::string(machine);
    return std::string(machine) + "\\" + std::string(instance);
}

std::string DefaultCatalog(int32_t program_key) {
    switch (program_key) {
        case 26:
            return "NVANAGRAARC";
        case 37:
            return "NVBD2004TAB";
        case 30:
            return "NVIMMOBILIARC";
        // Any other program key has no catalogue, and an empty catalogue leaves Initial Catalog or
        // DATABASE out of the built string.
        default:
            return "";
    }
}

std::string FirmDatabaseName(std::string_view codice_studio) {
    return "CVSTUDIO-" + std::string(codice_studio);
}

std::string ConnectionString(const ConnectionInputs& in) {
    switch (in.TipoSql) {
        case kMySql:
        case kPostgreSql:
            return ServerString(in, false);
        case kSqlite:
            return SqliteConnectionString(in.SqliteFile, false);
        // Every TipoSql other than these three falls through to the SQL Server OLE DB form.
        default:
            break;
    }
    std::string s = "Provider=SQLOLEDB.1;Persist Security Info=False;";
    // With integrated authentication the user and password are left out even when set; values in
    // this form are never braced.
    if (in.IntegratedAuth) {
        s += "Integrated Security=SSPI;";
    } else {
        if (!in.User.empty()) s += "User ID=" + in.User + ";";
        if (!in.Password.empty()) s += "Password=" + in.Password + ";";
    }
    if (!in.Catalog.empty()) s += "Initial Catalog=" + in.Catalog + ";";
    return s + "Data Source=" + in.Server;
}

std::string OdbcConnectionString(const ConnectionInputs& in) {
    switch (in.TipoSql) {
        case kMySql:
        case kPostgreSql:
            return ServerString(in, true);
        case kSqlite:
            // SQLite uses the same string in both forms.
            return SqliteConnectionString(in.SqliteFile, false);
        default:
            break;
    }
    // The OLE DB form mapped key by key: Data Source -> SERVER (FreeTDS reads "host\instance"),
    // User ID/Password -> UID/PWD, Integrated Security=SSPI -> Trusted_Connection (Kerberos),
    // Initial Catalog -> DATABASE; Provider and Persist Security Info have no counterpart.
    std::string s =
        "DRIVER={" + std::string(kSqlServerDriver) + "};SERVER=" + Quoted(in.Server) + ";";
    if (in.IntegratedAuth) {
        s += "Trusted_Connection=Yes;";
    } else {
        if (!in.User.empty()) s += "UID=" + Quoted(in.User) + ";";
        if (!in.Password.empty()) s += "PWD=" + Quoted(in.Password) + ";";
    }
    if (!in.Catalog.empty()) s += "DATABASE=" + Quoted(in.Catalog) + ";";
    return s;
}

ConnectionInputs MaskedInputs(const ConnectionInputs& in, std::string_view codice_studio) {
    ConnectionInputs out = in;
    // The server, user and catalogue stay visible; only the password and the firm database name
    // inside FirmDatabase and SqliteFile are masked, so CVSTUDIO-123 becomes CVSTUDIO-****.
    if (!out.Password.empty()) out.Password = "****";
    if (!codice_studio.empty()) {
        const std::string name = FirmDatabaseName(codice_studio);
        const std::string shown = FirmDatabaseName("****");
        out.FirmDatabase = platform::ReplaceAll(out.FirmDatabase, name, shown);
        out.SqliteFile = platform::ReplaceAll(out.SqliteFile, name, shown);
    }
    return out;
}

// Walks the string pair by pair and copies any stretch without "=" as it stands. Keys are trimmed
// and compared ignoring case, so " pwd =" is masked too. Example: "UID=a;PWD={x}}y};" gives
// "UID=a;PWD=****;".
std::string MaskPassword(std::string_view cs) {
    std::string out;
    size_t pos = 0;
    while (pos < cs.size()) {
        const size_t eq = cs.find('=', pos);
        if (eq == std::string_view::npos) {
            out += cs.substr(pos);
            break;
        }
        const std::string key = platform::Trim(cs.substr(pos, eq - pos));
        out += cs.substr(pos, eq + 1 - pos);
        size_t end;
        // A doubled "}}" is an escaped brace and is stepped over two bytes at a time; the value
        // ends at the first single "}", which end + 1 then includes.
        if (eq + 1 < cs.size() && cs[eq + 1] == '{') {
            end = eq + 2;  // a braced value ends at a "}" that is not doubled
            while (end < cs.size() &&
                   !(cs[end] == '}' && (end + 1 >= cs.size() || cs[end + 1] != '}')))
                end += cs[end] == '}' ? 2 : 1;
            end = std::min(end + 1, cs.size());
        } else {
            // An unbraced value runs to the next ";" or to the end of the string.
            end = std::min(cs.find(';', eq + 1), cs.size());
        }
        const bool secret = platform::IEquals(key, "Password") || platform::IEquals(key, "PWD");
        out += secret ? std::string("****") : std::string(cs.substr(eq + 1, end - eq - 1));
        // The ";" separator is copied back only when the string goes on past the value.
        if (end < cs.size()) out += ';';
        pos = end + 1;
    }
    return out;
}

}  // namespace ctb
