/*
 * Tests for the environment utilities: command-line splitting, Gregorian date checks, and INI
 * parsing from text and from files. Also covered are file and folder helpers with wildcards, a
 * handle-based binary reader, work-file and period paths, and the extended buffer size read from
 * the registry. The last tests cover the ordered one-time shutdown and component creation with
 * Base64 decoding. Tests built on HomeTest run against a temporary home whose drive C: is a real
 * folder, and they see any shown boxes through boxes_.
 */
#include <gtest/gtest.h>

#include "env/archive_paths.h"
#include "env/messages.h"
#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/env.h"
#include "platform/files.h"
#include "tests/support/test_home.h"

namespace ctb {
namespace {

// The fields vector always comes back with max entries, while the returned count can differ. A
// double space yields an empty middle field, and words beyond max are dropped. "-embedding"
// returns 0 with blank fields, and an empty line counts as one field.
TEST(SplitCommandLine, FieldsBlanksAndLimits) {
    const struct {
        const char* line;
        int max;
        int count;
        std::vector<std::string> fields;
    } cases[] = {
        {"uno  due", 3, 3, {"uno", "", "due"}},
        {"a b c d", 2, 2, {"a", "b"}},
        {" a", 2, 2, {"", "a"}},
        {"-embedding", 2, 0, {"", ""}},
        {"", 2, 1, {"", ""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> fields;
        EXPECT_EQ(SplitCommandLine(fields, c.max, c.line), c.count) << c.line;
        EXPECT_EQ(fields, c.fields) << c.line;
    }
}

TEST(DateIsInvalid, GregorianRules) {
    const struct {
        int d, m, y;
        bool invalid;
    } cases[] = {{29, 2, 1900, true}, {29, 2, 2000, false}, {29, 2, 2024, false},
                 {29, 2, 2023, true}, {31, 4, 2023, true},  {31, 12, 2023, false},
                 {1, 1, 1799, true},  {0, 1, 2023, true},   {1, 13, 2023, true}};
    // Century years are leap only when divisible by 400 (1900 no, 2000 yes); years before 1800,
    // day 0 and month 13 are invalid.
    for (const auto& c : cases)
        EXPECT_EQ(DateIsInvalid(c.d, c.m, c.y), c.invalid) << c.d << "/" << c.m << "/" << c.y;
}

TEST(ReadIniValueFromText, SectionsKeysAndSpaces) {
    const std::string text =
        "[Other]\r\nKey=no\r\n [APPLICATION] \r\nnoeq\r\n V ER SION = 1.2 \r\nBuild=7";
    std::string v;
    // Section and key match without regard to case. Spaces around the brackets and inside the key
    // (" V ER SION ") are ignored, and the value is trimmed. A line without "=" is skipped.
    ASSERT_TRUE(ReadIniValueFromText(text, "application", "VERSION", &v));
    EXPECT_EQ(v, "1.2");
    ASSERT_TRUE(ReadIniValueFromText(text, "APPLICATION", "build", &v));
    EXPECT_EQ(v, "7");
    // Key exists only in [Other], so a lookup under [APPLICATION] fails.
    EXPECT_FALSE(ReadIniValueFromText(text, "APPLICATION", "Key", &v));
}

class SysutilTest : public test::HomeTest {};

TEST_F(SysutilTest, IniReadWriteAndFailedWriteShows90045) {
    ASSERT_TRUE(WriteIniValue("S", "k", "C:\\x.ini", "value"));
    EXPECT_EQ(ReadIniValue("s", "K", "C:\\x.ini"), "value");
    // The optional length cuts the value: "value" at 3 gives "val".
    EXPECT_EQ(ReadIniValue("s", "K", "C:\\x.ini", 3), "val");
    EXPECT_EQ(ReadIniValue("s", "K", "C:\\none.ini"), "");
    // Drive Q: does not exist, so the write fails.
    EXPECT_FALSE(WriteIniValue("S", "k", "Q:\\x.ini", "v"));
    EXPECT_EQ(boxes_->Numbers().back(), -1);  // no message file loaded: the fallback box
}

TEST_F(SysutilTest, FileHelpers) {
    ASSERT_EQ(platform::CreateFolders("C:\\D\\SUB"), 0);
    ASSERT_EQ(platform::WriteWholeFile("C:\\D\\data.TXT", "12345"), 0);
    // The name matches without regard to case, and a wildcard returns the length of the matching
    // file; no match gives -1.
    EXPECT_EQ(FileLength("C:\\D\\DATA.TXT"), 5);
    EXPECT_EQ(FileLength("C:\\D\\*.txt"), 5);
    EXPECT_EQ(FileLength("C:\\D\\*.csv"), -1);
    EXPECT_TRUE(FolderExists("C:\\D\\"));
    EXPECT_FALSE(FolderExists(""));
    // A trailing backslash is accepted, while an empty path or a file is not a folder.
    EXPECT_FALSE(FolderExists("C:\\D\\data.TXT"));
    EXPECT_TRUE(DriveAvailable("C:"));
    EXPECT_FALSE(DriveAvailable("Q:"));
    EXPECT_EQ(CurrentDriveCode(), 'C');
    // The folder itself comes first, followed by the bare names of its subfolders.
    EXPECT_EQ(ListSubfolders("C:\\D"), (std::vector<std::string>{"C:\\D", "SUB"}));
    EXPECT_EQ(CopyFileReporting("C:\\D\\data.TXT", "C:\\D\\copy.txt"), 0);
    EXPECT_NE(CopyFileReporting("C:\\D\\none", "C:\\D\\copy2.txt"), 0);
    EXPECT_NE(LastFileError(), 0);

    // Handles are positive; 0 means the open failed, as the missing file shows below.
    const int f = OpenForBinaryRead("C:\\D\\copy.txt");
    ASSERT_GT(f, 0);
    std::string out;
    // The offset is 0-based: 3 bytes from offset 1 of "12345" are "234".
    ASSERT_TRUE(ReadBinary(f, 1, 3, &out));
    EXPECT_EQ(out, "234");
    CloseBinary(f);
    // A closed handle can no longer be read.
    EXPECT_FALSE(ReadBinary(f, 0, 1, &out));
    EXPECT_EQ(OpenForBinaryRead("C:\\D\\none"), 0);
}

TEST_F(SysutilTest, WorkFilePathAndRegistrySettings) {
    SetArchivePaths(MakeArchivePaths("STUDIO"));
    CurrentUserInfo().ProgramDrive = "C:";
    CurrentUserInfo().Number = 7;
    // User number 7 is padded to "007", and the dot is added before "LST". With true, the number
    // is left out and ".tmp" is used as given.
    EXPECT_EQ(WorkFilePath(kWorkLog, "IMPCEE", "LST", false),
              "C:\\STUDIO\\BIL\\ARCHIVI\\LOG\\IMPCEE007.LST");
    EXPECT_EQ(WorkFilePath(kWorkTmp, "X", ".tmp", true), "C:\\STUDIO\\BIL\\ARCHIVI\\TMP\\X.tmp");
    // An empty period gives the default folder B-01012023-31122023 under ARCHIVI.
    EXPECT_EQ(PeriodFolder("C:", ""), "C:\\STUDIO\\BIL\\ARCHIVI\\B-01012023-31122023");

    // 16384 is used when the registry holds no value.
    EXPECT_EQ(ExtendedBufferSize(), 16384);
    const char* key =
        "SOFTWARE\\Btrieve Technologies\\Microkernel Workstation Engine\\Version  6.15\\Settings";
    ASSERT_TRUE(WriteRegistryValue(platform::RegRoot::LocalMachine, key, "Extended Buffer Size",
                                   int32_t{60000}));
    EXPECT_EQ(ExtendedBufferSize(), 60000);
    ASSERT_TRUE(WriteRegistryValue(platform::RegRoot::LocalMachine, key, "Extended Buffer Size",
                                   int32_t{-1}));
    // A negative stored value falls back to 16384.
    EXPECT_EQ(ExtendedBufferSize(), 16384);
    EXPECT_EQ(ReadRegistryValue(platform::RegRoot::LocalMachine, "SOFTWARE\\none", "x", "dflt"),
              "dflt");
}

TEST_F(SysutilTest, ShutdownRunsStepsInOrderOnceAndIgnoresTheirErrors) {
    std::string order;
    // Steps run by their order constant, not by registration order: users, then sets, then record
    // manager gives "USF".
    RegisterClosingStep(kCloseRecordManager, "files", [&] { order += "F"; });
    RegisterClosingStep(kCloseUserAccess, "users", [&] {
        order += "U";
        throw std::runtime_error("ignored");
    });
    RegisterClosingStep(kCloseRecordSets, "sets", [&] {
        order += "S";
        ShutdownProgram();  // already under way: returns
    });
    // The exception from the users step is swallowed, and the nested call inside the sets step
    // returns at once. The outer call ends with ProgramExit.
    EXPECT_THROW(ShutdownProgram(), ProgramExit);
    EXPECT_EQ(order, "USF");
    // A second shutdown does nothing and throws nothing.
    EXPECT_NO_THROW(ShutdownProgram());
}

TEST_F(SysutilTest, ComponentsAndBase64) {
    auto made = CreateNetComponent<int>("Prog.Id", [] { return std::make_unique<int>(3); });
    ASSERT_TRUE(made);
    auto failed = CreateNetComponent<int>(
        "Prog.Id", []() -> std::unique_ptr<int> { throw std::runtime_error("no library"); });
    // A throwing factory yields an empty result and a box with the program id, 429 and the
    // exception text.
    EXPECT_FALSE(failed);
    EXPECT_EQ(boxes_->boxes().back().text, "Errore in creazione Prog.Id\r\n429 no library");
    EXPECT_EQ(PictureFromBase64("aGVsbG8="), "hello");
    // Missing padding is accepted; an invalid character yields no value.
    EXPECT_EQ(PictureFromBase64("aGVsbG8"), "hello");
    EXPECT_FALSE(PictureFromBase64("a$==").has_value());
}

}  // namespace
}  // namespace ctb
