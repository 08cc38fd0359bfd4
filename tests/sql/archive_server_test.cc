/*
 * Checks how `ArchiveServerOf` turns PostgreSQL server settings into a `recordmgr::PgServer`, and
 * that `ArchivesOnServer` is true for the PostgreSQL type alone. The first test runs a table of
 * `MachineName` and firm-code pairs through the conversion. It expects either the host, port,
 * user, password and database filled in, or a failure with an error text.
 */
#include <gtest/gtest.h>

#include "sql/archive_server.h"

namespace ctb {
namespace {

// `MachineName` may carry `;PORT=` in any case, with spaces trimmed around host and port. A
// non-numeric port (54x) or too large a port (70000), an empty host, or an empty firm code must
// fail. The database is named "CVSTUDIO-" followed by the firm code.
TEST(ArchiveServerTest, ServerSettingsBecomeTheArchivesServer) {
    const struct {
        const char* machine;
        const char* codice;
        bool ok;
        const char* host;
        const char* port;
    } cases[] = {
        {"db.studio", "0042", true, "db.studio", ""},
        {"db.studio;PORT=5433", "0042", true, "db.studio", "5433"},
        {" 10.0.0.7 ;port= 6000 ", "0042", true, "10.0.0.7", "6000"},
        {"/run/postgresql", "0042", true, "/run/postgresql", ""},
        {"db.studio;PORT=54x", "0042", false, "", ""},
        {"db.studio;PORT=70000", "0042", false, "", ""},
        {"", "0042", false, "", ""},
        {";PORT=5432", "0042", false, "", ""},
        {"db.studio", "", false, "", ""},
    };
    for (const auto& c : cases) {
        ServerSettings s;
        s.TipoSql = kPostgreSql;
        s.MachineName = c.machine;
        s.CodiceStudio = c.codice;
        s.SqlUser = "studio";
        s.SqlPwd = "S3cret";
        recordmgr::PgServer server;
        std::string error;
        ASSERT_EQ(ArchiveServerOf(s, &server, &error), c.ok) << c.machine << " " << error;
        // Whether the conversion succeeds or fails, its error text must never contain the
        // password.
        EXPECT_EQ(error.find("S3cret"), std::string::npos);
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(server.host, c.host);
        EXPECT_EQ(server.port, c.port);
        EXPECT_EQ(server.user, "studio");
        EXPECT_EQ(server.password, "S3cret");
        EXPECT_EQ(server.database, "CVSTUDIO-0042");
    }
}

TEST(ArchiveServerTest, OnlyPostgreSqlMovesTheArchives) {
    // Of the four back ends, only PostgreSQL reports that the archives live on the server.
    for (int16_t tipo : {kSqlServer, kMySql, kPostgreSql, kSqlite}) {
        ServerSettings s;
        s.TipoSql = tipo;
        EXPECT_EQ(ArchivesOnServer(s), tipo == kPostgreSql) << tipo;
    }
}

}  // namespace
}  // namespace ctb
