// ClsAccessoAdo and the look-ups on the embedded default: an installation's SQLite shared
// tables database reached through the SQLite ODBC driver.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/text.h"
#include "sql/access.h"
#include "sql/lookups.h"
#include "sql/state.h"
#include "tests/sql/sql_fixture.h"

namespace ctb {
namespace {

class AccessTest : public test::SqlHomeTest {
  protected:
    // The base fixture's SetUp runs first and Install then lays down the installation, so every
    // test starts with the embedded default database file in place and no message boxes recorded.
    void SetUp() override {
        SqlHomeTest::SetUp();
        Install();
    }

    std::optional<Recordset> Query(const std::string& sql, const std::vector<SqlParam>& params = {},
                                   std::string_view catalog = "NVBD2004TAB") {
        ClsAccessoAdo ado;
        ado.SetApplication(37, 0);
        return ado.EseguiQuery(sql, true, catalog, params);
    }
};

// With the installed configuration the back end is SQLite and there is no single database. Each
// catalog maps to its own file under C:\STUDIO.
TEST_F(AccessTest, InstallationConfiguresTheEmbeddedDefault) {
    ClsAccessoAdo ado;
    ado.SetApplication(37, 0);
    EXPECT_EQ(ado.TipoSql(), kSqlite);
    EXPECT_FALSE(ado.DbUnico());
    EXPECT_EQ(ado.PrepareTable("NVBD2004TAB", "T160Comuni"), "T160Comuni");
    EXPECT_TRUE(platform::IsFile("C:\\STUDIO\\NVBD2004TAB.sqlite"));
    // The three counts are scalar subqueries, so the query returns a single row holding all three
    // values.
    const auto rs = ado.EseguiQuery(
        "SELECT (SELECT COUNT(*) FROM T160Comuni) AS C, (SELECT COUNT(*) FROM T149Nazioni) AS N, "
        "(SELECT COUNT(*) FROM T125CodiciAttivita2008) AS A",
        true);
    ASSERT_TRUE(rs) << BoxTexts();
    // The municipality count is checked exactly. The nation and activity counts only have lower
    // bounds.
    EXPECT_EQ(rs->Text("C"), "7904");
    EXPECT_GE(std::stoi(rs->Text("N")), 60);
    EXPECT_GE(std::stoi(rs->Text("A")), 100);
    // The connection stays open after the query so the next query can use it. A success shows no
    // box.
    EXPECT_TRUE(ado.ConnectionAlreadyOpen());  // kept for the next query
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

TEST_F(AccessTest, LookupsFindRowsAndMatchCodesAsFixedWidthText) {
    const Municipality roma = LookupMunicipality("H501");
    EXPECT_EQ(roma.Comune, "Roma");
    EXPECT_EQ(roma.Cap, "00118");
    EXPECT_EQ(roma.Provincia, "RM");
    // The code is matched as fixed-width text, so a code with a trailing blank still finds the
    // same row.
    EXPECT_EQ(LookupMunicipality("H501 ").Comune, "Roma");  // the trailing blank of the query
    // The expected text is converted from UTF-8 to CP1252, because look-ups return text in that
    // code page.
    EXPECT_EQ(LookupMunicipality("D704").Comune, platform::Utf8ToCp1252("Forlì"));  // code page
    EXPECT_EQ(LookupNationDescription("100"), "Italia");
    EXPECT_EQ(LookupNationDescription("246"),
              platform::Utf8ToCp1252("Stato della Città del Vaticano"));
    EXPECT_EQ(LookupActivityDescription("692011"), "Servizi forniti da dottori commercialisti");

    const Municipality none = LookupMunicipality("Z999");
    EXPECT_TRUE(none.Comune.empty() && none.Cap.empty() && none.Provincia.empty());
    EXPECT_EQ(LookupNationDescription("999"), "");
    EXPECT_EQ(LookupActivityDescription("      "), "");
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

TEST_F(AccessTest, CodesCarryingSqlFindNothingAndChangeNothing) {
    // Each code contains quotes, comment markers or a second statement. Each one must match no
    // row, and the table must keep all 7904 rows afterwards.
    const char* const attacks[] = {
        "H501' OR '1'='1",
        "' OR 1=1 --",
        "x'; DROP TABLE T160Comuni; --",
        "H501\" OR \"1\"=\"1",
    };
    for (const char* code : attacks) {
        EXPECT_FALSE(FindMunicipality(code)) << code;
        EXPECT_FALSE(FindNationDescription(code)) << code;
        EXPECT_FALSE(FindActivityDescription(code)) << code;
    }
    // An unchanged count shows that none of the codes above was run as SQL.
    const auto rs = Query("SELECT COUNT(*) AS N FROM T160Comuni");
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->Text("N"), "7904");
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

// Runs `sql` on its own connection to a database file (made when missing).
void ExecuteOn(const std::string& native_file, const std::string& sql) {
    // Uses its own connection, so the statement is committed outside the connection the look-ups
    // keep. Because this helper returns void, a failing ASSERT ends only the helper, not the
    // calling test.
    OdbcConnection db;
    OdbcError e;
    ASSERT_TRUE(db.Open(SqliteConnectionString(native_file, true), &e)) << e.description;
    ASSERT_TRUE(db.Execute(sql, {}, &e)) << e.description;
}

TEST_F(AccessTest, QueriesToOneTargetShareAConnectionAndSeeOthersCommits) {
    const std::string tables = Native("C:\\STUDIO\\NVBD2004TAB.sqlite");
    // Later checks count new connections relative to this value, so connections opened by earlier
    // steps do not matter.
    const uint64_t opened = SqlGlobals().connections_opened;
    EXPECT_EQ(LookupNationDescription("100"), "Italia");
    EXPECT_EQ(LookupMunicipality("H501").Comune, "Roma");  // another access object, same target
    // Two look-ups made through different access objects on the same file open just one
    // connection. For example, opened + 1, not opened + 2.
    EXPECT_EQ(SqlGlobals().connections_opened, opened + 1);

    // Committed by another connection between two queries: the kept one holds no read
    // transaction and sees it.
    ExecuteOn(tables,
              "UPDATE T149Nazioni SET T149_Descrizione = 'Repubblica' "
              "WHERE PK_CodiceNaz = '100'");
    EXPECT_EQ(LookupNationDescription("100"), "Repubblica");
    EXPECT_EQ(SqlGlobals().connections_opened, opened + 1);

    // A failed query leaves the connection usable.
    EXPECT_FALSE(Query("SELECT * FROM NoSuchTable"));
    EXPECT_EQ(boxes_->Numbers(), std::vector<int32_t>{95197});
    EXPECT_EQ(LookupActivityDescription("692011"), "Servizi forniti da dottori commercialisti");
    EXPECT_EQ(SqlGlobals().connections_opened, opened + 1);

    // Another database is another target; closing forgets them all.
    ExecuteOn(Native("C:\\STUDIO") + "/ALTRO.sqlite", "CREATE TABLE T (V TEXT)");
    ASSERT_TRUE(Query("SELECT COUNT(*) AS N FROM T", {}, "ALTRO"));
    EXPECT_EQ(SqlGlobals().connections_opened, opened + 2);
    ClsAccessoAdo ado;
    ado.SetApplication(37, 0);
    ASSERT_TRUE(ado.EseguiQuery("SELECT 1 AS X", false, "NVBD2004TAB"));
    EXPECT_TRUE(ado.ConnectionAlreadyOpen());
    // CloseSqlConnections drops every kept connection, including the one this object reports as
    // open. The next look-up reopens the tables file (opened + 3), and it still reads the
    // committed 'Repubblica'.
    CloseSqlConnections();
    EXPECT_FALSE(ado.ConnectionAlreadyOpen());
    EXPECT_EQ(LookupNationDescription("100"), "Repubblica");
    EXPECT_EQ(SqlGlobals().connections_opened, opened + 3);
}

TEST_F(AccessTest, AReplacedOrRemovedDatabaseFileIsNeverReadThroughTheKeptConnection) {
    EXPECT_EQ(LookupNationDescription("100"), "Italia");
    // Another process puts a new version of the file in place (renamed over the old one).
    ASSERT_EQ(platform::CopyFileTo("C:\\STUDIO\\NVBD2004TAB.sqlite", "C:\\STUDIO\\NUOVO.sqlite"),
              0);
    ExecuteOn(Native("C:\\STUDIO\\NUOVO.sqlite"),
              "UPDATE T149Nazioni SET T149_Descrizione = 'Nuova' WHERE PK_CodiceNaz = '100'");
    ASSERT_EQ(platform::RenameFile("C:\\STUDIO\\NUOVO.sqlite", "C:\\STUDIO\\NVBD2004TAB.sqlite"),
              0);
    EXPECT_EQ(LookupNationDescription("100"), "Nuova");
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();

    // Removed: the usual connection failure, and no empty database made in its place.
    ASSERT_EQ(platform::RemoveFile("C:\\STUDIO\\NVBD2004TAB.sqlite"), 0);
    bool failed = false;
    EXPECT_FALSE(FindNationDescription("100", &failed));
    EXPECT_TRUE(failed);
    EXPECT_EQ(boxes_->Numbers(), std::vector<int32_t>{95193});
    EXPECT_FALSE(platform::IsFile("C:\\STUDIO\\NVBD2004TAB.sqlite"));
}

TEST_F(AccessTest, NullsFromTheDriverBecomeNeutralValues) {
    {
        // The block ends the scope of db before the query runs through the access layer's own
        // connection. Each SqlParam{} binds a NULL, so the single row is all NULLs.
        OdbcConnection db;
        OdbcError e;
        ASSERT_TRUE(
            db.Open(SqliteConnectionString(Native("C:\\STUDIO") + "/PROVA.sqlite", true), &e))
            << e.description;
        ASSERT_TRUE(
            db.Execute("CREATE TABLE T (I INTEGER, B BOOLEAN, Y BLOB, D TIMESTAMP, "
                       "V VARCHAR(10), L TEXT)",
                       {}, &e))
            << e.description;
        ASSERT_TRUE(db.Execute(
            "INSERT INTO T VALUES (?, ?, ?, ?, ?, ?)",
            {SqlParam{}, SqlParam{}, SqlParam{}, SqlParam{}, SqlParam{}, SqlParam{}}, &e))
            << e.description;
    }
    const auto rs = Query("SELECT * FROM T", {}, "PROVA");
    ASSERT_TRUE(rs) << BoxTexts();
    ASSERT_EQ(rs->RecordCount(), 1u);
    // Integers become 0, booleans become false, and VARCHAR becomes an empty string. BLOB and long
    // text stay NULL, and only the long text column produces a box.
    EXPECT_EQ(*rs->Value("I"), ColumnValue(int64_t{0}));
    EXPECT_EQ(*rs->Value("B"), ColumnValue(false));
    EXPECT_TRUE(IsNull(*rs->Value("Y")));
    // A NULL timestamp becomes the null date, which is shown as 30/12/1899 00:00:00.
    EXPECT_EQ(rs->Text("D"), "30/12/1899 00:00:00");
    EXPECT_EQ(*rs->Value("V"), ColumnValue(std::string()));
    EXPECT_TRUE(IsNull(*rs->Value("L")));  // long text: no neutral value, reported
    EXPECT_EQ(boxes_->Numbers(), std::vector<int32_t>{95129});
}

TEST_F(AccessTest, NullRulesByType) {
    // Builds a Recordset by hand with ten typed fields, so ReplaceDbNull can be tested without a
    // database.
    Recordset typed;
    for (const auto& [name, type] :
         std::vector<std::pair<const char*, int16_t>>{{"I", adInteger},
                                                      {"N", adNumeric},
                                                      {"B", adBoolean},
                                                      {"T", adTinyInt},
                                                      {"Y", adBinary},
                                                      {"D", adDBTimeStamp},
                                                      {"V", adVarChar},
                                                      {"W", adVarWChar},
                                                      {"L", adLongVarChar},
                                                      {"S", adSmallInt}})
        typed.AppendField(FieldDef{name, type});
    // Row 0 is all default-constructed values, which IsNull treats as NULL. Row 1 is fully filled
    // and must come through unchanged.
    typed.AppendRow(std::vector<ColumnValue>(typed.Fields().size()));
    typed.AppendRow({int64_t{7}, 1.5, true, int64_t{3}, Bytes{"b"}, DateTime{2023, 12, 31},
                     std::string("v"), std::string("w"), std::string("l"), int64_t{2}});
    ClsAccessoAdo ado;
    ado.SetApplication(37, 0);
    ado.ReplaceDbNull(typed);
    EXPECT_EQ(typed.At(0, 0), ColumnValue(int64_t{0}));
    EXPECT_EQ(typed.At(0, 1), ColumnValue(0.0));
    EXPECT_EQ(typed.At(0, 2), ColumnValue(false));
    EXPECT_EQ(typed.At(0, 3), ColumnValue(false));
    EXPECT_TRUE(IsNull(typed.At(0, 4)));
    EXPECT_EQ(typed.At(0, 5), ColumnValue(ado.NullDate()));
    EXPECT_EQ(ValueText(typed.At(0, 5)), "30/12/1899 00:00:00");
    EXPECT_EQ(typed.At(0, 6), ColumnValue(std::string()));
    EXPECT_EQ(typed.At(0, 7), ColumnValue(std::string()));
    // Long text and small integers have no neutral value. Each stays NULL and shows one box whose
    // text names the field and its type, as in "L (201)" and "S (2)".
    EXPECT_TRUE(IsNull(typed.At(0, 8)));
    EXPECT_TRUE(IsNull(typed.At(0, 9)));
    EXPECT_EQ(typed.At(1, 3), ColumnValue(int64_t{3}));  // not MySQL: tiny integers stay numbers
    EXPECT_EQ(boxes_->Numbers(), (std::vector<int32_t>{95129, 95129}));
    EXPECT_NE(BoxTexts().find("L (201)"), std::string::npos) << BoxTexts();
    EXPECT_NE(BoxTexts().find("S (2)"), std::string::npos) << BoxTexts();
}

TEST_F(AccessTest, TableColumnsReadWithTheirTypes) {
    // The code is bound to the ? placeholder as a parameter. The result keeps the column names and
    // the ADO type each column has in the table.
    const auto rs = Query("SELECT * FROM T160Comuni WHERE PK_CodiceCat = ?", {std::string("H501")});
    ASSERT_TRUE(rs);
    ASSERT_EQ(rs->Fields().size(), 4u);
    EXPECT_EQ(rs->Fields()[0].Name, "PK_CodiceCat");
    EXPECT_EQ(rs->Fields()[0].Type, adVarChar);
    EXPECT_EQ(rs->RecordCount(), 1u);
}

TEST_F(AccessTest, FailuresShowTheirMessageAndGiveNoResult) {
    {
        ClsAccessoAdo ado;  // no SetApplication
        EXPECT_FALSE(ado.EseguiQuery("SELECT 1", true));
        EXPECT_EQ(boxes_->Numbers(), std::vector<int32_t>{95201});
    }
    {
        // A failed statement shows box 95197, and its text contains "esecuzione query".
        EXPECT_FALSE(Query("SELECT * FROM NoSuchTable"));
        EXPECT_EQ(boxes_->Numbers().back(), 95197);
        EXPECT_NE(boxes_->boxes().back().text.find("esecuzione query"), std::string::npos);
    }
    {
        EXPECT_FALSE(Query("SELECT 1", {}, "NOSUCHDB"));  // no file: no new empty database
        EXPECT_EQ(boxes_->Numbers().back(), 95193);
        // The message names the file that was expected, and the check below confirms that no empty
        // database was created in its place.
        EXPECT_NE(boxes_->boxes().back().text.find("NOSUCHDB.sqlite"), std::string::npos);
        EXPECT_FALSE(platform::IsFile("C:\\STUDIO\\NOSUCHDB.sqlite"));
    }
}

TEST_F(AccessTest, MissingConfigurationOrServerName) {
    ASSERT_EQ(platform::RemoveFile("C:\\STUDIO\\ServerConfig.ini"), 0);
    ResetSqlState();
    EXPECT_FALSE(Query("SELECT 1"));
    // No file: SQL Server without a server name; the query is not even tried.
    EXPECT_EQ(boxes_->Numbers(), (std::vector<int32_t>{95199, 95202}));
    EXPECT_NE(BoxTexts().find("C:\\STUDIO\\ServerConfig.ini"), std::string::npos);

    // Name=0 under [Instance] points the reader at section [0], and the 95202 text names that
    // section.
    WriteServerConfig("[Instance]\r\nName=0\r\n[0]\r\nTipoSql=POSTGRESQL\r\n");
    EXPECT_FALSE(Query("SELECT 1"));
    EXPECT_EQ(boxes_->Numbers().back(), 95202);
    EXPECT_NE(boxes_->boxes().back().text.find("(sezione 0"), std::string::npos);
}

TEST_F(AccessTest, ConfigurationIsReadOncePerProcess) {
    ClsAccessoAdo first;
    first.SetApplication(37, 0);
    ASSERT_EQ(first.TipoSql(), kSqlite);
    // The file is rewritten directly, without resetting the SQL state, so the second object still
    // sees the configuration read first.
    ASSERT_EQ(platform::WriteWholeFile("C:\\STUDIO\\ServerConfig.ini",
                                       "[NERVASTUDIO]\r\nTipoSql=MYSQL\r\nMachineName=x\r\n"),
              0);
    ClsAccessoAdo second;
    second.SetApplication(37, 0);
    EXPECT_EQ(second.TipoSql(), kSqlite);
}

TEST_F(AccessTest, BackEndDecidesTableReferencesAndMySqlBooleans) {
    // An empty TipoSql selects SQL Server. Tables are qualified as [catalog]..table, the password
    // is masked in the display string, and the data source is machine\section.
    WriteServerConfig(
        "[NERVASTUDIO]\r\nTipoSql=\r\nMachineName=SRV\r\nSqlUser=sa\r\nSqlPwd=~@BAFBF~\r\n");
    ClsAccessoAdo sqlserver;
    sqlserver.SetApplication(37, 0);
    EXPECT_EQ(sqlserver.PrepareTable("NVBD2004TAB", "T160Comuni"), "[NVBD2004TAB]..T160Comuni");
    EXPECT_EQ(sqlserver.ConnectionStringForDisplay(),
              "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Password=****;"
              "Initial Catalog=NVBD2004TAB;Data Source=SRV\\NERVASTUDIO");

    // DbUnico=Y keeps table names bare even on SQL Server, because every table lives in one
    // database.
    WriteServerConfig("[NERVASTUDIO]\r\nTipoSql=SQLSERVER\r\nDbUnico=Y\r\nMachineName=SRV\r\n");
    ClsAccessoAdo unico;
    unico.SetApplication(37, 0);
    EXPECT_TRUE(unico.DbUnico());
    EXPECT_EQ(unico.PrepareTable("NVBD2004TAB", "T160Comuni"), "T160Comuni");

    // The MySQL back end is selected by the value MySql in this mixed case. Its display string
    // uses port 3306 and user sa, and masks the firm code in the database name.
    WriteServerConfig("[NERVASTUDIO]\r\nTipoSql=MySql\r\nMachineName=db\r\nCodiceStudio=7\r\n");
    ClsAccessoAdo mysql;
    mysql.SetApplication(37, 0);
    EXPECT_EQ(mysql.ConnectionStringForDisplay(),
              "DRIVER={MySQL ODBC 5.3 Unicode Driver};SERVER=db\\NERVASTUDIO;PORT=3306;"
              "DATABASE=CVSTUDIO-****;USER=sa;");  // the firm code is a secret too
    // Only on MySQL do tiny integers become booleans. 1 becomes true, 0 becomes false, and NULL
    // becomes false.
    Recordset rs;
    rs.AppendField(FieldDef{"F", adTinyInt});
    rs.AppendRow({int64_t{1}});
    rs.AppendRow({int64_t{0}});
    rs.AppendRow({ColumnValue{}});
    mysql.ReplaceDbNull(rs);
    EXPECT_EQ(rs.At(0, 0), ColumnValue(true));
    EXPECT_EQ(rs.At(1, 0), ColumnValue(false));
    EXPECT_EQ(rs.At(2, 0), ColumnValue(false));
}

TEST_F(AccessTest, SingleDatabaseOnSqliteOpensTheFirmDatabase) {
    // The tables file is removed after it is copied to the firm database name. The look-up can
    // only succeed if the single-database setting makes it open CVSTUDIO-0042.sqlite.
    ASSERT_EQ(
        platform::CopyFileTo("C:\\STUDIO\\NVBD2004TAB.sqlite", "C:\\STUDIO\\CVSTUDIO-0042.sqlite"),
        0);
    ASSERT_EQ(platform::RemoveFile("C:\\STUDIO\\NVBD2004TAB.sqlite"), 0);
    // CodiceStudio is stored encoded, and value() throws if the encoding yields nothing.
    WriteServerConfig("[NERVASTUDIO]\r\nTipoSql=SQLITE\r\nDbUnico=Y\r\nCodiceStudio=" +
                      EncodeStoredValue("0042").value() + "\r\n");
    EXPECT_EQ(LookupMunicipality("H501").Comune, "Roma");
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

}  // namespace
}  // namespace ctb
