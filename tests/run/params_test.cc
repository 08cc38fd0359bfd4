/*
 * Checks how the launcher's line is split into RunParameters, the date helpers, and the progress
 * window's state across load, cancel and unload. The command-line cases show the rules field by
 * field: drives, folder, period, kind, user, no-lock and the online switch. The progress cases
 * call the window functions in the order a run does and read the shared window state after each
 * call.
 */
#include <gtest/gtest.h>

#include "env/globals.h"
#include "run/params.h"
#include "run/progress.h"
#include "run/state.h"
#include "tests/support/test_home.h"

namespace ctb {
namespace {

TEST(CommandLine, FieldsOfTheLauncherLine) {
    // Each drive letter gains a colon, the import path splits into drive "C:" and folder "\EXP\",
    // the period splits at the dash, and a sixth field of exactly "0" gives kind B.
    const RunParameters p = ParseCommandLine("C C C:\\EXP\\ 01012023-31122023 0 0 0 0");
    EXPECT_EQ(p.DefinitionDrive, "C:");
    EXPECT_EQ(p.InstallDrive, "C:");
    EXPECT_EQ(p.ImportDrive, "C:");
    EXPECT_EQ(p.ImportFolder, "\\EXP\\");
    EXPECT_EQ(p.PeriodStart, "01012023");
    EXPECT_EQ(p.PeriodEnd, "31122023");
    EXPECT_EQ(p.PeriodKind, "B");
    EXPECT_EQ(p.UserNumber, 0);
    EXPECT_FALSE(p.Unattended);
    EXPECT_FALSE(p.NoLockMode);
}

// Only "0" in field six gives kind B ("1", "00" and "B" give S); a folder without a closing
// backslash gets one, and "D:EXPORT" with no backslash after the colon gives "\". Field eight "1"
// sets no-lock only with a nonzero user, a non-numeric user like "x7" counts as 0, and only the
// upper-case "-ONLINE" switch sets no-lock.
TEST(CommandLine, KindFolderUserAndNoLockRules) {
    const struct {
        const char* line;
        const char* kind;
        const char* folder;
        int user;
        bool no_lock;
    } cases[] = {
        {"C C C:\\EXP 01012023-31122023 0 1 0 0", "S", "\\EXP\\", 0, false},
        {"C C D:EXPORT 01012023-31122023 0 00 0 0", "S", "\\", 0, false},
        {"C C D:\\EXPORT 01012023-31122023 0 B 5 1", "S", "\\EXPORT\\", 5, true},
        {"C C D:\\E 01012023-31122023 0 0 5 0", "B", "\\E\\", 5, false},
        {"C C D:\\E 01012023-31122023 0 0 0 1", "B", "\\E\\", 0, false},
        {"C C D:\\E 01012023-31122023 0 0 x7 1", "B", "\\E\\", 0, false},
        {"C C D:\\E 01012023-31122023 0 0 0 0 -ONLINE", "B", "\\E\\", 0, true},
        {"C C D:\\E 01012023-31122023 0 0 3 0 -online", "B", "\\E\\", 3, false},
    };
    for (const auto& c : cases) {
        const RunParameters p = ParseCommandLine(c.line);
        EXPECT_EQ(p.PeriodKind, c.kind) << c.line;
        EXPECT_EQ(p.ImportFolder, c.folder) << c.line;
        EXPECT_EQ(p.UserNumber, c.user) << c.line;
        EXPECT_EQ(p.NoLockMode, c.no_lock) << c.line;
    }
}

// Removing the switch keeps the blanks around it, so a leading "-ONLINE" leaves a leading blank
// and an empty first field.
TEST(CommandLine, OnlineIsRemovedWithItsBlanksKept) {
    std::string line = "-ONLINE C C";
    EXPECT_TRUE(RemoveOnlineSwitch(&line));
    EXPECT_EQ(line, " C C");  // at the start it leaves field 1 empty
    // The double blank makes field three empty and moves every later field right by one: the
    // import path lands in the period field, and the empty drive field gives an import drive of
    // ":" alone.
    const RunParameters p = ParseCommandLine("C C  C:\\E 01012023-31122023 0 0 0");
    EXPECT_EQ(p.Fields[2], "");  // two blanks: field 3 empty, the rest moves right
    EXPECT_EQ(p.PeriodText, "C:\\E");
    EXPECT_EQ(p.ImportDrive, ":");
}

TEST(Dates, KeysAndValidity) {
    // DateKey turns DDMMYYYY into YYYYMMDD and gives an empty string for a short input;
    // IsValidDate accepts 29 February only in a leap year and refuses a non-digit or seven
    // characters.
    EXPECT_EQ(DateKey("31122023"), "20231231");
    EXPECT_EQ(DateKey("3112"), "");
    EXPECT_TRUE(IsValidDate("29022024"));
    EXPECT_FALSE(IsValidDate("29022023"));
    EXPECT_FALSE(IsValidDate("2902202a"));
    EXPECT_FALSE(IsValidDate("2902202"));
}

// With the second argument false the window stays hidden, and the animation is the folder joined
// to "Loading.avi" with a backslash.
TEST(ProgressWindow, ATransferShowsNothingAndCancelStopsDisplay) {
    ResetRunState();
    LoadFormElabora("Trasf.", false, "C:\\STUDIO\\BIL");
    EXPECT_FALSE(AnnullaFormElabora());
    EXPECT_EQ(ProgressWindow().animation, "C:\\STUDIO\\BIL\\Loading.avi");
    EXPECT_FALSE(ProgressWindow().visible);
    // After unloading, the cancel state reads true and a later display call leaves the window
    // hidden.
    UnloadFormElabora();
    EXPECT_TRUE(AnnullaFormElabora());
    DisplayFormElabora("after cancel");
    EXPECT_FALSE(ProgressWindow().visible);

    LoadFormElabora("x", true, "");
    EXPECT_EQ(ProgressWindow().animation, "Loading.avi");
    // The 44-character text ends in "-cut"; only its first 40 characters, the digits, are kept as
    // the label.
    DisplayFormElabora("0123456789012345678901234567890123456789-cut");
    EXPECT_EQ(ProgressWindow().label.size(), 40u);
}

class ProgressCancel : public test::HomeTest {};

// With no messages loaded, clicking cancel gets reply 0 and the run goes on; once message 95101
// has its buttons set and the scripted reply is 6, the same click cancels the run.
TEST_F(ProgressCancel, YesTo95101CancelsTheRun) {
    ResetRunState();
    LoadFormElabora("x", true, "");
    ClickAnnulla();  // no message file: reply 0, not Yes
    EXPECT_FALSE(AnnullaFormElabora());
    EnvGlobals().messages["95101"].Buttons(36);
    boxes_->Script({6});
    ClickAnnulla();
    EXPECT_TRUE(AnnullaFormElabora());
}

}  // namespace
}  // namespace ctb
