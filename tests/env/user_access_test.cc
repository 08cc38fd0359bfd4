// Opening and closing user access on a real installation.
#include "env/user_access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "env/globals.h"
#include "env/locks.h"
#include "env/sysutil.h"
#include "platform/presenter.h"
#include "tests/env/child.h"
#include "tests/support/test_home.h"

namespace ctb {
namespace {

namespace fs = std::filesystem;

// Key 14 takes a year: index 1 gives IMP2024 and 3 gives IMP2023. An unknown key gives an empty
// code.
TEST(ProgramCodeTest, KeysAndYears) {
    const struct {
        int key, year;
        const char* code;
    } cases[] = {{50, 0, "BIL"},        {14, 1, "IMP2024"}, {14, 3, "IMP2023"},
                 {26, 0, "ANAGRAFICA"}, {52, 0, "CCI"},     {99, 0, ""}};
    for (const auto& c : cases) EXPECT_EQ(ProgramCodeFromKey(c.key, c.year), c.code) << c.key;
}

class UserAccessTest : public test::HomeTest {
  protected:
    // The drive is set before each test because the user-management calls read it from
    // CurrentUserInfo.
    void SetUp() override {
        HomeTest::SetUp();
        MakeInstallation();
        CurrentUserInfo().ProgramDrive = "C:";
    }
    // Initialises user management on C:\STUDIO, then starts program key 50 for the given name with
    // two empty strings.
    bool StartInteractive(const std::string& name = "QUIPORT") {
        if (!InitUserManagement("C:\\STUDIO")) return false;
        return StartUserAccess(50, 0, name, "", "");
    }
};

TEST_F(UserAccessTest, DataFolderComesFromTheDriveFiles) {
    // With only the installation's drive files, the data folder is C:\STUDIO\.
    EXPECT_EQ(UserManagementDataFolder(), "C:\\STUDIO\\");
    std::ofstream(Native("C:\\STUDIO\\DrvUte.ini")) << "[Drive]\r\nDbUtenti=\\\\SRV\\C\r\n";
    // DbUtenti in DrvUte.ini replaces the drive with the UNC share.
    EXPECT_EQ(UserManagementDataFolder(), "\\\\SRV\\C\\STUDIO\\");
    fs::remove(Native("C:\\STUDIO\\drvArc.ini"));
    // Without drvArc.ini a critical box names the file, and the program ends.
    EXPECT_THROW(UserManagementDataFolder(), ProgramExit);
    ASSERT_EQ(boxes_->boxes().size(), 1u);
    EXPECT_EQ(boxes_->boxes()[0].style & 0xF0, platform::kMbCritical);
    EXPECT_EQ(boxes_->boxes()[0].text.rfind("File C:\\STUDIO\\drvArc.ini non trovato.\r\n", 0), 0u);
}

TEST_F(UserAccessTest, InteractiveStartMakesATemporaryUserAndRegistersTheProgram) {
    ASSERT_TRUE(StartInteractive()) << (boxes_->boxes().empty() ? "" : boxes_->boxes()[0].text);
    const CurrentUserInfoRec& info = CurrentUserInfo();
    // The first temporary user gets number 901 and the name Temp#01.
    EXPECT_EQ(info.Number, 901);
    EXPECT_EQ(info.Name, "Temp#01");
    EXPECT_EQ(info.DatiDrive, "C:");
    EXPECT_TRUE(UserAccess().program_started);
    EXPECT_EQ(GetProgramObject(50, 0).CompletePath, "\\STUDIO\\BIL");
    // With the year text "2023", key 14 gives IMP2023, while ProgramCodeFromKey(14, 1) gives
    // IMP2024.
    EXPECT_EQ(GetProgramObject(14, 1, "2023").Code(), "IMP2023");
    EXPECT_FALSE(GetProgramAttribute(52, 0, "FileLav"));
    // A second process of the program may start too, with its own temporary user.
    test::Child second([] {
        ResetEnvState();
        CurrentUserInfo().ProgramDrive = "C:";
        const bool ok =
            InitUserManagement("C:\\STUDIO") && StartUserAccess(50, 0, "Temp#05", "", "");
        // The child gets 902 although it asked for the name Temp#05, so the number follows the
        // users already present.
        return ok && CurrentUserInfo().Number == 902 ? 'y' : 'n';
    });
    EXPECT_EQ(second.Result(), 'y');
    second.Kill();
    EndUserAccess(false);
    EXPECT_FALSE(UserAccess().program_started);
    // Ending access removes the temporary user 901.
    EXPECT_FALSE(UserAccess().component->GetUserByNumber(901));
    EXPECT_TRUE(boxes_->boxes().empty());
}

TEST_F(UserAccessTest, StartByNumberNeedsNoLoginAndRegistersNothing) {
    CurrentUserInfo().Number = 1;
    ASSERT_TRUE(StartUserAccessByNumber(50, 0, false));
    EXPECT_EQ(CurrentUserInfo().Name, "UTENTE1");
    EXPECT_FALSE(UserAccess().program_started);
    // A start by number does not set program_started, so ending access shows no box.
    EndUserAccess(false);  // nothing registered: nothing to end, no box
    EXPECT_TRUE(boxes_->boxes().empty());
    // An unknown number is refused with user number 0.
    CurrentUserInfo().Number = 42;
    EXPECT_FALSE(StartUserAccessByNumber(50, 0, false));
    // A refused number also clears the user number to 0.
    EXPECT_EQ(CurrentUserInfo().Number, 0);
}

TEST_F(UserAccessTest, AnotherUsersExclusiveLockRefusesTheStartWith95052) {
    test::Child holder([] {
        ResetEnvState();
        CurrentUserInfo().ProgramDrive = "C:";
        CurrentUserInfo().Number = 1;
        // The child keeps running while it holds the exclusive lock, until Kill.
        return StartUserAccessByNumber(50, 0, false) && LockProgramExclusive(-1, 0) ? 'y' : 'n';
    });
    ASSERT_EQ(holder.Result(), 'y');
    EXPECT_FALSE(StartInteractive());
    ASSERT_FALSE(boxes_->boxes().empty());
    const platform::Box& box = boxes_->boxes().back();
    // The refusal names the lock holder, the user started by number 1.
    EXPECT_EQ(box.number, 95052);
    EXPECT_EQ(box.text, "E' in corso un'operazione esclusiva sugli archivi dall'utente: UTENTE1");
    // This process is now registered nowhere, and the holder's lock refuses ours with 90012.
    EXPECT_FALSE(LockProgramExclusive(-1, 0));
    EXPECT_EQ(boxes_->boxes().back().number, 90012);
    holder.Kill();
    // Once the holding process is killed its lock is released, and the lock succeeds.
    EXPECT_TRUE(LockProgramExclusive(-1, 0));
}

TEST_F(UserAccessTest, FixedTextsAndTheirIcons) {
    ShowUserManagementMessage(95255, "Il record X", "ROSSI");
    // 95255 is shown with a warning icon.
    EXPECT_EQ(platform::FormatBox(boxes_->boxes().back()).rfind("[95255] warning ", 0), 0u);
    EXPECT_THROW(ShowUserManagementMessage(95158, "RidezovaZiruve.Initialize", "motivo"),
                 ProgramExit);
    // 95158 puts the two arguments into its text, shows a critical box and ends the program.
    EXPECT_EQ(boxes_->boxes().back().text, "Errore chiamata RidezovaZiruve.Initialize\r\n(motivo)");
    EXPECT_EQ(boxes_->boxes().back().style & 0xF0, platform::kMbCritical);
}

}  // namespace
}  // namespace ctb
