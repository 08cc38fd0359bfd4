// The throw-away PostgreSQL server of scripts/pg-test-server, for tests of the archives on a
// server: finding it, scratch databases on it, and the whole-archive digest of a firm database
// (the same form as DigestArchive's, so the two back ends' archives compare directly).
#pragma once

#include <string>

#include "recordmgr/pg_server.h"
#include "tests/support/archive_digest.h"

struct pg_conn;  // libpq's connection

namespace ctb::test {

using recordmgr::PgServer;

// The server of scripts/pg-test-server (CTB2BIL_PG_HOST, _PORT, _USER, _PASSWORD), with the
// database "postgres"; false when those variables are not set.
bool TestPgServer(PgServer* server);

// What a test says when it skips for want of that server.
inline constexpr const char* kNoPgServer =
    "no PostgreSQL server: CTB2BIL_PG_HOST and the other CTB2BIL_PG_* variables are not set "
    "(run under scripts/pg-test-server)";

// Runs one statement without values on `database` of the server; empty or the server's error.
std::string PgAdminExec(const PgServer& admin, const std::string& sql,
                        const std::string& database = "postgres");

// A session of its own on a database of the server, for what a test does beside the
// programs (a table lock held by an administrator, say).
class PgSession {
  public:
    PgSession(const PgServer& server, const std::string& database);
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;
    // Runs statements without values; empty or the server's error.
    std::string Exec(const std::string& sql);

  private:
    ::pg_conn* conn_ = nullptr;
};

// A fresh database on that server, dropped by the destructor (sessions still on it are
// ended). Named after the process, so that tests run in parallel never share one.
class ScratchPgDatabase {
  public:
    // Empty error(): created; server() then names the new database (`name`, or one made of
    // the process id).
    explicit ScratchPgDatabase(const PgServer& admin, std::string name = "");
    ~ScratchPgDatabase();
    ScratchPgDatabase(const ScratchPgDatabase&) = delete;
    ScratchPgDatabase& operator=(const ScratchPgDatabase&) = delete;
    const PgServer& server() const { return server_; }
    const std::string& error() const { return error_; }

  private:
    PgServer server_;
    std::string error_;
};

// Every record of every archive record file kept in `schema` of the server's database, as
// DigestArchive gives them for an embedded database. Fails the calling test when it cannot be
// read.
ArchiveDigest DigestPgArchive(const PgServer& server, const std::string& schema = "cvstudio");

}  // namespace ctb::test
