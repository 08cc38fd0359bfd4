/*
 * Tests for the timing log and the debug-message switch. The timing log writes only when the
 * activation file C:\ORVA-STD\attivalog.TXT exists, and it holds nested sections in memory until
 * the outermost one ends. TimingLine formats one CSV row. The debug switch is read from the
 * options file each time SetDebugOptionsContext is called.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "env/logging.h"
#include "env/user_access.h"
#include "platform/files.h"
#include "tests/support/test_home.h"

namespace ctb {
namespace {

class LoggingTest : public test::HomeTest {};

TEST_F(LoggingTest, WithoutActivationFileNothingIsCreated) {
    // Key number 1 appears as "Log001" in the file name the next test searches for, followed by
    // the user name and a wildcard part.
    OpenTimingLog("C:", "BIL0", 1, "MARIO");
    BeginTimedSection(false, false);
    EndTimedSection("x", false, false);
    EXPECT_FALSE(std::filesystem::exists(drive_c_ + "/ORVA-STD/LOG"));
}

TEST_F(LoggingTest, NestedSectionsWriteWhenTheOutermostEnds) {
    ASSERT_EQ(platform::CreateFolders("C:\\ORVA-STD"), 0);
    ASSERT_EQ(platform::WriteWholeFile("C:\\ORVA-STD\\attivalog.TXT", ""), 0);
    OpenTimingLog("C:", "BIL0", 1, "MARIO");
    BeginTimedSection(false, false);
    BeginTimedSection(false, false);
    // The trailing spaces of the label are trimmed: the row below reads "inner" with no padding.
    EndTimedSection("inner   ", false, false);
    const auto files = platform::FindFiles("C:\\ORVA-STD\\LOG\\BIL0\\Log001 MARIO *.csv");
    ASSERT_EQ(files.size(), 0u);  // nothing on disk while a section is open
    EndTimedSection("outer", false, false);
    const auto written = platform::FindFiles("C:\\ORVA-STD\\LOG\\BIL0\\Log001 MARIO *.csv");
    ASSERT_EQ(written.size(), 1u);
    std::string text;
    ASSERT_EQ(platform::ReadWholeFile("C:\\ORVA-STD\\LOG\\BIL0\\" + written[0], &text), 0);
    // The inner section, at depth 2, starts the file with its label in the third column. The outer
    // section, at depth 1, follows after a CRLF with its label in the second column.
    EXPECT_EQ(text.rfind("BIL0;;inner;;;;0:0:0:", 0), 0u) << text;
    EXPECT_NE(text.find("\r\nBIL0;outer;;;;;0:0:0:"), std::string::npos) << text;
}

TEST(TimingLine, ColumnsAndElapsedTime) {
    // 3723004 ms = 3600000 + 120000 + 3000 + 4, so the time reads 1:2:3:4. The trailing space of
    // the label is dropped, and the last argument 5 becomes ".05" after the timestamp.
    EXPECT_EQ(TimingLine("BIL0", "Caricamento ", 1, 3723004, "MARIO", "2026-12-13 10:00:00", 5),
              "BIL0;Caricamento;;;;;1:2:3:4;MARIO;2026-12-13 10:00:00.05");
    // Level 5 puts the label in the last of five label columns, and 99 is appended as ".99".
    EXPECT_EQ(TimingLine("BIL0", "x", 5, 0, "U", "t", 99), "BIL0;;;;;x;0:0:0:0;U;t.99");
}

TEST_F(LoggingTest, DebugSwitchFromOptionsFile) {
    // The drive decides where C:\STUDIO\Options.ini is looked for.
    CurrentUserInfo().ProgramDrive = "C:";
    ASSERT_EQ(platform::CreateFolders("C:\\STUDIO"), 0);
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"0", false}, {"1", true}, {"si", true}, {"", false}};
    for (const auto& c : cases) {
        ASSERT_EQ(
            platform::WriteWholeFile("C:\\STUDIO\\Options.ini",
                                     std::string("[OPTIONS]\r\nAbilitaMessaggiDebug=") + c.value),
            0);
        // The context is set again after each write so that the new value of AbilitaMessaggiDebug
        // is taken up; both "1" and "si" turn it on.
        SetDebugOptionsContext("QUIPORT", "STUDIO");
        EXPECT_EQ(DebugMessagesEnabled(), c.on) << c.value;
    }
    ASSERT_EQ(platform::CreateFolders("C:\\WINDOWS"), 0);
    ASSERT_EQ(platform::WriteWholeFile("C:\\WINDOWS\\nvscapture.ini", "[Ambiente]\r\nprogramma=x"),
              0);
    // With C:\WINDOWS\nvscapture.ini present, debug messages are on even though the last options
    // value written was empty.
    SetDebugOptionsContext("QUIPORT", "STUDIO");
    EXPECT_TRUE(DebugMessagesEnabled());
}

}  // namespace
}  // namespace ctb
