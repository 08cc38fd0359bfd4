// ctb2bil as a launcher starts it: a real installation, a folder of section files, a real
// process, and the listing it leaves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "storage/engine.h"
#include "storage/state.h"
#include "tests/support/archive_fixture.h"

namespace ctb {
namespace {

namespace fs = std::filesystem;

// Runs the real ctb2bil as a separate process; the test side does not connect in set-up, so the
// child holds the archives alone while it runs.
class ProgramTest : public test::ArchiveTest {
  protected:
    ProgramTest() { connect_in_setup_ = false; }  // the program under test owns the archives
    // TMPDIR points into the test home so a printed PDF can be found and checked, and the display
    // variables are cleared for the child.
    void SetUp() override {
        ArchiveTest::SetUp();
        tmpdir_ = tmp_->path() + "/tmp";
        fs::create_directories(tmpdir_);
        ::setenv("TMPDIR", tmpdir_.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        ArchiveTest::TearDown();
    }
    // Eight launcher fields, with the print flag as field five and "1" as field seven, which the
    // startup cases show makes the run unattended; the child's standard error is kept in err_ and
    // its exit status returned.
    int Run(const std::string& print) {
        return test::RunProgram(
            "ctb2bil", {"C", "C", "C:\\EXPORT\\", "01012023-31122023", print, "0", "1", "0"}, home_,
            nullptr, &err_);
    }
    std::string err_;
    std::string tmpdir_;
};

// The two new companies get numbers 0001 and 0002 in file order, and the unknown tax code in the
// situation gives one not-found line.
TEST_F(ProgramTest, UnattendedRunWritesTheListingOfTheNewCompanies) {
    WriteSection("ANABIL",
                 {test::SectionRecord(801).Company("RSSMRA80A01H501U").Set(20, "ALFA SRL"),
                  test::SectionRecord(801).Company("01234567890", "2").Set(20, "BETA SPA")});
    WriteSection("SIT-CONT", {test::SectionRecord(802).Company("NOTFOUND").Set(87, "100")});
    ASSERT_EQ(Run("0"), 0) << err_;
    const std::string listing = ReadFile("C:\\STUDIO\\BIL\\ARCHIVI\\LOG\\IMPCEE001.LST");
    // The first line is the 52-character date header; with its CR LF the table begins at byte 54,
    // so the size must exceed 54 for the comparison below.
    ASSERT_GT(listing.size(), 54u);
    EXPECT_EQ(listing.rfind(" PASSAGGIO DATI ESEGUITO IL  ", 0), 0u);
    EXPECT_EQ(listing.find("\r\n"), 52u);
    const std::string mark = "|Anagrafica     |X|" + std::string(58, ' ') + "|\r\n";
    EXPECT_EQ(
        listing.substr(54),
        "+----------------------------------------------------------------------------+\r\n"
        "|             ELENCO ANOMALIE IMPORT IN BILANCIO DA CONTABILITA'             |\r\n"
        "|* = PASSAGGIO DATI ESEGUITO                                                 |\r\n"
        "|Tipo Import    |*|Mancato recupero                                          |\r\n"
        "+---------------+-+----------------------------------------------------------+\r\n"
        "|Sit. contabile | |CF: NOTFOUND          anagrafica non trovata              |\r\n"
        "|Azienda:     0001-ALFA SRL                                 RSSMRA80A01H501U |\r\n" +
            mark +
            "|Azienda:     0002-BETA SPA                                 01234567890     2|\r\n" +
            mark);
    // With field five "0" no PDF folder is made in the temporary folder.
    EXPECT_FALSE(fs::exists(tmpdir_ + "/Corvalis"));

    // Field 5 "1": the listing is also printed to a PDF in the temporary folder.
    ASSERT_EQ(Run("1"), 0) << err_;
    // Exactly one PDF is found after the second run, named with the CVTMP LOG prefix, and its path
    // appears on the child's standard error.
    std::vector<fs::path> pdfs;
    for (const auto& e : fs::directory_iterator(tmpdir_ + "/Corvalis/Fiscale"))
        pdfs.push_back(e.path());
    ASSERT_EQ(pdfs.size(), 1u);
    EXPECT_EQ(pdfs[0].filename().string().rfind("CVTMP LOG ", 0), 0u);
    EXPECT_NE(err_.find(pdfs[0].string()), std::string::npos) << err_;
}

// Replacing the LOG folder with a plain file makes the run end with status 2 and an error naming
// the folder; the file is left in place.
TEST_F(ProgramTest, ListingThatCannotBeCreatedEndsWithStatusTwoAndNothingWritten) {
    // The start-up makes a missing LOG folder; a file in its place cannot be made one.
    WriteSection("ANABIL", {test::SectionRecord(801).Company("RSSMRA80A01H501U")});
    const std::string log = Native("C:\\STUDIO\\BIL\\ARCHIVI\\LOG");
    fs::remove_all(log);
    std::ofstream(log) << "not a folder";
    EXPECT_EQ(Run("0"), 2);
    EXPECT_NE(err_.find("C:\\STUDIO\\BIL\\ARCHIVI\\LOG non esiste"), std::string::npos) << err_;
    EXPECT_TRUE(fs::is_regular_file(log));
    // Nothing reached the registry.
    Connect();
    StorageGlobals().g_Ilin = 1;
    std::string position, key;
    EXPECT_NE(BtrGetFirst(&position, 1, &key), 0);
}

}  // namespace
}  // namespace ctb
