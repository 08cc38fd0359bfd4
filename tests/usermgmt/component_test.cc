// The user-management component on a real installation's store.
#include "usermgmt/component.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sharing.h"
#include "tests/env/child.h"
#include "tests/support/test_home.h"
#include "usermgmt/admin.h"

namespace ctb::usermgmt {
namespace {

class ComponentTest : public test::HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        MakeInstallation();
        folder_ = UserManagementDataFolder();
        code_ = UserManagementAccessCode();
    }
    // A fresh component on the installation's store.
    std::unique_ptr<Interface> Open() {
        auto c = std::make_unique<Interface>();
        EXPECT_TRUE(c->Initialize(folder_, code_)) << c->LastError();
        return c;
    }
    std::string folder_, code_;
};

TEST_F(ComponentTest, InitializeNeedsTheInstallationsAccessCode) {
    EXPECT_EQ(code_.size(), 6u);
    Interface c;
    EXPECT_FALSE(c.Initialize(folder_, code_ == "000000" ? "000001" : "000000"));
    EXPECT_FALSE(c.LastError().empty());
    EXPECT_FALSE(c.Initialize("C:\\ALTROVE\\", code_));
    EXPECT_TRUE(c.Initialize(folder_, code_));
}

TEST_F(ComponentTest, LoginChecksPasswordHashes) {
    auto c = Open();
    // User 1 exists from init but has no password: it cannot log in.
    EXPECT_FALSE(c->Login("UTENTE1", ""));
    std::string error;
    ASSERT_TRUE(SetUserPassword(folder_, code_, "1", "segreta", &error)) << error;
    EXPECT_FALSE(c->Login("UTENTE1", "sbagliata"));
    EXPECT_FALSE(c->Login("NESSUNO", "segreta"));
    ASSERT_TRUE(c->Login("utente1", "segreta"));
    EXPECT_EQ(c->CurrentUser()->Number, 1);
    EXPECT_EQ(c->CurrentUser()->Password, "segreta");
    EXPECT_EQ(c->CurrentUser()->Programs.count("bil"), 1u);
    // Users opened by number carry no password.
    const auto by_number = c->GetUserByNumber(1);
    ASSERT_TRUE(by_number);
    EXPECT_EQ(by_number->name, "UTENTE1");
    EXPECT_TRUE(by_number->Password.empty());
    EXPECT_FALSE(c->GetUserByNumber(77));
}

TEST_F(ComponentTest, UsersProgramsAndSettings) {
    std::string error;
    ASSERT_TRUE(AddUser(folder_, code_, {7, "ROSSI", "Mario", {"BIL"}}, &error)) << error;
    EXPECT_FALSE(AddUser(folder_, code_, {8, "rossi", "", {}}, &error));  // name taken
    EXPECT_FALSE(AddUser(folder_, code_, {950, "ALTRO", "", {}}, &error));
    ASSERT_TRUE(SetProgramField(folder_, code_, "CCI", "attr:FileLav", "002", &error)) << error;
    auto c = Open();
    EXPECT_EQ(c->GetAlias(7), "Mario");
    const auto programs = c->GetUserPrograms(7);
    ASSERT_TRUE(programs);
    EXPECT_EQ(programs->size(), 1u);
    // A program the user does not hold still has its object.
    const Program cci = c->GetUnknownProgram("CCI");
    EXPECT_EQ(cci.Key, "CCI");
    EXPECT_EQ(cci.getAttribute("FILELAV").value_or(""), "002");
    EXPECT_FALSE(cci.getAttribute("Altro"));
    EXPECT_EQ(c->GetUnknownProgram("IMP2024").CompletePath, "\\STUDIO\\IMP2024");
    EXPECT_EQ(c->GetUnknownProgram("NONCE").Id, 0);
    EXPECT_EQ(c->GetUserBrightness("ROSSI"), 0);
    EXPECT_EQ(c->GetUserBrightness("NESSUNO"), -10000);
    EXPECT_FALSE(c->GetUserResizeGrid("ROSSI"));
    // A user not holding the program is refused without a fatal flag.
    bool fatal = true;
    EXPECT_TRUE(
        c->StartProgram(*c->GetUserByNumber(7), "BIL", platform::CurrentProcessId(), fatal));
    EXPECT_FALSE(
        c->StartProgram(*c->GetUserByNumber(7), "CCI", platform::CurrentProcessId(), fatal));
    EXPECT_FALSE(fatal);
    EXPECT_NE(c->LastError().find("non "), std::string::npos);
}

TEST_F(ComponentTest, TemporaryUsersAreLimitedAndEndWithTheirProgram) {
    auto c = Open();
    int32_t id = c->GetAllPrograms()->at("BIL").Id;
    const std::string first = c->NewUserTemp(id);
    EXPECT_EQ(first, "Temp#01");
    ASSERT_TRUE(c->Login(first, first));
    EXPECT_EQ(c->CurrentUser()->Number, kFirstTempNumber + 1);
    for (int i = 2; i <= kMaxTempUsers; ++i) c->NewUserTemp(id);
    EXPECT_THROW(c->NewUserTemp(id), UserMgmtError);
    // Ending the program of a temporary user frees its place.
    bool fatal = false;
    const User temp = *c->CurrentUser();
    ASSERT_TRUE(c->StartProgram(temp, "BIL", platform::CurrentProcessId(), fatal));
    ASSERT_TRUE(c->EndProgram(temp, "BIL"));
    EXPECT_FALSE(c->GetUserByNumber(kFirstTempNumber + 1));
    EXPECT_EQ(c->NewUserTemp(id), "Temp#01");
    // The temporary users of an ended process free their places too.
    c.reset();
    auto other = Open();
    EXPECT_EQ(other->NewUserTemp(id), "Temp#01");
    int32_t bad = 999999;
    EXPECT_THROW(other->NewUserTemp(bad), UserMgmtError);
}

TEST_F(ComponentTest, ExclusiveLockBetweenProcesses) {
    // Another process has the program started: the exclusive lock is refused until it dies.
    test::Child runner([&] {
        static auto c = std::make_unique<Interface>();  // lives until the child is killed
        bool fatal = false;
        const auto user = c->Initialize(folder_, code_) ? c->GetUserByNumber(1) : std::nullopt;
        return user && c->StartProgram(*user, "BIL", platform::CurrentProcessId(), fatal) ? 'y'
                                                                                          : 'n';
    });
    ASSERT_EQ(runner.Result(), 'y');
    auto c = Open();
    c->GetUserByNumber(1);
    EXPECT_FALSE(c->LockProgram("BIL", 500, "BIL.lck"));
    runner.Kill();
    ASSERT_TRUE(c->LockProgram("BIL", 500, "BIL.lck")) << c->LastError();
    EXPECT_TRUE(c->LockFileExists("BIL.lck"));
    EXPECT_EQ(c->GetLockUserName("BIL.lck"), "UTENTE1");

    // While this process holds it, another process sees it and is refused.
    test::Child other([&] {
        Interface o;
        if (!o.Initialize(folder_, code_)) return 'e';
        if (!o.LockFileExists("bil.lck")) return 'n';
        return o.LockOpExclusive("BIL_WS2") ? 't' : 'r';
    });
    EXPECT_EQ(other.Result(), 'r');
    other.Release();
    c->UnlockProgram("BIL");
    EXPECT_FALSE(c->LockFileExists("BIL.lck"));
    EXPECT_TRUE(c->LockOpExclusive("BIL_WS1"));
    EXPECT_TRUE(c->LockFileExists("BIL.lck"));
    c->UnLockOpExclusive("BIL_WS1");
    EXPECT_FALSE(c->LockFileExists("BIL.lck"));
}

TEST_F(ComponentTest, AccessCodeLivesWithTheInstallationReadableByItsGroupOnly) {
    const std::string key = Native("C:\\STUDIO\\DB\\UTENTI.key");
    EXPECT_EQ(platform::PermissionsOf(key), 0640);
    EXPECT_EQ(platform::PermissionsOf(Native("C:\\STUDIO\\DB\\UTENTI.sqlite")), 0660);
    EXPECT_EQ(platform::PermissionsOf(Native("C:\\STUDIO\\ServerConfig.ini")), 0640);
    EXPECT_EQ(platform::PermissionsOf(home_ + "/registry.ini"), 0640);
    std::string registry;
    platform::ReadWholeFile(home_ + "/registry.ini", &registry);
    EXPECT_EQ(registry.find(code_), std::string::npos) << registry;

    std::string code, error;
    ASSERT_EQ(ReadAccessCode(folder_, &code, &error), 0) << error;
    EXPECT_EQ(code, code_);
    ASSERT_EQ(platform::WriteWholeFile(key, "12345\n"), 0);
    EXPECT_EQ(ReadAccessCode(folder_, &code, &error), EINVAL);
    EXPECT_NE(error.find("sei cifre"), std::string::npos) << error;
    ASSERT_EQ(platform::RemoveFile(key), 0);
    EXPECT_EQ(ReadAccessCode(folder_, &code, &error), ENOENT);
    EXPECT_NE(error.find("UTENTI.key"), std::string::npos) << error;
    // Starting without it says what is missing (a fatal box), not that a code is wrong.
    CurrentUserInfo().ProgramDrive = "C:";
    EXPECT_THROW(InitUserManagement(folder_), ProgramExit);
    ASSERT_EQ(boxes_->Numbers(), std::vector<int32_t>{95158});
    EXPECT_NE(boxes_->boxes()[0].text.find("UTENTI.key"), std::string::npos);
}

TEST_F(ComponentTest, AStoreThatCannotBeReadIsNotAWrongAccessCode) {
    // A damaged store (as a full disk can leave it) gives the store's own message.
    ASSERT_EQ(
        platform::WriteWholeFile(Native("C:\\STUDIO\\DB\\UTENTI.sqlite"), std::string(8192, 'x')),
        0);
    Interface c;
    EXPECT_FALSE(c.Initialize(folder_, code_));
    EXPECT_EQ(c.LastError().find("Codice di accesso"), std::string::npos) << c.LastError();
    EXPECT_NE(c.LastError().find("not a database"), std::string::npos) << c.LastError();
    std::string error;
    EXPECT_FALSE(ListUsers(folder_, code_, &error));
    EXPECT_NE(error.find("cannot read the user store"), std::string::npos) << error;
    EXPECT_NE(error.find("not a database"), std::string::npos) << error;
}

TEST_F(ComponentTest, AReadOnlyStoreFolderIsNotAWrongAccessCode) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as a user the folder refuses";
    // The installation readable, not writable, by user nobody: a read-only folder for it. The
    // store's read then fails ("attempt to write a readonly database"), which is what is told.
    namespace fs = std::filesystem;
    constexpr auto kRead = fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(tmp_->path(), kRead, fs::perm_options::add);
    for (const auto& e : fs::recursive_directory_iterator(tmp_->path()))
        fs::permissions(e.path(), kRead, fs::perm_options::add);
    const std::string folder = folder_, code = code_;
    test::Child reader([folder, code] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 'x';
        Interface c;
        if (c.Initialize(folder, code)) return 'o';
        const std::string& why = c.LastError();
        return why.find("Codice di accesso") == std::string::npos &&
                       why.find("non leggibile") != std::string::npos
                   ? 'r'
                   : 'w';
    });
    EXPECT_EQ(reader.Result(), 'r');
}

}  // namespace
}  // namespace ctb::usermgmt
