/*
 * Reaches the PostgreSQL test server named by environment variables and reads archives stored on
 * it. A file-local Connect opens libpq connections held by unique_ptr, so they are finished on
 * every path, and Rows runs parameterised queries in binary format. PgAdminExec opens a connection
 * per statement, and ScratchPgDatabase uses it to drop and create its database from the
 * maintenance database; PgSession keeps one connection open for a test. DigestPgArchive follows
 * DigestArchive and feeds the same DigestLines, so both back ends give digests in one form.
 */
#include "tests/support/pg_test_server.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace ctb::test {
namespace {

struct ConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
using Result = std::unique_ptr<PGresult, ResultDeleter>;

Conn Connect(const PgServer& server, const std::string& database, std::string* error) {
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {server.host.c_str(),     server.port.c_str(), server.user.c_str(),
                            server.password.c_str(), database.c_str(),    nullptr};
    // An expand flag of 0 takes dbname as a plain database name, not a connection string.
    Conn conn(PQconnectdbParams(keys, values, 0));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        *error = PQerrorMessage(conn.get());
        // The failed connection is still finished by the Conn destructor when conn goes out of
        // scope.
        return nullptr;
    }
    // Server notices, such as the one DROP ... IF EXISTS gives for a missing database, are
    // swallowed rather than printed.
    PQsetNoticeProcessor(
        conn.get(), [](void*, const char*) {}, nullptr);
    return conn;
}

std::string Quote(const std::string& name) {
    return "\"" + name + "\"";
}

// Every row of a query as its columns' bytes (binary results: a text column gives its bytes,
// a bytea column its bytes); values are bound as text.
std::vector<std::vector<std::string>> Rows(PGconn* conn, const std::string& sql,
                                           const std::vector<std::string>& values = {}) {
    std::vector<const char*> v;
    for (const std::string& s : values) v.push_back(s.c_str());
    // Result format 1 asks for binary values, so a bytea record comes back as raw bytes rather
    // than hex text; parameters stay text because no formats are passed.
    Result r(PQexecParams(conn, sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(), nullptr,
                          nullptr, 1));
    std::vector<std::vector<std::string>> rows;
    // A failed query fails the calling test and yields no rows.
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r.get());
        return rows;
    }
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        std::vector<std::string> row;
        for (int c = 0; c < PQnfields(r.get()); ++c)
            row.emplace_back(PQgetvalue(r.get(), i, c),
                             static_cast<size_t>(PQgetlength(r.get(), i, c)));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

bool TestPgServer(PgServer* server) {
    server->host = platform::EnvironmentValue("CTB2BIL_PG_HOST");
    server->port = platform::EnvironmentValue("CTB2BIL_PG_PORT");
    server->user = platform::EnvironmentValue("CTB2BIL_PG_USER");
    server->password = platform::EnvironmentValue("CTB2BIL_PG_PASSWORD");
    server->database = "postgres";
    // Port and password may be empty; only a host and a user are required.
    return !server->host.empty() && !server->user.empty();
}

std::string PgAdminExec(const PgServer& admin, const std::string& sql,
                        const std::string& database) {
    std::string error;
    // Each call uses a new connection to `database`, closed when conn goes out of scope.
    const Conn conn = Connect(admin, database, &error);
    if (conn == nullptr) return error;
    const Result r(PQexec(conn.get(), sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) error = PQresultErrorMessage(r.get());
    return error;
}

PgSession::PgSession(const PgServer& server, const std::string& database) {
    std::string error;
    // Released from its unique_ptr because the header holds a plain pg_conn pointer, which the
    // destructor finishes.
    conn_ = Connect(server, database, &error).release();
    if (conn_ == nullptr) ADD_FAILURE() << database << ": " << error;
}

PgSession::~PgSession() {
    if (conn_ != nullptr) PQfinish(conn_);
}

std::string PgSession::Exec(const std::string& sql) {
    if (conn_ == nullptr) return "no session";
    const Result r(PQexec(conn_, sql.c_str()));
    const ExecStatusType st = PQresultStatus(r.get());
    // Statements and queries both count as success; with several statements the status of the last
    // one decides.
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK ? "" : PQresultErrorMessage(r.get());
}

ScratchPgDatabase::ScratchPgDatabase(const PgServer& admin, std::string name) : server_(admin) {
    // Example: process 4242 gets the database "ctb2bil_test_4242".
    server_.database = name.empty() ? "ctb2bil_test_" + std::to_string(::getpid()) : name;
    // Any database of that name is dropped first, its sessions ended by FORCE, so CREATE DATABASE
    // can succeed; only the CREATE's error is kept.
    PgAdminExec(admin, "DROP DATABASE IF EXISTS " + Quote(server_.database) + " WITH (FORCE)");
    error_ = PgAdminExec(admin, "CREATE DATABASE " + Quote(server_.database));
}

ScratchPgDatabase::~ScratchPgDatabase() {
    // PgAdminExec connects to "postgres" by default rather than to the scratch database, since a
    // database cannot be dropped from a session connected to it.
    PgAdminExec(server_, "DROP DATABASE IF EXISTS " + Quote(server_.database) + " WITH (FORCE)");
}

ArchiveDigest DigestPgArchive(const PgServer& server, const std::string& schema) {
    ArchiveDigest digest;
    std::string error;
    const Conn conn = Connect(server, server.database, &error);
    if (conn == nullptr) {
        ADD_FAILURE() << server.database << ": " << error;
        return digest;
    }
    const std::string files =
        "SELECT name, file_number::text FROM " + Quote(schema) + ".\"Sys_Files\" ORDER BY name";
    for (const auto& file : Rows(conn.get(), files)) {
        const std::string& name = file[0];
        const int number = std::stoi(file[1]);
        // Temporary files (kept per user or per process) are not part of the archive.
        std::string columns;
        bool temporary = false;
        // Schema and table are bound as parameters; column names are compared in lower case as
        // information_schema reports them here.
        for (const auto& col : Rows(conn.get(),
                                    "SELECT column_name::text FROM information_schema.columns "
                                    "WHERE table_schema = $1 AND table_name = $2",
                                    {schema, name})) {
            const std::string& c = col[0];
            if (c == "sys_numarc") columns += c + ", ";
            if (c == "sys_usernumber" || c == "sys_processid") temporary = true;
        }
        if (temporary) continue;
        // Same columns and order as DigestArchive, with the table qualified by its schema.
        digest[name] = DigestLines(number, Rows(conn.get(), "SELECT " + columns + "rec FROM " +
                                                                Quote(schema) + "." + Quote(name)));
    }
    return digest;
}

}  // namespace ctb::test
