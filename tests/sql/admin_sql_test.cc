// ctb2bil-admin lookup and server-config, run as a new user would run them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>

#include "platform/files.h"
#include "sql/server_config.h"
#include "tests/sql/sql_fixture.h"

namespace ctb {
namespace {

// Each test starts from a home that the base fixture prepares and `Install` then fills. The
// lookups and the `ServerConfig()` reads below rely on that installation being present.
class AdminSqlTest : public test::SqlHomeTest {
  protected:
    void SetUp() override {
        SqlHomeTest::SetUp();
        Install();
    }

    // Runs the installed program with each argument passed separately, in the test home. The tests
    // read the result as an exit status: 0 when a row is found or a setting is written, 1 when a
    // code is not found, and 2 or more for a refusal or a missing installation or database.
    int Admin(const std::vector<std::string>& args, std::string* out, std::string* err) {
        return test::RunProgram("ctb2bil-admin", args, home_, out, err);
    }

    // Runs ctb2bil-admin with `input` on its standard input; returns the exit status.
    int AdminWithInput(const std::string& args, const std::string& input, std::string* out) {
        // Both standard output and standard error go to this file, so `out` holds the two mixed.
        // The home and the binary path are single-quoted, but `args` is pasted into the shell text
        // as given, so the shell splits it into words.
        const std::string out_file = tmp_->path() + "/admin.out";
        const std::string command = "CTB2BIL_HOME='" + home_ + "' '" +
                                    test::BinaryPath("ctb2bil-admin") + "' " + args + " >'" +
                                    out_file + "' 2>&1";
        // Opened for writing, the pipe feeds the child's standard input. A null pipe means the
        // shell could not be started; -1 keeps that apart from any exit status.
        FILE* pipe = ::popen(command.c_str(), "w");
        if (pipe == nullptr) return -1;
        std::fputs(input.c_str(), pipe);
        // `pclose` waits for the child to end, so the output file is complete before it is read.
        const int status = ::pclose(pipe);
        platform::ReadWholeFile(out_file, out);
        // Only a normal exit gives its status; a child ended by a signal gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Returns the configuration file's text so a test can compare it before and after a command,
    // or parse it with `ParseServerSettings`.
    std::string ServerConfig() {
        std::string text;
        platform::ReadWholeFile("C:\\STUDIO\\ServerConfig.ini", &text);
        return text;
    }
};

// A found code prints its row tab-separated on standard output and exits 0.
TEST_F(AdminSqlTest, LookupPrintsTheRowOrSaysNoneWasFound) {
    std::string out, err;
    EXPECT_EQ(Admin({"lookup", "comune", "H501"}, &out, &err), 0) << err;
    EXPECT_EQ(out, "H501\tRoma\t00118\tRM\n");
    EXPECT_EQ(Admin({"lookup", "comune", "D704"}, &out, &err), 0) << err;
    EXPECT_EQ(out, "D704\tForl\xC3\xAC\t47121\tFC\n");  // UTF-8 on the terminal
    EXPECT_EQ(Admin({"lookup", "nazione", "100"}, &out, &err), 0) << err;
    EXPECT_EQ(out, "100\tItalia\n");
    EXPECT_EQ(Admin({"lookup", "attivita", "692011"}, &out, &err), 0) << err;
    EXPECT_EQ(out, "692011\tServizi forniti da dottori commercialisti\n");

    // An unknown code exits 1 with nothing on standard output and a message naming the table and
    // the code. An unknown table name exits with more than 1.
    EXPECT_EQ(Admin({"lookup", "nazione", "999"}, &out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("no nazione with code '999'"), std::string::npos) << err;
    EXPECT_GT(Admin({"lookup", "regione", "1"}, &out, &err), 1);
    EXPECT_NE(err.find("regione not in"), std::string::npos) << err;
}

// Codes holding quotes, comment marks and statement separators must be looked up as plain values.
// They find nothing (exit 1) and raise no database message, which would start with "[95". The
// later H501 lookup shows the table still answers.
TEST_F(AdminSqlTest, LookupCodeCarryingSqlFindsNothingAndDoesNoHarm) {
    std::string out, err;
    for (const char* code : {"H501' OR '1'='1", "x'; DROP TABLE T160Comuni; --"}) {
        EXPECT_EQ(Admin({"lookup", "comune", code}, &out, &err), 1) << code;
        EXPECT_EQ(out, "") << code;
        EXPECT_EQ(err.find("[95"), std::string::npos) << err;  // no database error either
    }
    EXPECT_EQ(Admin({"lookup", "comune", "H501"}, &out, &err), 0) << err;
    EXPECT_EQ(out, "H501\tRoma\t00118\tRM\n");
}

// Exit 2 keeps "cannot look" apart from "not found" (exit 1), both for a drive with no
// installation and for a missing database file.
TEST_F(AdminSqlTest, LookupWithoutInstallationOrDatabase) {
    std::string out, err;
    EXPECT_EQ(Admin({"lookup", "comune", "H501", "--drive", "Q"}, &out, &err), 2);
    EXPECT_NE(err.find("no installation on drive Q:"), std::string::npos) << err;

    // A database that cannot be asked is not a code it lacks: exit 2 with the reason.
    ASSERT_EQ(platform::RemoveFile("C:\\STUDIO\\NVBD2004TAB.sqlite"), 0);
    EXPECT_EQ(Admin({"lookup", "comune", "H501"}, &out, &err), 2);
    EXPECT_NE(err.find("[95193]"), std::string::npos) << err;
    EXPECT_NE(err.find("could not be read"), std::string::npos) << err;
    EXPECT_EQ(err.find("no comune with code"), std::string::npos) << err;
}

// The password is read from standard input rather than from the arguments. The file must not hold
// it in clear text, yet must parse back to it, with the other settings untouched.
TEST_F(AdminSqlTest, PasswordIsStoredEncodedAndNeverShown) {
    std::string out;
    ASSERT_EQ(AdminWithInput("server-config password", "Segreto;42\n", &out), 0) << out;
    const std::string text = ServerConfig();
    EXPECT_EQ(text.find("Segreto"), std::string::npos) << text;
    EXPECT_EQ(ParseServerSettings(text).SqlPwd, "Segreto;42");
    EXPECT_EQ(ParseServerSettings(text).TipoSql, kSqlite);  // other settings kept

    // Seventeen characters exceed the 15 allowed: exit 2, and the stored password stays as before.
    ASSERT_EQ(AdminWithInput("server-config password", "0123456789abcdefg\n", &out), 2);
    EXPECT_NE(out.find("longer than 15"), std::string::npos) << out;
    EXPECT_EQ(ParseServerSettings(ServerConfig()).SqlPwd, "Segreto;42");

    std::string err;
    ASSERT_EQ(Admin({"server-config", "set", "TipoSql", "POSTGRESQL"}, &out, &err), 0) << err;
    ASSERT_EQ(Admin({"server-config", "set", "MachineName", "db.studio"}, &out, &err), 0) << err;
    // `set` refuses `SqlPwd` with exit 2, so the password can only be written through the
    // `password` command.
    EXPECT_EQ(Admin({"server-config", "set", "SqlPwd", "clear"}, &out, &err), 2);
    // `show` reports the password only as "(set)" and masks it as `****` inside the connection
    // text.
    ASSERT_EQ(Admin({"server-config", "show"}, &out, &err), 0) << err;
    EXPECT_NE(out.find("POSTGRESQL"), std::string::npos) << out;
    EXPECT_NE(out.find("SqlPwd         (set)"), std::string::npos) << out;
    EXPECT_NE(out.find("PWD=****"), std::string::npos) << out;
    EXPECT_EQ(out.find("Segreto"), std::string::npos) << out;
}

// Each password holds characters that take part in connection-string syntax (`;`, `=`, braces,
// spaces), and the check runs for every back end. Checking `pwd.substr(1)` requires the mask to
// cover the whole value. For `"x;et}PW=x"`, a mask ending at the first `;` would leave
// `";et}PW=x"` visible, and this find would catch it.
TEST_F(AdminSqlTest, SecretsAreMaskedWholeInEveryFormAndTheFirmCodeToo) {
    std::string out, err;
    // With `--codice-studio`, the firm code is taken from standard input the same way, and `show`
    // must only say "(set)" for it.
    ASSERT_EQ(AdminWithInput("server-config password --codice-studio", "S7UD10\n", &out), 0) << out;
    ASSERT_EQ(Admin({"server-config", "set", "MachineName", "db.studio"}, &out, &err), 0) << err;
    for (const char* tipo : {"SQLSERVER", "POSTGRESQL", "MYSQL", "SQLITE"}) {
        ASSERT_EQ(Admin({"server-config", "set", "TipoSql", tipo}, &out, &err), 0) << err;
        for (const std::string pwd : {"x;et}PW=x", "p;Password=q", "}{;z", "a b;c", "{q}}"}) {
            ASSERT_EQ(AdminWithInput("server-config password", pwd + "\n", &out), 0) << out;
            ASSERT_EQ(Admin({"server-config", "show"}, &out, &err), 0) << err;
            EXPECT_EQ(out.find(pwd.substr(1)), std::string::npos) << tipo << " " << out;
            EXPECT_EQ(out.find("S7UD10"), std::string::npos) << tipo << " " << out;
            EXPECT_NE(out.find("CodiceStudio   (set)"), std::string::npos) << out;
        }
    }
}

// Each value carries one control character. The table gives the key, the value and the name the
// error message must use.
TEST_F(AdminSqlTest, SetRefusesControlCharactersInValues) {
    const std::string before = ServerConfig();
    const struct {
        const char* key;
        const char* value;
        const char* named;
    } cases[] = {
        {"SqlUser", "sa\r\nSqlPwd=chiaro", "CR"},
        {"Name", "X]\n[Y", "LF"},
        {"MachineName", "db\tstudio", "TAB"},
        {"CodiceStudio", "12\x1b[2J", "ESC"},
        {"SqlUser", "sa\x7f", "DEL"},
    };
    std::string out, err;
    for (const auto& c : cases) {
        // Each value is refused with exit 2 and a message naming its character. The comparison
        // after the loop shows that no refused value reached the file.
        EXPECT_EQ(Admin({"server-config", "set", c.key, c.value}, &out, &err), 2) << c.key;
        EXPECT_NE(err.find(std::string("control character (") + c.named + ")"), std::string::npos)
            << err;
    }
    EXPECT_EQ(ServerConfig(), before);
    // Printable text, accents included, is written as given.
    ASSERT_EQ(Admin({"server-config", "set", "SqlUser", "contabilit\xC3\xA0 1"}, &out, &err), 0)
        << err;
    // The UTF-8 bytes C3 A0 given on the command line read back as the single byte E0, so the
    // value is stored in a single-byte encoding.
    EXPECT_EQ(ParseServerSettings(ServerConfig()).SqlUser, "contabilit\xE0 1");
}

}  // namespace
}  // namespace ctb
