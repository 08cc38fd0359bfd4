// The PostgreSQL back end of the record manager: for firms whose workstations share their
// archives on a database server. Same calls and statuses as the SQLite back end; the
// differences a caller may notice are listed in pg_bridge.h.
#pragma once

#include <memory>
#include <string>

#include "recordmgr/dbbridge.h"

namespace ctb::recordmgr {

// Where the firm's database is: what libpq needs, the password included. The password is
// handed to libpq as a parameter of its own and never appears in a text the record manager
// makes (messages, TextERRORSQL).
struct PgServer {
    std::string host;  // host name, address or a Unix-socket folder
    std::string port;  // empty: the default (5432)
    std::string user;
    std::string password;
    std::string database;  // the firm's database, "CVSTUDIO-<CodiceStudio>"
};

// The PostgreSQL back end. `layouts` must outlive the bridge. Initialize connects to
// `server` and keeps the firm's tables in the schema named PartialNameDB (created when
// missing); its `root` argument is not used.
std::unique_ptr<DbBridge> CreatePostgresBridge(const FileSpecSource* layouts, PgServer server);

}  // namespace ctb::recordmgr
