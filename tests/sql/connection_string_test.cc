/*
 * Pins the exact connection text built for each back end, in two forms. `ConnectionString` gives
 * the firm's form, and `OdbcConnectionString` gives the form handed to a driver manager, which
 * braces values that would break the syntax. The tests also cover `SqliteConnectionString`, the
 * `ServerName` and `DefaultCatalog` helpers, and `MaskPassword`, which hides password values in
 * any of these texts.
 */
#include <gtest/gtest.h>

#include "sql/connection_string.h"
#include "sql/server_config.h"

namespace ctb {
namespace {

// Every case names the firm database from code "0042", so the MySQL and PostgreSQL texts expect
// `DATABASE=CVSTUDIO-0042`.
ConnectionInputs Inputs(int16_t tipo, std::string server, std::string user, std::string pwd) {
    ConnectionInputs in;
    in.TipoSql = tipo;
    in.Server = std::move(server);
    in.User = std::move(user);
    in.Password = std::move(pwd);
    in.FirmDatabase = FirmDatabaseName("0042");
    return in;
}

// SQL Server texts start with the OLE DB provider. `User ID` and `Password` appear only when a
// user is given, and integrated login replaces them with `SSPI`. `Initial Catalog` appears only
// when a catalogue is set. MySQL and PostgreSQL add the default port (3306 or 5432) unless the
// server text already names one, in any case; the server text is then kept as given, as with
// `db;port=3307`. An empty password leaves its key out.
TEST(ConnectionStringTest, FirmFormOfEveryBackEnd) {
    struct Case {
        const char* what;
        ConnectionInputs in;
        const char* expected;
    };
    ConnectionInputs sspi = Inputs(kSqlServer, "SRV\\NERVASTUDIO", "sa", "pw");
    sspi.IntegratedAuth = true;
    sspi.Catalog = DefaultCatalog(37);
    ConnectionInputs sql_auth = Inputs(kSqlServer, "SRV\\NERVASTUDIO", "sa", "se;cret");
    sql_auth.Catalog = DefaultCatalog(26);
    ConnectionInputs given = Inputs(kSqlServer, "SRV", "", "");
    given.Catalog = "ARCHIVIO";
    const Case cases[] = {
        {"SQL Server, SQL login, program 26", sql_auth,
         "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Password=se;cret;"
         "Initial Catalog=NVANAGRAARC;Data Source=SRV\\NERVASTUDIO"},
        {"SQL Server, Windows login, program 37", sspi,
         "Provider=SQLOLEDB.1;Persist Security Info=False;Integrated Security=SSPI;"
         "Initial Catalog=NVBD2004TAB;Data Source=SRV\\NERVASTUDIO"},
        {"SQL Server, no user, catalogue given", given,
         "Provider=SQLOLEDB.1;Persist Security Info=False;Initial Catalog=ARCHIVIO;"
         "Data Source=SRV"},
        {"SQL Server, no catalogue", Inputs(kSqlServer, "SRV", "u", ""),
         "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=u;Data Source=SRV"},
        {"MySQL, default port", Inputs(kMySql, "db.studio", "root", "pw"),
         "DRIVER={MySQL ODBC 5.3 Unicode Driver};SERVER=db.studio;PORT=3306;"
         "DATABASE=CVSTUDIO-0042;USER=root;PASSWORD=pw"},
        {"MySQL, port named in any case", Inputs(kMySql, "db;port=3307", "root", ""),
         "DRIVER={MySQL ODBC 5.3 Unicode Driver};SERVER=db;port=3307;"
         "DATABASE=CVSTUDIO-0042;USER=root;"},
        {"PostgreSQL, default port", Inputs(kPostgreSql, "db.studio", "sa", "pw"),
         "DRIVER={PostgreSQL Unicode};SERVER=db.studio;PORT=5432;DATABASE=CVSTUDIO-0042;"
         "UID=sa;PWD=pw"},
        {"PostgreSQL, port named, no user or password", Inputs(kPostgreSql, "db;PORT=6543", "", ""),
         "DRIVER={PostgreSQL Unicode};SERVER=db;PORT=6543;DATABASE=CVSTUDIO-0042;"},
    };
    for (const Case& c : cases) EXPECT_EQ(ConnectionString(c.in), c.expected) << c.what;
}

// In this form SQL Server goes through FreeTDS with `UID` and `PWD`, and `Trusted_Connection=Yes`
// replaces them for integrated login. The password is braced here, while the firm's form above
// writes `se;cret` bare.
TEST(ConnectionStringTest, DriverManagerForm) {
    ConnectionInputs tds = Inputs(kSqlServer, "SRV\\NERVASTUDIO", "sa", "se;cret");
    tds.Catalog = "NVBD2004TAB";
    EXPECT_EQ(OdbcConnectionString(tds),
              "DRIVER={FreeTDS};SERVER=SRV\\NERVASTUDIO;UID=sa;PWD={se;cret};"
              "DATABASE=NVBD2004TAB;");
    tds.IntegratedAuth = true;
    EXPECT_EQ(OdbcConnectionString(tds),
              "DRIVER={FreeTDS};SERVER=SRV\\NERVASTUDIO;Trusted_Connection=Yes;"
              "DATABASE=NVBD2004TAB;");
    // The same text as the firm's form unless a value would break the syntax.
    const ConnectionInputs pg = Inputs(kPostgreSql, "db;PORT=6543", "sa", "pw");
    EXPECT_EQ(OdbcConnectionString(pg), ConnectionString(pg));
    // A `}` in the value is doubled inside the braces: `a}b;c` becomes `{a}}b;c}`.
    EXPECT_EQ(OdbcConnectionString(Inputs(kPostgreSql, "db", "sa", "a}b;c")),
              "DRIVER={PostgreSQL Unicode};SERVER=db;PORT=5432;DATABASE=CVSTUDIO-0042;UID=sa;"
              "PWD={a}}b;c}");
    // With `false` as the second argument, the SQLite text carries `NoCreat=1` and a 5000 timeout
    // after the file path.
    EXPECT_EQ(SqliteConnectionString("/srv/c/STUDIO/NVBD2004TAB.sqlite", false),
              "DRIVER={SQLite3};Database=/srv/c/STUDIO/NVBD2004TAB.sqlite;NoCreat=1;Timeout=5000;");
}

// `ServerName` joins server and instance with a backslash; instance "0" means no instance name.
// `DefaultCatalog` maps programs 26, 37 and 30 to their catalogues, and any other number, such as
// 50, gives the empty text.
TEST(ConnectionStringTest, ServerAndCatalogueNames) {
    EXPECT_EQ(ServerName("SRV", "NERVASTUDIO"), "SRV\\NERVASTUDIO");
    EXPECT_EQ(ServerName("SRV", "0"), "SRV");
    EXPECT_EQ(DefaultCatalog(26), "NVANAGRAARC");
    EXPECT_EQ(DefaultCatalog(37), "NVBD2004TAB");
    EXPECT_EQ(DefaultCatalog(30), "NVIMMOBILIARC");
    EXPECT_EQ(DefaultCatalog(50), "");
}

// The password key is recognised in any case (`Password`, `PASSWORD`, `pwd`). A braced value is
// masked up to its closing brace, across `;` and doubled `}`. Text with no password key comes back
// unchanged.
TEST(ConnectionStringTest, PasswordsAreMasked) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Provider=SQLOLEDB.1;User ID=sa;Password=topsecret;Data Source=S",
         "Provider=SQLOLEDB.1;User ID=sa;Password=****;Data Source=S"},
        {"DRIVER={MySQL ODBC 5.3 Unicode Driver};SERVER=s;USER=u;PASSWORD=topsecret",
         "DRIVER={MySQL ODBC 5.3 Unicode Driver};SERVER=s;USER=u;PASSWORD=****"},
        {"DRIVER={PostgreSQL Unicode};UID=u;pwd={top;se}}cret};DATABASE=d",
         "DRIVER={PostgreSQL Unicode};UID=u;pwd=****;DATABASE=d"},
        {"DRIVER={SQLite3};Database=/x.sqlite;", "DRIVER={SQLite3};Database=/x.sqlite;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskPassword(c.in), c.out);
        // Beyond the exact text, no part of "secret" may survive anywhere in the masked result.
        EXPECT_EQ(MaskPassword(c.in).find("secret"), std::string::npos);
    }
}

}  // namespace
}  // namespace ctb
