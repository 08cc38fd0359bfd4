// The table copy at version update, in process and as a user starts the program.
#include "env/table_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "env/archive_paths.h"
#include "env/user_access.h"
#include "tests/support/test_home.h"

namespace ctb {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which lets
// the tests compare contents even for files that should not exist.
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class TableCopyTest : public test::HomeTest {
  protected:
    // MakeInstallation must run before the paths are built, since they point into the installation
    // it creates under drive_c_.
    void SetUp() override {
        HomeTest::SetUp();
        MakeInstallation();
        bil_ = drive_c_ + "/STUDIO/BIL";
        log_ = bil_ + "/ARCHIVI/LOG/COPYTAB.LOG";
        arcver_ = bil_ + "/ARCHIVI/ArcVer.Ini";
    }
    // A user must be started before CheckTableCopy, so user 1 is opened by number for program key
    // 50 with no login.
    void OpenUser() {
        SetArchivePaths(MakeArchivePaths("STUDIO"));
        CurrentUserInfo().ProgramDrive = "C:";
        CurrentUserInfo().Number = 1;
        ASSERT_TRUE(StartUserAccessByNumber(50, 0, false));
    }
    void Write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    void NewBuild(int build) {
        Write(bil_ + "/LASTVER.INI", "[APPLICATION]\r\nVERSION=1.0." + std::to_string(build) +
                                         ".0\r\nBUILD=" + std::to_string(build) + "\r\n");
    }
    // Element names are not checked: R/F here and Release/File in the command-line test are both
    // read.
    void SetupXml(const std::string& releases) {
        Write(bil_ + "/SETUP/Setup.Xml", "<Files><Releases>" + releases + "</Releases></Files>");
    }
    std::string bil_, log_, arcver_;
};

TEST_F(TableCopyTest, NothingToDoWithoutSetupOrNewBuild) {
    OpenUser();
    // A missing Setup.Xml is not an error.
    EXPECT_TRUE(CheckTableCopy("C:"));  // no Setup.Xml
    SetupXml("<R VALUE=\"1\"><F VALUE=\"A.TAB\"/></R>");
    Write(bil_ + "/SETUP/A.TAB", "a");
    // Without NewBuild the installed build equals the archive build, so no release is applied and
    // no log is written.
    EXPECT_TRUE(CheckTableCopy("C:"));  // same build as the archives
    EXPECT_FALSE(fs::exists(log_));
    EXPECT_FALSE(fs::exists(bil_ + "/ARCHIVI/A.TAB"));
    EXPECT_TRUE(boxes_->boxes().empty());
}

TEST_F(TableCopyTest, CopiesReleasesInOrderAndRaisesTheArchiveBuild) {
    OpenUser();
    NewBuild(7);
    Write(bil_ + "/SETUP/TAB/A.TAB", "new a");
    Write(bil_ + "/SETUP/B.TAB", "new b");
    Write(bil_ + "/ARCHIVI/B.TAB", "old b");
    Write(drive_c_ + "/STUDIO/NERVADB_SETUP/N.TAB", "shared");
    // The NERVADB folder is created here because files flagged NERVADB="Y" are copied from
    // NERVADB_SETUP into it.
    fs::create_directories(drive_c_ + "/STUDIO/NERVADB");  // the shared-tables archives
    SetupXml(
        "<R value=\"1.0.1\"><F VALUE=\"TAB\\A.TAB\" READONLY=\"y\"/><F VALUE=\"B.TAB\"/></R>"
        "<R><F VALUE=\"B.TAB\" OVERWRITE=\"Y\"/></R>"
        "<R VALUE=\"1.0.7\"><F VALUE=\"TAB\\A.TAB\" OVERWRITE=\"Y\"/><F VALUE=\"\"/>"
        "<F VALUE=\"N.TAB\" NERVADB=\"Y\"/></R>");
    // The release without a version is skipped even though it has OVERWRITE, the empty file name
    // does not fail the copy, and 1.0.7 replaces A.TAB.
    ASSERT_TRUE(CheckTableCopy("C:"));
    EXPECT_EQ(Slurp(bil_ + "/ARCHIVI/TAB/A.TAB"), "new a");
    EXPECT_EQ(Slurp(bil_ + "/ARCHIVI/B.TAB"),
              "old b");  // no OVERWRITE; the release without VALUE is skipped
    EXPECT_EQ(Slurp(drive_c_ + "/STUDIO/NERVADB/N.TAB"), "shared");
    const std::string log = Slurp(log_);
    EXPECT_EQ(log.find("--- "), 0u);
    EXPECT_NE(log.find(" - Inizio Aggiornamento versione: 1.0.1 -----------------------------\r\n"
                       "OK: copia del file TAB\\A.TAB avvenuta correttamente\r\n--- "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" - Fine   Aggiornamento versione: 1.0.7 -----------------------------\r\n"),
              std::string::npos);
    // A file kept because it already exists and has no OVERWRITE writes no OK line.
    EXPECT_EQ(log.find("B.TAB avvenuta"), std::string::npos);
    // Copied twice: the second copy replaced the read-only first one.
    EXPECT_NE(log.rfind("OK: copia del file TAB\\A.TAB"),
              log.find("OK: copia del file TAB\\A.TAB"));
    // Success raises the archive build and version to those of LASTVER.INI.
    EXPECT_NE(Slurp(arcver_).find("BUILD=7"), std::string::npos);
    EXPECT_NE(Slurp(arcver_).find("VERSION=1.0.7.0"), std::string::npos);
    EXPECT_TRUE(boxes_->boxes().empty());
}

TEST_F(TableCopyTest, AMissingFileFailsAndKeepsTheArchiveBuild) {
    OpenUser();
    NewBuild(3);
    const std::string before = Slurp(arcver_);
    Write(bil_ + "/SETUP/A.TAB", "a");
    SetupXml("<R VALUE=\"2\"><F VALUE=\"A.TAB\"/><F VALUE=\"MANCA.TAB\"/></R>");
    // One missing file fails the whole run.
    EXPECT_FALSE(CheckTableCopy("C:"));
    // Files copied before the failure are not removed.
    EXPECT_TRUE(fs::exists(bil_ + "/ARCHIVI/A.TAB"));
    EXPECT_NE(
        Slurp(log_).find("* Errore: il file MANCA.TAB non \xE8 presente nella cartella setup\r\n"),
        std::string::npos);
    // After a failure ArcVer.Ini is byte-for-byte unchanged, so the same releases are tried again
    // at the next start.
    EXPECT_EQ(Slurp(arcver_), before);
    ASSERT_EQ(boxes_->boxes().size(), 1u);
    EXPECT_EQ(boxes_->boxes()[0].text.rfind("Copia dei files delle tabelle non avvenuta.", 0), 0u);
    // A setup file that is not XML.
    SetupXml("<Files");
    // A Setup.Xml that cannot be parsed fails with its own box.
    EXPECT_FALSE(CheckTableCopy("C:"));
    EXPECT_EQ(boxes_->boxes().back().text, "Errore nella lettura del file Setup.Xml");
}

TEST_F(TableCopyTest, AVersionFileThatCannotBeWrittenDoesNotFailTheCopy) {
    OpenUser();
    NewBuild(5);
    Write(bil_ + "/SETUP/A.TAB", "a");
    SetupXml("<R VALUE=\"1\"><F VALUE=\"A.TAB\"/></R>");
    fs::remove(arcver_);
    // A folder in place of ArcVer.Ini makes the version write fail.
    fs::create_directories(arcver_);  // a folder where the version file should be
    // The version write failure shows a box but leaves the result true.
    EXPECT_TRUE(CheckTableCopy("C:"));
    EXPECT_EQ(Slurp(bil_ + "/ARCHIVI/A.TAB"), "a");
    ASSERT_FALSE(boxes_->boxes().empty());  // the write failure is reported (90045)
    for (const auto& box : boxes_->boxes())
        EXPECT_EQ(box.text.find("Copia dei files delle tabelle non avvenuta"), std::string::npos);
}

// As a new user would: init, then two unattended starts of user 1.
TEST_F(TableCopyTest, FromTheCommandLine) {
    std::string out, err;
    // init creates the installation under --home, mapping drive C to drive_c_; --force is passed
    // as well.
    ASSERT_EQ(test::RunProgram("ctb2bil-admin",
                               {"init", "--home", home_, "--root", "STUDIO", "--drive",
                                "C=" + drive_c_, "--force"},
                               home_, &out, &err),
              0)
        << err;
    // The folder named by the third argument of the command line below.
    fs::create_directories(drive_c_ + "/EXPORT");
    NewBuild(2);
    Write(bil_ + "/SETUP/NUOVA.TAB", "tabella");
    SetupXml("<Release VALUE=\"1.0.2\"><File VALUE=\"NUOVA.TAB\" OVERWRITE=\"Y\"/></Release>");
    const std::vector<std::string> line = {"C", "C", "C:\\EXPORT\\", "01012023-31122023", "0", "0",
                                           "1", "0"};
    EXPECT_EQ(test::RunProgram("ctb2bil", line, home_, &out, &err), 0) << err;
    EXPECT_EQ(Slurp(bil_ + "/ARCHIVI/NUOVA.TAB"), "tabella");
    EXPECT_NE(Slurp(log_).find("OK: copia del file NUOVA.TAB avvenuta correttamente\r\n"),
              std::string::npos);
    EXPECT_NE(Slurp(arcver_).find("BUILD=2"), std::string::npos);
    const std::string log = Slurp(log_);
    // ArcVer.Ini now holds BUILD=2, the same as LASTVER.INI, so the second start copies nothing
    // and leaves the log as it was.
    EXPECT_EQ(test::RunProgram("ctb2bil", line, home_, &out, &err), 0) << err;
    EXPECT_EQ(Slurp(log_), log);  // nothing copied the second time
}

}  // namespace
}  // namespace ctb
