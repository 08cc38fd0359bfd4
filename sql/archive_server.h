// Where a firm's archives live: the record manager its ServerConfig.ini chooses. TipoSql
// POSTGRESQL keeps the archives on that server, in the firm database CVSTUDIO-<CodiceStudio>,
// reached with the settings of the direct database access (MachineName with its optional
// ";PORT=n", SqlUser, SqlPwd); every other TipoSql keeps the embedded SQLite database.
#pragma once

#include <memory>
#include <string>

#include "recordmgr/dbbridge.h"
#include "recordmgr/pg_server.h"
#include "sql/server_config.h"

namespace ctb {

bool ArchivesOnServer(const ServerSettings& s);

// The server of the settings; false with *error (which never holds the password) when they
// do not name one completely: no MachineName, a bad port, no CodiceStudio.
bool ArchiveServerOf(const ServerSettings& s, recordmgr::PgServer* server, std::string* error);

// The record manager of the installation's ServerConfig.ini (that of the accounting
// program's archives); null with *error when its server settings are incomplete.
std::unique_ptr<recordmgr::DbBridge> MakeArchiveBridge(const recordmgr::FileSpecSource* layouts,
                                                       std::string* error);

}  // namespace ctb
