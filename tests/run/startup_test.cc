// The program as a launcher or a user starts it: a real installation, a real process.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_home.h"

namespace ctb {
namespace {

// Each case starts the real program on a fresh installation; the EXPORT folder is created so that
// a line naming it passes the import-folder check.
class StartupTest : public test::HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        MakeInstallation();
        std::filesystem::create_directories(drive_c_ + "/EXPORT");
    }
    // Returns the exit status; the child's standard error, where the boxes are written, is kept in
    // err_.
    int Run(const std::vector<std::string>& args) {
        return test::RunProgram("ctb2bil", args, home_, nullptr, &err_);
    }
    std::string err_;
};

// Every bad line ends with status 1 and a box as the first thing on standard error. A reversed or
// one-day period gives 1009; a missing dash, a trailing character or 30 February gives 1010; an
// empty third field moves the rest and gives 95148; an install drive without an installation gives
// an unnumbered warning; an import drive without one gives 1005.
TEST_F(StartupTest, InteractiveChecksRefuseBadLines) {
    const struct {
        std::vector<std::string> args;
        const char* box;
    } cases[] = {
        {{"C", "C", "C:\\EXPORT\\", "31122023-01012023", "0", "0", "0", "0"}, "[1009] "},
        {{"C", "C", "C:\\EXPORT\\", "01012023-01012023", "0", "0", "0", "0"}, "[1009] "},
        {{"C", "C", "C:\\EXPORT\\", "0101202331122023", "0", "0", "0", "0"}, "[1010] "},
        {{"C", "C", "C:\\EXPORT\\", "01012023-31122023x", "0", "0", "0", "0"}, "[1010] "},
        {{"C", "C", "C:\\EXPORT\\", "01012023-30022023", "0", "0", "0", "0"}, "[1010] "},
        {{"C", "C", "", "C:\\EXPORT\\", "01012023-31122023", "0", "0", "0"}, "[95148] "},
        {{"C", "Q", "C:\\EXPORT\\", "01012023-31122023", "0", "0", "0", "0"},
         "[-] warning Nel drive Q:"},
        {{"C", "C", "Q:\\EXPORT\\", "01012023-31122023", "0", "0", "0", "0"}, "[1005] "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.args), 1) << c.box;
        // Because of the rfind at position 0, the expected box must open the error output, not
        // merely appear in it.
        EXPECT_EQ(err_.rfind(c.box, 0), 0u) << c.box << " got: " << err_;
    }
}

// On drive Q nothing is installed, so VET_BIL.TAB is missing and the run ends with status 2 and a
// critical box.
TEST_F(StartupTest, DefinitionsComeFromTheProgramDrive) {
    // The definitions are loaded before the checks: on a drive without them the program ends.
    EXPECT_EQ(Run({"Q", "C", "C:\\EXPORT\\", "01012023-31122023", "0", "0", "0", "0"}), 2);
    EXPECT_NE(err_.find("[-] critical File Q:\\STUDIO\\BIL\\VET_BIL.TAB non trovato"),
              std::string::npos)
        << err_;
    // Removing TAB_TCO.XML from drive C gives the same status, with that file named in the first
    // box written.
    std::filesystem::remove(drive_c_ + "/STUDIO/BIL/TAB_TCO.XML");
    EXPECT_EQ(Run({"C", "C", "C:\\EXPORT\\", "01012023-31122023", "0", "0", "0", "0"}), 2);
    EXPECT_EQ(err_.rfind("[-] critical File C:\\STUDIO\\BIL\\TAB_TCO.XML non trovato.", 0), 0u)
        << err_;
}

// A valid interactive line ends with 0 and no bracketed box at all on standard error.
TEST_F(StartupTest, ValidLineIsAcceptedAndUnattendedSkipsInteractiveChecks) {
    EXPECT_EQ(Run({"C", "C", "C:\\EXPORT\\", "01012023-31122023", "0", "0", "0", "0"}), 0) << err_;
    EXPECT_EQ(err_.find('['), std::string::npos) << err_;
    // Unattended: the reversed period is not checked, the missing archive folder is.
    EXPECT_EQ(Run({"C", "C", "C:\\EXPORT\\", "31122023-01012023", "0", "0", "1", "0"}), 0) << err_;
    std::filesystem::remove_all(drive_c_ + "/STUDIO/BIL/ARCHIVI");
    EXPECT_EQ(Run({"C", "C", "C:\\EXPORT\\", "01012023-31122023", "0", "0", "1", "0"}), 1);
    EXPECT_EQ(err_.rfind("[95149] ", 0), 0u) << err_;
}

// Without TABTRAK.XML the run stops with status 1 and box 90016, whose text names
// LoadCodCampiAlternativo.
TEST_F(StartupTest, AlternativeFieldCodesThatDoNotLoadStopTheRun) {
    std::filesystem::remove(drive_c_ + "/STUDIO/BIL/TABTRAK.XML");
    EXPECT_EQ(Run({"C", "C", "C:\\EXPORT\\", "01012023-31122023", "0", "0", "1", "0"}), 1);
    EXPECT_EQ(err_.rfind("[90016] ", 0), 0u) << err_;
    EXPECT_NE(err_.find("LoadCodCampiAlternativo"), std::string::npos) << err_;
}

// With neither the ELAB folder nor the message file, the unattended run still ends with 0. The
// missing messages give an unnumbered first box, and CTB2BIL.LOG is written into the LOG folder.
TEST_F(StartupTest, UnattendedBoxesReachTheTechniciansLog) {
    std::filesystem::remove_all(drive_c_ + "/STUDIO/BIL/ARCHIVI/ELAB");
    std::filesystem::create_directories(drive_c_ + "/STUDIO/BIL/ARCHIVI/LOG");
    std::filesystem::remove(drive_c_ + "/STUDIO/BIL/MESSAGGI.XML");
    EXPECT_EQ(Run({"C", "C", "C:\\EXPORT\\", "01012023-31122023", "0", "0", "1", "0"}), 0) << err_;
    EXPECT_EQ(err_.rfind("[-] plain File Messaggi non aperto", 0), 0u) << err_;
    EXPECT_TRUE(std::filesystem::exists(drive_c_ + "/STUDIO/BIL/ARCHIVI/LOG/CTB2BIL.LOG"));
}

// The set-up has already made an installation in this home, so init without --force fails with 1
// and names the switch. With --force it ends with 0 and lists MESSAGGI.XML on standard output.
TEST_F(StartupTest, AdminInitRefusesToOverwriteWithoutForce) {
    std::string out, err;
    const std::vector<std::string> args = {"init",   "--home",  home_,          "--root",
                                           "STUDIO", "--drive", "C=" + drive_c_};
    EXPECT_EQ(test::RunProgram("ctb2bil-admin", args, home_, &out, &err), 1);
    EXPECT_NE(err.find("--force"), std::string::npos) << err;
    auto forced = args;
    forced.push_back("--force");
    EXPECT_EQ(test::RunProgram("ctb2bil-admin", forced, home_, &out, &err), 0) << err;
    EXPECT_NE(out.find("MESSAGGI.XML"), std::string::npos);
}

}  // namespace
}  // namespace ctb
