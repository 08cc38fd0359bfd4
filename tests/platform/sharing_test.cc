// Files and folders created where the firm's users share them, links and special files planted
// at a name the program writes, and the per-user instance guard.
#include "platform/sharing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/env.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/presenter.h"
#include "platform/profile.h"
#include "tests/support/test_home.h"

namespace ctb::platform {
namespace {

namespace fs = std::filesystem;

// Reads a file's bytes directly, without the code under test. A missing file gives an empty
// string.
std::string Content(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Sets the umask for the scope of a test.
class Umask {
  public:
    // umask returns the previous mask, which is kept here and put back by the destructor.
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

  private:
    mode_t old_;
};

TEST(Sharing, SharedFolderGivesTheGroupItsAccessWhateverTheUmask) {
    test::TempDir dir;
    const std::string shared = dir.path() + "/shared", plain = dir.path() + "/plain";
    fs::create_directories(shared), fs::create_directories(plain);
    ASSERT_EQ(ShareFolder(shared, ::getgid()), 0);
    // This is setgid plus full access for owner and group, with nothing for others.
    EXPECT_EQ(PermissionsOf(shared), 02770);
    EXPECT_TRUE(IsSharedFolder(shared));
    EXPECT_FALSE(IsSharedFolder(plain));

    // From here on the umask strips every group and other bit, so any group access below has to
    // come from the shared folder or from the kind of file being made.
    const Umask strict(077);
    Env* env = Env::Default();
    ASSERT_EQ(env->CreateDir(shared + "/sub"), 0);
    ASSERT_EQ(env->WriteFile(shared + "/sub/w.txt", "x"), 0);
    ASSERT_EQ(env->AppendFile(shared + "/a.log", "x"), 0);
    std::unique_ptr<FileLock> lock;
    ASSERT_EQ(FileLock::TryAcquire(shared + "/l.ope", 0, 0, true, &lock), 0);
    ASSERT_EQ(PrepareFile(shared + "/db.sqlite", FileAccess::kShared), 0);
    // A secret file gets 0640 both in the shared folder and in the plain one, as the table checks.
    ASSERT_EQ(env->WriteSecretFile(shared + "/secret.key", "123456"), 0);
    ASSERT_EQ(env->WriteSecretFile(plain + "/secret.key", "123456"), 0);
    ASSERT_EQ(PrepareFile(plain + "/store.sqlite", FileAccess::kGroup), 0);
    ASSERT_EQ(env->WriteFile(plain + "/p.txt", "x"), 0);
    const struct {
        std::string path;
        int mode;
    } cases[] = {
        {shared + "/sub", 02770},      {shared + "/sub/w.txt", 0660},
        {shared + "/a.log", 0660},     {shared + "/l.ope", 0660},
        {shared + "/db.sqlite", 0660}, {shared + "/secret.key", 0640},
        {plain + "/secret.key", 0640}, {plain + "/store.sqlite", 0660},
        {plain + "/p.txt", 0600},  // outside a shared folder the umask decides
    };
    // Everything made inside the shared folder keeps group read and write despite the 077 umask.
    // Outside it, only the kGroup preparation and the secret file get group bits.
    for (const auto& c : cases) EXPECT_EQ(PermissionsOf(c.path), c.mode) << c.path;

    // A replaced file keeps its mode: a secret stays one when rewritten as a plain file.
    ASSERT_EQ(env->WriteFile(shared + "/secret.key", "654321"), 0);
    EXPECT_EQ(PermissionsOf(shared + "/secret.key"), 0640);
    EXPECT_EQ(Content(shared + "/secret.key"), "654321");
}

// Every opener refuses a symbolic link and a FIFO at its name with the same error code. Whole-file
// writes replace a link instead of writing through it.
TEST(Sharing, LinksAndSpecialFilesAtAWrittenNameAreRefused) {
    test::TempDir dir;
    const std::string victim = dir.path() + "/victim.txt";
    std::ofstream(victim) << "keep";
    Env* env = Env::Default();
    const std::string link = dir.path() + "/planted", fifo = dir.path() + "/fifo";
    fs::create_symlink(victim, link);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    for (const std::string& name : {link, fifo}) {
        std::unique_ptr<FileLock> lock;
        std::unique_ptr<LockProbe> probe;
        EXPECT_EQ(env->AppendFile(name, "lock text"), kErrNotRegularFile) << name;
        EXPECT_EQ(FileLock::TryAcquire(name, 0, 0, true, &lock), kErrNotRegularFile) << name;
        EXPECT_EQ(FileLock::TryAcquire(name, 0, 0, false, &lock), kErrNotRegularFile) << name;
        // The likely_missing lookup takes its own path, so it is checked as well as the default
        // one.
        EXPECT_EQ(FileLock::TryAcquire(name, 0, 0, true, &lock, /*likely_missing=*/true),
                  kErrNotRegularFile)
            << name;
        EXPECT_EQ(LockProbe::Open(name, true, &probe), kErrNotRegularFile) << name;
        EXPECT_EQ(PrepareFile(name, FileAccess::kShared), kErrNotRegularFile) << name;
        EXPECT_EQ(SetReadOnly(name, true), kErrNotRegularFile) << name;
    }
    // The owner write bit of the link's target is still set, so SetReadOnly did not reach through
    // the link.
    EXPECT_EQ(PermissionsOf(victim) & 0200, 0200);
    // A whole-file write replaces the link itself, and a link planted at its temporary name is
    // removed, not followed.
    fs::create_symlink(victim, dir.path() + "/w.txt.tmp~");
    // The link at the temporary name is removed rather than followed, and the write still
    // succeeds.
    ASSERT_EQ(env->WriteFile(dir.path() + "/w.txt", "new"), 0);
    std::ofstream(dir.path() + "/w.txt.tmp~") << "left by a killed writer";
    // A regular file left at the temporary name is cleared by the next write too, and the new
    // content lands at the real name.
    ASSERT_EQ(env->WriteFile(dir.path() + "/w.txt", "newer"), 0);
    EXPECT_EQ(Content(dir.path() + "/w.txt"), "newer");
    EXPECT_FALSE(fs::exists(dir.path() + "/w.txt.tmp~"));
    // Writing at the link turns the name into a regular file, while the link's target keeps its
    // own text.
    ASSERT_EQ(env->WriteFile(link, "new"), 0);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(Content(victim), "keep");
    EXPECT_NE(ErrorText(kErrNotRegularFile).find("not a regular file"), std::string::npos);
}

class GuardTest : public test::HomeTest {};

TEST_F(GuardTest, InstanceGuardIsPerUserAndProfileInThePrivateRuntimeFolder) {
    const std::string runtime = tmp_->path() + "/xdg";
    fs::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    MachineProfile p = Profile();
    // With runtime_folder cleared, the guard is placed under the folder named by XDG_RUNTIME_DIR,
    // as the permission check below shows.
    p.runtime_folder.clear();
    UseProfile(p);
    std::unique_ptr<FileLock> first, second, other;
    ASSERT_EQ(AcquireInstanceGuard("ctb2bil.instance", &first), 0);
    // A second request under the same profile is refused with EAGAIN while the first guard is
    // held.
    EXPECT_EQ(AcquireInstanceGuard("ctb2bil.instance", &second), EAGAIN);
    // The folder made for guards under the runtime folder is private to the user.
    EXPECT_EQ(PermissionsOf(runtime + "/ctb2bil"), 0700);
    // Another profile of this machine is another workstation: its own guard.
    p.home = tmp_->path() + "/other-home";
    UseProfile(p);
    // Changing only home gives a separate guard, even though the first one is still held.
    EXPECT_EQ(AcquireInstanceGuard("ctb2bil.instance", &other), 0);
    // A guard's file lives only as long as the guard.
    const std::string file = other->path();
    EXPECT_TRUE(fs::exists(file));
    // Releasing the guard removes its file.
    other.reset();
    EXPECT_FALSE(fs::exists(file));

    // Without a runtime folder, a private folder under the temporary folder; one that another
    // user could enter is refused.
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", tmp_->path().c_str(), 1);
    int err = 0;
    // With no runtime folder, a folder named after the effective user id is made under TMPDIR.
    const std::string mine = UserRuntimeFolder(&err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(mine, tmp_->path() + "/ctb2bil-" + std::to_string(::geteuid()));
    ::chmod(mine.c_str(), 0777);
    // Once group and others can enter that folder, it is refused: the result is an empty name with
    // EPERM.
    EXPECT_EQ(UserRuntimeFolder(&err), "");
    EXPECT_EQ(err, EPERM);
    ::unsetenv("TMPDIR");
}

// The log path is a link to another file. Writing the log is refused, the failure reaches stderr
// only once across two boxes, and the link's target is never written.
TEST_F(GuardTest, AnUnwritableTechniciansLogIsToldOnce) {
    std::ofstream(tmp_->path() + "/victim.txt") << "keep";
    fs::create_symlink(tmp_->path() + "/victim.txt", drive_c_ + "/CTB2BIL.LOG");
    SetPresenter(MakeUnattendedPresenter());
    SetUnattendedLog("C:\\CTB2BIL.LOG", 1);
    testing::internal::CaptureStderr();
    CurrentPresenter().Show({95255, "primo", kMbOk | kMbWarning});
    CurrentPresenter().Show({95255, "secondo", kMbOk | kMbWarning});
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string told = "Impossibile scrivere il log C:\\CTB2BIL.LOG: not a regular file";
    EXPECT_NE(err.find(told), std::string::npos) << err;
    // The first and last occurrences coincide, so the message appears exactly once.
    EXPECT_EQ(err.find(told), err.rfind(told)) << err;
    EXPECT_EQ(Content(tmp_->path() + "/victim.txt"), "keep");
}

}  // namespace
}  // namespace ctb::platform
