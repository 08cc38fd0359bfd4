/*
 * Picks the record manager for the firm's archives. MakeArchiveBridge reads the accounting
 * program's ServerConfig.ini and keeps the embedded SQLite bridge unless TipoSql is PostgreSQL. In
 * that case ArchiveServerOf turns MachineName, the credentials and CodiceStudio into the server of
 * a PostgreSQL bridge, or fails with a message when one of them is missing.
 */
#include "sql/archive_server.h"

#include <cctype>

#include "platform/text.h"
#include "sql/access.h"
#include "sql/connection_string.h"

namespace ctb {
namespace {

// The program whose archives the record manager serves (its ServerConfig.ini is the one
// the firm database prefix is read from too).
constexpr int32_t kAccountingProgram = 26;

// Only 1 to 65535, written in at most five digits, passes: "5432" does, while "0", "70000", "+80"
// and "" do not.
bool IsPort(std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::stoi(std::string(s)) > 0 && std::stoi(std::string(s)) < 65536;
}

}  // namespace

bool ArchivesOnServer(const ServerSettings& s) {
    return s.TipoSql == kPostgreSql;
}

bool ArchiveServerOf(const ServerSettings& s, recordmgr::PgServer* server, std::string* error) {
    std::string machine = platform::Trim(s.MachineName);
    std::string port;
    // The search ignores case but the cut uses the original text, so "pg1;port=5433" gives host
    // "pg1" and port "5433"; the 6 skips the ";PORT=" marker.
    const size_t at = platform::Upper(machine).find(";PORT=");
    if (at != std::string::npos) {
        port = platform::Trim(machine.substr(at + 6));
        machine = platform::Trim(machine.substr(0, at));
        if (!IsPort(port)) {
            *error = "ServerConfig.ini: MachineName names an invalid port \"" + port + "\"";
            return false;
        }
    }
    // Checked after the port is cut, so a MachineName of only ";PORT=5432" leaves no server and
    // fails here.
    if (machine.empty()) {
        *error = "ServerConfig.ini: TipoSql=POSTGRESQL needs the server in MachineName";
        return false;
    }
    if (platform::Trim(s.CodiceStudio).empty()) {
        *error =
            "ServerConfig.ini: TipoSql=POSTGRESQL needs the firm code (CodiceStudio) that "
            "names the firm database";
        return false;
    }
    server->host = machine;
    server->port = port;
    server->user = s.SqlUser;
    server->password = s.SqlPwd;
    server->database = FirmDatabaseName(platform::Trim(s.CodiceStudio));
    return true;
}

std::unique_ptr<recordmgr::DbBridge> MakeArchiveBridge(const recordmgr::FileSpecSource* layouts,
                                                       std::string* error) {
    bool found = false;
    const ServerSettings s =
        ParseServerSettings(ServerConfigText(ServerConfigPath(kAccountingProgram, 0), &found));
    // A missing file also falls back to SQLite, with no error; only incomplete PostgreSQL settings
    // return null.
    if (!found || !ArchivesOnServer(s)) return recordmgr::CreateSqliteBridge(layouts);
    recordmgr::PgServer server;
    if (!ArchiveServerOf(s, &server, error)) return nullptr;
    return recordmgr::CreatePostgresBridge(layouts, std::move(server));
}

}  // namespace ctb
