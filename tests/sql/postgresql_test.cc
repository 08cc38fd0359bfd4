// ClsAccessoAdo against a real PostgreSQL server: the throw-away server scripts/pg-test-server
// starts names itself in CTB2BIL_PG_HOST, _PORT, _USER and _PASSWORD. Without them (a local
// run without the script) the tests are skipped, saying why.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "sql/access.h"
#include "sql/lookups.h"
#include "sql/shared_tables.h"
#include "tests/sql/sql_fixture.h"
#include "tools/install.h"

namespace ctb {
namespace {

// Connection details for the test server, read from the environment.
struct PgServer {
    std::string host, port, user, password;
};

std::optional<PgServer> ServerFromEnvironment() {
    PgServer s{platform::EnvironmentValue("CTB2BIL_PG_HOST"),
               platform::EnvironmentValue("CTB2BIL_PG_PORT"),
               platform::EnvironmentValue("CTB2BIL_PG_USER"),
               platform::EnvironmentValue("CTB2BIL_PG_PASSWORD")};
    // The password may be empty; only host, port and user are required for the tests to run.
    if (s.host.empty() || s.port.empty() || s.user.empty()) return std::nullopt;
    return s;
}

// SetUp skips when no server is named. Otherwise it installs, creates a fresh firm database, loads
// the shared tables into it over ODBC, and writes the configuration the code under test connects
// through. TearDown drops the database only when `created_` is set, so a skipped run drops
// nothing.
class PostgreSqlTest : public test::SqlHomeTest {
  protected:
    void SetUp() override {
        SqlHomeTest::SetUp();
        const auto server = ServerFromEnvironment();
        if (!server)
            GTEST_SKIP() << "no PostgreSQL server: CTB2BIL_PG_HOST/_PORT/_USER are not set "
                            "(scripts/test starts one with scripts/pg-test-server)";
        pg_ = *server;
        Install();
        // One firm database per test process, so parallel test processes do not meet.
        codice_ = "T" + std::to_string(platform::CurrentProcessId());
        // Dropping first keeps a database left by an earlier process with the same id from making
        // `CREATE` fail.
        ASSERT_TRUE(Admin("DROP DATABASE IF EXISTS \"" + FirmDatabaseName(codice_) + "\""));
        ASSERT_TRUE(Admin("CREATE DATABASE \"" + FirmDatabaseName(codice_) + "\""));
        // Set straight after `CREATE`, so TearDown drops the database even when a later step of
        // SetUp fails.
        created_ = true;
        OdbcConnection db;
        OdbcError e;
        ASSERT_TRUE(db.Open(PgString(FirmDatabaseName(codice_), pg_.password), &e))
            << e.description;
        std::string error;
        ASSERT_TRUE(LoadSharedTables(db, tools::DefaultDataDir(), nullptr, &error)) << error;
        // `value()` throws if the password cannot be encoded; the encoding tests show that more
        // than 15 bytes gives no value.
        WriteConfig(EncodeStoredValue(pg_.password).value());
    }

    void TearDown() override {
        if (created_) Admin("DROP DATABASE IF EXISTS \"" + FirmDatabaseName(codice_) + "\"");
        SqlHomeTest::TearDown();
    }

    // The port goes into the server text, so `OdbcConnectionString` keeps it instead of adding
    // 5432.
    std::string PgString(const std::string& database, const std::string& password) const {
        ConnectionInputs in;
        in.TipoSql = kPostgreSql;
        in.Server = pg_.host + ";PORT=" + pg_.port;
        in.FirmDatabase = database;
        in.User = pg_.user;
        in.Password = password;
        return OdbcConnectionString(in);
    }

    // Connects to the "postgres" database, since PostgreSQL cannot drop the database a session is
    // connected to. A failure is added without stopping the test, so TearDown's drop still runs.
    bool Admin(const std::string& sql) {
        OdbcConnection db;
        OdbcError e;
        // `Execute` runs only when `Open` succeeded, and `e` carries whichever step failed.
        const bool ok = db.Open(PgString("postgres", pg_.password), &e) && db.Execute(sql, {}, &e);
        if (!ok) ADD_FAILURE() << sql << ": " << e.description;
        return ok;
    }

    // The firm's configuration: instance "0" (no instance name after the server), the port
    // named in the server text, the password stored encoded.
    void WriteConfig(const std::string& stored_password) {
        // Lines end in CRLF. The section named "0" is the one the `[Instance]` entry selects.
        WriteServerConfig("[Instance]\r\nName=0\r\n[0]\r\nTipoSql=PostgreSQL\r\nMachineName=" +
                          pg_.host + ";PORT=" + pg_.port + "\r\nSqlUser=" + pg_.user +
                          "\r\nSqlPwd=" + stored_password + "\r\nCodiceStudio=" + codice_ + "\r\n");
    }

    PgServer pg_;
    std::string codice_;
    bool created_ = false;
};

TEST_F(PostgreSqlTest, LookupsThroughTheFirmDatabase) {
    // A code with a trailing space still finds its row.
    const Municipality roma = LookupMunicipality("H501 ");
    EXPECT_EQ(roma.Comune, "Roma");
    EXPECT_EQ(roma.Cap, "00118");
    EXPECT_EQ(roma.Provincia, "RM");
    // Lookups return text in CP1252, so the expected name is converted from UTF-8.
    EXPECT_EQ(LookupMunicipality("D704").Comune, platform::Utf8ToCp1252("Forlì"));
    EXPECT_EQ(LookupNationDescription("100"), "Italia");
    EXPECT_EQ(LookupActivityDescription("692011"), "Servizi forniti da dottori commercialisti");
    // Codes holding SQL text find nothing, and the later A001 lookup shows the table is still
    // there. No message box may appear anywhere in the test.
    EXPECT_FALSE(FindMunicipality("H501' OR '1'='1"));
    EXPECT_FALSE(FindMunicipality("x'; DROP TABLE T160Comuni; --"));
    EXPECT_EQ(LookupMunicipality("A001").Comune, "Abano Terme");  // the table is still there
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

TEST_F(PostgreSqlTest, NullRulesAndRepeatedNames) {
    ClsAccessoAdo ado;
    // Program 37, instance 0: the back end comes from the written configuration, and
    // `PrepareTable` returns the bare table name for PostgreSQL.
    ado.SetApplication(37, 0);
    EXPECT_EQ(ado.TipoSql(), kPostgreSql);
    EXPECT_EQ(ado.PrepareTable("NVBD2004TAB", "T160Comuni"), "T160Comuni");
    const auto rs = ado.EseguiQuery(
        "SELECT 1 AS a, 2 AS \"A\", CAST(NULL AS integer) AS i, CAST(NULL AS numeric(12,2)) AS n, "
        "CAST(NULL AS timestamp) AS d, CAST(NULL AS varchar(10)) AS v, "
        "CAST(12.5 AS numeric(12,2)) AS m, CAST('2023-12-31 10:20:30' AS timestamp) AS t",
        true);
    ASSERT_TRUE(rs) << BoxTexts();
    // "a" and "A" count as one name, so the second is dropped and seven of the eight columns
    // remain.
    ASSERT_EQ(rs->Fields().size(), 7u);  // the second "a" is dropped
    EXPECT_EQ(rs->Text("a"), "1");
    EXPECT_EQ(rs->Fields()[rs->FieldIndex("n")].Type, adNumeric);
    // Each NULL becomes its type's empty value: 0, 0.0, `NullDate()` or the empty string. A
    // numeric column keeps the `adNumeric` type, and a timestamp is shown as day/month/year with
    // the time.
    EXPECT_EQ(*rs->Value("i"), FieldValue(int64_t{0}));
    EXPECT_EQ(*rs->Value("n"), FieldValue(0.0));
    EXPECT_EQ(*rs->Value("d"), FieldValue(ado.NullDate()));
    EXPECT_EQ(*rs->Value("v"), FieldValue(std::string()));
    EXPECT_EQ(*rs->Value("m"), FieldValue(12.5));
    EXPECT_EQ(rs->Text("t"), "31/12/2023 10:20:30");
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

TEST_F(PostgreSqlTest, WrongPasswordIsReportedWithoutShowingIt) {
    // A stored value without markers is used as clear text.
    WriteConfig("WrongPassword99");  // clear text, used unchanged
    EXPECT_FALSE(FindMunicipality("H501"));
    // The failed connection raises exactly one message, 95193. Its text masks the password and
    // contains neither the wrong password nor the real one.
    ASSERT_EQ(boxes_->Numbers(), std::vector<int32_t>{95193});
    const std::string text = boxes_->boxes()[0].text;
    EXPECT_NE(text.find("PWD=****"), std::string::npos) << text;
    EXPECT_EQ(text.find("WrongPassword99"), std::string::npos) << text;
    EXPECT_EQ(text.find(pg_.password), std::string::npos) << text;
}

}  // namespace
}  // namespace ctb
