// ClsAccessoAdo against real database servers: the throw-away servers that
// scripts/pg-test-server and scripts/mariadb-test-server start name themselves in
// CTB2BIL_PG_* and CTB2BIL_MYSQL_* variables. Without them (a local run without the scripts)
// the tests of that back end are skipped, saying why.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/text.h"
#include "sql/access.h"
#include "sql/lookups.h"
#include "sql/shared_tables.h"
#include "sql/state.h"
#include "tests/sql/sql_fixture.h"
#include "tools/install.h"

namespace ctb {
namespace {

// Runs ClsAccessoAdo and the lookups against live PostgreSQL and MySQL servers, once per back end
// through the test parameter. ServerFor builds a Server from the scripts' environment variables,
// and an empty result makes SetUp skip. SetUp creates one firm database through the admin database
// and loads the shared tables into it over a direct OdbcConnection. It then writes
// ServerConfig.ini, so that the code under test finds the server by itself. Admin and ConnectTo
// open a new connection for each use, and TearDown closes the kept sessions before it drops the
// database.
struct Server {
    // PostgreSQL until ServerFor sets the parameter's back end.
    int16_t tipo = kPostgreSql;
    std::string machine;  // MachineName, with the port or socket the server listens on
    std::string user, password;
    std::string admin_db;  // a database that always exists
    char quote = '"';      // around database names in statements
};

// The server of a back end from the environment of the scripts; nullopt when not running.
std::optional<Server> ServerFor(int16_t tipo) {
    Server s;
    s.tipo = tipo;
    if (tipo == kPostgreSql) {
        const std::string host = platform::EnvironmentValue("CTB2BIL_PG_HOST");
        const std::string port = platform::EnvironmentValue("CTB2BIL_PG_PORT");
        // Both host and port are needed; if either is empty, the back end counts as not running.
        if (host.empty() || port.empty()) return std::nullopt;
        // For example host "h" and port "5432" give "h;PORT=5432".
        s.machine = host + ";PORT=" + port;
        s.user = platform::EnvironmentValue("CTB2BIL_PG_USER");
        s.password = platform::EnvironmentValue("CTB2BIL_PG_PASSWORD");
        s.admin_db = "postgres";
    } else {
        const std::string socket = platform::EnvironmentValue("CTB2BIL_MYSQL_SOCKET");
        // The MySQL back end is reached only through its socket, so an empty socket variable means
        // no server.
        if (socket.empty()) return std::nullopt;
        s.machine = "localhost;SOCKET=" + socket;  // the default port is added after it
        s.user = platform::EnvironmentValue("CTB2BIL_MYSQL_USER");
        s.password = platform::EnvironmentValue("CTB2BIL_MYSQL_PASSWORD");
        s.admin_db = "mysql";
        // MySQL names are quoted with backticks, PostgreSQL names with the double quote set as the
        // default.
        s.quote = '`';
    }
    return s;
}

class ServerTest : public test::SqlHomeTest, public ::testing::WithParamInterface<int16_t> {
  protected:
    void SetUp() override {
        SqlHomeTest::SetUp();
        // Checked after the base SetUp, so a skip still leaves the base fixture set up for
        // TearDown.
        const auto server = ServerFor(GetParam());
        if (!server)
            GTEST_SKIP() << "no " << TipoSqlName(GetParam())
                         << " server: its CTB2BIL_PG_*/CTB2BIL_MYSQL_* variables are not set "
                            "(scripts/test starts one with scripts/pg-test-server and "
                            "scripts/mariadb-test-server)";
        server_ = *server;
        // Install resets the SQL state, so it runs before any connection is opened here.
        Install();
        // One firm database per test process, so parallel test processes do not meet.
        codice_ = "T" + std::to_string(platform::CurrentProcessId());
        // Dropping first lets CREATE succeed even if a database of the same name is left behind.
        ASSERT_TRUE(Admin("DROP DATABASE IF EXISTS " + Quoted(FirmDatabaseName(codice_))));
        ASSERT_TRUE(Admin("CREATE DATABASE " + Quoted(FirmDatabaseName(codice_))));
        // From here on TearDown drops the database; a skip or an earlier failed assertion leaves
        // it alone.
        created_ = true;
        OdbcConnection db;
        OdbcError e;
        // A direct connection to the firm database, made without the configuration file.
        ASSERT_TRUE(db.Open(ConnectTo(FirmDatabaseName(codice_)), &e)) << e.description;
        std::string error;
        ASSERT_TRUE(LoadSharedTables(db, tools::DefaultDataDir(), nullptr, &error)) << error;
        db.Close();
        // The encoded password goes into the configuration;
        // WrongPasswordIsReportedWithoutShowingIt writes clear text instead.
        WriteConfig(EncodeStoredValue(server_.password).value());
    }

    void TearDown() override {
        CloseSqlConnections();  // a database with sessions cannot be dropped
        // Guarded by created_, so a test skipped for lack of a server issues no statement.
        if (created_) Admin("DROP DATABASE IF EXISTS " + Quoted(FirmDatabaseName(codice_)));
        SqlHomeTest::TearDown();
    }

    std::string Quoted(const std::string& name) const {
        // "X" becomes "\"X\"" on PostgreSQL and "`X`" on MySQL.
        return server_.quote + name + server_.quote;
    }

    // Any database on the test server, reached with the server's own user and password.
    std::string ConnectTo(const std::string& database) const {
        ConnectionInputs in;
        in.TipoSql = server_.tipo;
        in.Server = server_.machine;
        in.FirmDatabase = database;
        in.User = server_.user;
        in.Password = server_.password;
        return OdbcConnectionString(in);
    }

    bool Admin(const std::string& sql) {
        OdbcConnection db;
        OdbcError e;
        // Execute runs only when Open succeeded, and e then describes whichever of the two failed.
        const bool ok = db.Open(ConnectTo(server_.admin_db), &e) && db.Execute(sql, {}, &e);
        // A non-fatal failure, so a failing drop in TearDown is reported and the rest of the
        // cleanup still runs.
        if (!ok) ADD_FAILURE() << sql << ": " << e.description;
        return ok;
    }

    // The firm's configuration: instance "0" (no instance name after the server), the server
    // text as the script gives it, the password stored as given (encoded or clear).
    void WriteConfig(const std::string& stored_password) {
        // With codice_ "T123" on PostgreSQL this gives, for example, a [0] section with TipoSql,
        // MachineName "host;PORT=port", SqlUser, SqlPwd and CodiceStudio=T123, joined by CR LF.
        WriteServerConfig("[Instance]\r\nName=0\r\n[0]\r\nTipoSql=" + TipoSqlName(server_.tipo) +
                          "\r\nMachineName=" + server_.machine + "\r\nSqlUser=" + server_.user +
                          "\r\nSqlPwd=" + stored_password + "\r\nCodiceStudio=" + codice_ + "\r\n");
    }

    Server server_;
    std::string codice_;
    // Whether SetUp created the database that TearDown must drop.
    bool created_ = false;
};

TEST_P(ServerTest, LookupsThroughTheFirmDatabase) {
    // The code has a trailing blank and still finds the row.
    const Municipality roma = LookupMunicipality("H501 ");
    EXPECT_EQ(roma.Comune, "Roma");
    EXPECT_EQ(roma.Cap, "00118");
    EXPECT_EQ(roma.Provincia, "RM");
    // Lookups return Windows-1252 text, so the accented name is converted before the comparison.
    EXPECT_EQ(LookupMunicipality("D704").Comune, platform::Utf8ToCp1252("Forlì"));
    EXPECT_EQ(LookupNationDescription("100"), "Italia");
    EXPECT_EQ(LookupActivityDescription("692011"), "Servizi forniti da dottori commercialisti");
    // Inputs that break out of the quotes or add statements find no municipality.
    EXPECT_FALSE(FindMunicipality("H501' OR '1'='1"));
    EXPECT_FALSE(FindMunicipality("x'; DROP TABLE T160Comuni; --"));
    EXPECT_FALSE(FindMunicipality("H501\\' OR 1=1 -- "));
    EXPECT_EQ(LookupMunicipality("A001").Comune, "Abano Terme");  // the table is still there
    // No message box was shown by any lookup.
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

TEST_P(ServerTest, NullRulesByBackEnd) {
    ClsAccessoAdo ado;
    ado.SetApplication(37, 0);
    EXPECT_EQ(ado.TipoSql(), server_.tipo);
    // On a server back end the table name comes back unchanged.
    EXPECT_EQ(ado.PrepareTable("NVBD2004TAB", "T160Comuni"), "T160Comuni");
    const bool pg = server_.tipo == kPostgreSql;
    // PostgreSQL gets a second column "A" that differs from "a" only in case; MySQL gets "b"
    // instead.
    const auto rs = ado.EseguiQuery(std::string("SELECT 1 AS a, 2 AS ") + (pg ? "\"A\"" : "b") +
                                        ", CAST(NULL AS decimal(12,2)) AS n, CAST(NULL AS " +
                                        (pg ? "timestamp" : "datetime") +
                                        ") AS d, CAST(12.5 AS decimal(12,2)) AS m, "
                                        "CAST('2023-12-31 10:20:30' AS " +
                                        (pg ? "timestamp" : "datetime") + ") AS t",
                                    true);
    ASSERT_TRUE(rs) << BoxTexts();
    // PostgreSQL: the second "a" is dropped.
    EXPECT_EQ(rs->Fields().size(), pg ? 5u : 6u);
    EXPECT_EQ(rs->Text("a"), "1");
    EXPECT_EQ(rs->Fields()[rs->FieldIndex("n")].Type, adNumeric);
    // A NULL decimal reads as 0.0.
    EXPECT_EQ(*rs->Value("n"), ColumnValue(0.0));
    // A NULL timestamp reads as the access object's NullDate.
    EXPECT_EQ(*rs->Value("d"), ColumnValue(ado.NullDate()));
    EXPECT_EQ(*rs->Value("m"), ColumnValue(12.5));
    // Timestamps read as text in day/month/year order with the time.
    EXPECT_EQ(rs->Text("t"), "31/12/2023 10:20:30");
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

TEST_P(ServerTest, TinyIntegersReadAsBooleansOnMySql) {
    {
        OdbcConnection db;
        OdbcError e;
        ASSERT_TRUE(db.Open(ConnectTo(FirmDatabaseName(codice_)), &e)) << e.description;
        // PostgreSQL has no TINYINT, so SMALLINT is the control case there.
        const char* type = server_.tipo == kMySql ? "TINYINT" : "SMALLINT";
        ASSERT_TRUE(
            db.Execute(std::string("CREATE TABLE TB (f ") + type + ", g " + type + ")", {}, &e))
            << e.description;
        // The second column gets an empty SqlParam; on PostgreSQL it reads back as null.
        ASSERT_TRUE(db.Execute("INSERT INTO TB VALUES (?, ?)", {int64_t{1}, SqlParam{}}, &e))
            << e.description;
    }
    ClsAccessoAdo ado;
    ado.SetApplication(37, 0);
    const auto rs = ado.EseguiQuery("SELECT f, g FROM TB", true);
    ASSERT_TRUE(rs) << BoxTexts();
    if (server_.tipo == kMySql) {
        // On MySQL the tiny integer 1 reads as true and the null as false, with no box.
        EXPECT_EQ(*rs->Value("f"), ColumnValue(true));
        EXPECT_EQ(*rs->Value("g"), ColumnValue(false));
        EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
    } else {
        EXPECT_EQ(*rs->Value("f"), ColumnValue(int64_t{1}));
        EXPECT_TRUE(IsNull(*rs->Value("g")));  // small integers have no neutral value
        // On PostgreSQL the null small integer shows exactly one box, numbered 95129.
        EXPECT_EQ(boxes_->Numbers(), std::vector<int32_t>{95129});
    }
}

TEST_P(ServerTest, AKeptSessionIsReusedAndReplacedWhenTheServerEndsIt) {
    const bool pg = server_.tipo == kPostgreSql;
    // Each call makes its own ClsAccessoAdo and returns the server's id of the session it ran on,
    // or "" when the query fails.
    const auto session = [&] {
        ClsAccessoAdo ado;
        ado.SetApplication(37, 0);
        const auto rs = ado.EseguiQuery(
            pg ? "SELECT pg_backend_pid() AS p" : "SELECT CONNECTION_ID() AS p", true);
        return rs ? rs->Text("p") : "";
    };
    // The counter is read before the first query, so only this test's openings are counted.
    const uint64_t opened = SqlGlobals().connections_opened;
    const std::string first = session();
    ASSERT_FALSE(first.empty()) << BoxTexts();
    EXPECT_EQ(LookupNationDescription("100"), "Italia");
    // Two access objects and a lookup share one server session, opened once.
    EXPECT_EQ(session(), first);
    EXPECT_EQ(SqlGlobals().connections_opened, opened + 1);

    // Committed by another session between two queries: seen by the next one.
    {
        OdbcConnection db;
        OdbcError e;
        ASSERT_TRUE(db.Open(ConnectTo(FirmDatabaseName(codice_)), &e)) << e.description;
        ASSERT_TRUE(db.Execute("UPDATE T149Nazioni SET T149_Descrizione = ? WHERE PK_CodiceNaz = ?",
                               {std::string("Repubblica"), std::string("100")}, &e))
            << e.description;
    }
    // The kept session sees the other session's committed change on its next query.
    EXPECT_EQ(LookupNationDescription("100"), "Repubblica");

    // The server ends the kept session, as a restart would: the query runs on a new one.
    ASSERT_TRUE(Admin(pg ? "SELECT pg_terminate_backend(" + first + ", 10000)" : "KILL " + first));
    // The lookup succeeds without a box although its session was ended.
    EXPECT_EQ(LookupMunicipality("H501").Comune, "Roma");
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
    // Exactly one new connection replaced the ended session.
    EXPECT_EQ(SqlGlobals().connections_opened, opened + 2);
    EXPECT_NE(session(), first);
}

TEST_P(ServerTest, WrongPasswordIsReportedWithoutShowingIt) {
    WriteConfig("WrongPassword99");  // clear text, used unchanged
    EXPECT_FALSE(FindMunicipality("H501"));
    // Exactly one box is shown for the failed login.
    ASSERT_EQ(boxes_->Numbers(), std::vector<int32_t>{95193});
    const std::string text = boxes_->boxes()[0].text;
    // The password in the shown text is masked as "=****", and neither the wrong password nor the
    // real one appears.
    EXPECT_NE(text.find("=****"), std::string::npos) << text;
    EXPECT_EQ(text.find("WrongPassword99"), std::string::npos) << text;
    EXPECT_EQ(text.find(server_.password), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ServerTest, ::testing::Values(kPostgreSql, kMySql),
                         [](const ::testing::TestParamInfo<int16_t>& info) {
                             // Names the instances PostgreSql and MySql in the test names.
                             return info.param == kPostgreSql ? std::string("PostgreSql")
                                                              : std::string("MySql");
                         });

}  // namespace
}  // namespace ctb
