// The SQL access subsystem's process-wide state, in one place so tests can reset it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sql/access.h"

namespace ctb {

// A connection of the direct access kept open for the next query to the same target.
struct PooledConnection {
    std::unique_ptr<OdbcConnection> connection;
    // An embedded database: the file the connection was opened on (native path, device and
    // inode), so that a file replaced since is opened afresh instead of read through the old one.
    std::string sqlite_file;
    uint64_t device = 0;
    uint64_t inode = 0;
};

struct SqlState {
    std::optional<std::string> server_config_text;  // ServerConfig.ini, once read
    bool server_config_found = false;
    ProgramLocator program_locator;  // empty: DefaultProgramLocation
    // The open connections by ODBC connection string. The key carries the credentials: it is
    // never shown or logged.
    std::map<std::string, PooledConnection> connections;
    uint64_t connections_opened = 0;  // connections the direct access has opened
};

SqlState& SqlGlobals();

// Closes the connections the direct access keeps open (at the end of a transfer and of the
// program). The next query opens a new one.
void CloseSqlConnections();

// Closes the kept connections and forgets the held ServerConfig.ini text and the program
// locator. For tests.
void ResetSqlState();

}  // namespace ctb
