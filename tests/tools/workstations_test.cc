// Several workstations and several users on one installation, as a firm runs it: a second
// machine profile joined to the installation, and two Unix users of the firm's group.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "env/archive_paths.h"
#include "env/formstate.h"
#include "env/globals.h"
#include "env/locks.h"
#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/sharing.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/state.h"
#include "storage/tables.h"
#include "tests/env/child.h"
#include "tests/storage/storage_fixture.h"

namespace ctb {
namespace {

namespace fs = std::filesystem;

// The archive's dates match the period given in kValidLine.
constexpr const char* kArchive = "B-01012023-31122023";
// Arguments for ctb2bil that exit 0 in these tests. They name C:\EXPORT\, which SetUp creates
// under drive C.
const std::vector<std::string> kValidLine = {
    "C", "C", "C:\\EXPORT\\", "01012023-31122023", "0", "0", "0", "0"};

// Reads the file as raw bytes. A file that cannot be opened gives an empty string.
std::string Content(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Profile A is the base fixture's home_. home_b_ is only a path until an init --join run fills it.
class WorkstationsTest : public test::StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        MakeInstallation();
        fs::create_directories(drive_c_ + "/EXPORT");
        home_b_ = tmp_->path() + "/home-b";
    }
    void TearDown() override {
        // host_ is unloaded before engine state is cleared, the reverse of the order OpenArchives
        // loads them in.
        host_.Unload();
        ResetEngineState();
        StorageTest::TearDown();
    }
    int Admin(const std::vector<std::string>& args, const std::string& home, std::string* out,
              std::string* err) {
        return test::RunProgram("ctb2bil-admin", args, home, out, err);
    }
    // This process as user 1 through profile A, with the file engine on the archive.
    void OpenArchives() {
        // Loads record sets and paths, connects the engine, selects kArchive and starts access as
        // user 1 before the bridge and host_. An ASSERT failing here only leaves this helper, so
        // callers go on.
        LoadRecordSets();
        SetArchivePaths(MakeArchivePaths("STUDIO"));
        CurrentUserInfo().ProgramDrive = "C:";
        EngineGlobals().program_path_override = "C:";
        ConnectFileEngine();
        SetNumArc(kArchive);
        CurrentUserInfo().Number = 1;
        ASSERT_TRUE(StartUserAccessByNumber(50, 0, false));
        CurrentUserInfo().ProgramDrive = "C:";
        ASSERT_TRUE(InitDbBridge());
        host_.Load();
    }
    // A text field of table 88 that `arc set` can write.
    static int TextField() {
        // Field numbers start at 1. The first field with base type 1, offset 16 or more and length
        // at least 5 is chosen, so the four characters of "DA B" fit. 0 means none qualifies.
        for (int n = 1; n <= FieldCount(88); ++n) {
            const FieldDescriptor d = FieldDescriptorOf(88, n);
            if (BaseType(d.type) == 1 && d.offset >= 16 && d.len >= 5) return n;
        }
        return 0;
    }
    std::string home_b_;
    FrmRidotto host_;
};

TEST_F(WorkstationsTest, AJoinedProfileStartsAndMeetsTheOtherProfilesRecordLocks) {
    std::string out, err;
    // B's profile joins the STUDIO installation that SetUp made on the same drive C.
    ASSERT_EQ(
        Admin({"init", "--join", "--home", home_b_, "--root", "STUDIO", "--drive", "C=" + drive_c_},
              home_b_, &out, &err),
        0)
        << err;
    // The access code stays with the installation: not shown, not copied into the profile.
    const std::string code = Content(drive_c_ + "/STUDIO/DB/UTENTI.key").substr(0, 6);
    ASSERT_EQ(code.size(), 6u);
    for (const std::string& text :
         {out, err, Content(home_b_ + "/registry.ini"), Content(home_b_ + "/machine.ini")})
        EXPECT_EQ(text.find(code), std::string::npos) << text;

    // Both profiles must run ctb2bil with exit 0. Standard output is not collected.
    EXPECT_EQ(test::RunProgram("ctb2bil", kValidLine, home_, nullptr, &err), 0) << err;
    EXPECT_EQ(test::RunProgram("ctb2bil", kValidLine, home_b_, nullptr, &err), 0) << err;

    // Workstation A holds a record read with lock; B's write of it is refused with 84.
    OpenArchives();
    // Table 88 becomes the current table. A record with key "0001" is inserted and read back with
    // kLock, and is committed so the other process sees it.
    StorageGlobals().g_Ilin = 88;
    AreaSetKeyPadre(1, "0001");
    AreaNew(88);
    std::string position, key;
    ASSERT_EQ(BtrInsert(&position, 1, &key), 0);
    key = "0001";
    ASSERT_EQ(BtrGetEqual(&position, 1, &key, nullptr, recordmgr::Op::kLock), 0);
    ASSERT_EQ(CommitPendingWrites(), 0);
    const int field = TextField();
    ASSERT_GT(field, 0);
    const std::vector<std::string> set = {"arc",     "set",  "--table",   "88",
                                          "--key",   "0001", "--field",   std::to_string(field),
                                          "--value", "DA B", "--archive", kArchive};
    // B's `arc set` on the locked record must exit 1 and report status 84. After BtrUnlock and a
    // commit, the same command exits 0.
    EXPECT_EQ(Admin(set, home_b_, nullptr, &err), 1);
    EXPECT_NE(err.find("record not read (status 84)"), std::string::npos) << err;
    BtrUnlock();
    ASSERT_EQ(CommitPendingWrites(), 0);
    EXPECT_EQ(Admin(set, home_b_, nullptr, &err), 0) << err;
}

TEST_F(WorkstationsTest, JoinNeedsAnInstallationAndInitDoesNotMakeASecondOne) {
    std::string out, err;
    const std::string elsewhere = tmp_->path() + "/empty-drive";
    fs::create_directories(elsewhere);
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"init", "--join", "--home", home_b_, "--root", "STUDIO", "--drive", "C=" + elsewhere},
         "no installation STUDIO on drive C:"},
        {{"init", "--join", "--home", home_b_, "--root", "ALTRO", "--drive", "C=" + drive_c_},
         "no installation ALTRO"},
        {{"init", "--home", home_b_, "--root", "STUDIO", "--drive", "C=" + drive_c_},
         "init --join"},
        {{"init", "--group", "ctb-no-such-group", "--home", home_b_, "--root", "NUOVO", "--drive",
          "C=" + drive_c_},
         "no Unix group 'ctb-no-such-group'"},
    };
    // Joining a drive with no installation, joining an unknown root, a plain init on an existing
    // installation, and an unknown Unix group must each exit 1 with its message and leave no
    // machine.ini.
    for (const auto& c : cases) {
        EXPECT_EQ(Admin(c.args, home_b_, &out, &err), 1) << c.said;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(home_b_ + "/machine.ini")) << c.said;
    }
    // An installation whose access code cannot be read is not joined either.
    fs::remove(drive_c_ + "/STUDIO/DB/UTENTI.key");
    // Without the key file, the join must fail and name UTENTI.key.
    EXPECT_EQ(
        Admin({"init", "--join", "--home", home_b_, "--root", "STUDIO", "--drive", "C=" + drive_c_},
              home_b_, &out, &err),
        1);
    EXPECT_NE(err.find("UTENTI.key"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(home_b_ + "/machine.ini"));
}

// Two real Unix accounts of one group, made for the test and removed afterwards.
class UnixAccounts {
  public:
    UnixAccounts() {
        // The process id, kept to five digits, goes into the names so runs in parallel differ. Any
        // failing step returns early and leaves ok_ false.
        const std::string tag = std::to_string(::getpid() % 100000);
        group_ = "ctbwsg" + tag;
        names_ = {"ctbwsa" + tag, "ctbwsb" + tag};
        if (Sh("groupadd " + group_) != 0) return;
        for (const std::string& n : names_)
            if (Sh("useradd -M -N -g " + group_ + " -s /usr/sbin/nologin " + n) != 0) return;
        const struct group* g = ::getgrnam(group_.c_str());
        if (g == nullptr) return;
        gid_ = g->gr_gid;
        for (const std::string& n : names_) {
            const struct passwd* p = ::getpwnam(n.c_str());
            if (p == nullptr) return;
            uids_.push_back(p->pw_uid);
        }
        ok_ = true;
    }
    // The destructor also runs after an early return. It removes only folders of users that were
    // found, and deletes every planned name, whose failures Sh hides.
    ~UnixAccounts() {
        for (uid_t uid : uids_) {
            std::error_code ec;
            fs::remove_all("/tmp/ctb2bil-" + std::to_string(uid), ec);
        }
        for (const std::string& n : names_) Sh("userdel " + n);
        Sh("groupdel " + group_);
    }
    bool ok() const { return ok_; }
    // The index is not checked. It is valid only while ok() is true and i is 0 or 1.
    uid_t uid(int i) const { return uids_[static_cast<size_t>(i)]; }
    gid_t gid() const { return gid_; }
    const std::string& group() const { return group_; }

    // Becomes user i of the group (in a child process), with a umask that would keep every
    // other user out: what the programs create must not depend on it.
    void Become(int i) const {
        const gid_t g = gid_;
        // The groups are changed before setuid, because once the process drops root it can no
        // longer change them. Any failure ends the child with 126.
        if (::setgroups(1, &g) != 0 || ::setgid(g) != 0 || ::setuid(uid(i)) != 0) ::_exit(126);
        ::umask(077);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("TMPDIR");
    }
    // Runs a program of the build as user i; its exit status, standard error in *err.
    int Run(int i, const std::string& bin, const std::vector<std::string>& args,
            const std::string& home, std::string* err) const {
        // The child's input and output go to /dev/null and its error goes to a file in a temporary
        // folder. That file is opened before Become, so it belongs to the parent's user.
        test::TempDir io;
        const std::string err_path = io.path() + "/err";
        const std::string exe = test::BinaryPath(bin);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0), ::dup2(in, 1), ::dup2(e, 2);
            Become(i);
            ::setenv("CTB2BIL_HOME", home.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        *err = Content(err_path);
        // An exit gives its status. A signal gives 128 plus its number, so a SIGKILL reads as 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    // system returns the raw wait status, so any nonzero value counts as failure. Output is
    // discarded.
    static int Sh(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str());
    }
    std::string group_;
    std::vector<std::string> names_;
    gid_t gid_ = 0;
    std::vector<uid_t> uids_;
    bool ok_ = false;
};

TEST_F(WorkstationsTest, TwoUsersOfTheFirmsGroupShareOneInstallation) {
    // Tests that need root or working useradd and groupadd are skipped, not failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create two Unix users and their group (useradd, groupadd)";
    const UnixAccounts users;
    if (!users.ok()) GTEST_SKIP() << "useradd or groupadd did not work on this machine";
    // The firm's folder, as the system administrator prepares it for user A.
    ::chmod(tmp_->path().c_str(), 0755);
    const std::string firm = tmp_->path() + "/firm";
    fs::create_directories(firm);
    ASSERT_EQ(::chown(firm.c_str(), users.uid(0), users.gid()), 0);
    ::chmod(firm.c_str(), 0750);
    const std::string home = firm + "/etc-ctb2bil", drive = firm + "/srv/c";
    std::string err;

    // User A makes the installation for the group; then A's run and B's run both succeed.
    ASSERT_EQ(users.Run(0, "ctb2bil-admin",
                        {"init", "--group", users.group(), "--home", home, "--root", "STUDIO",
                         "--drive", "C=" + drive},
                        home, &err),
              0)
        << err;
    fs::create_directories(drive + "/EXPORT");
    // The third run, A after B, checks that A still succeeds once B has used the installation.
    EXPECT_EQ(users.Run(0, "ctb2bil", kValidLine, home, &err), 0) << err;
    EXPECT_EQ(users.Run(1, "ctb2bil", kValidLine, home, &err), 0) << err;
    EXPECT_EQ(users.Run(0, "ctb2bil", kValidLine, home, &err), 0) << err;

    // A lock of A's process, killed, is taken over by B; while A lives B is refused.
    const auto locker = [&users, home](int who) {
        // Each child becomes the user, reloads the profile for the firm's home, clears env state
        // and starts access as user 1. It gives 'y' if PRATICA1 is locked, 'n' if the lock is
        // refused, and 'x' if access cannot start or the program exits.
        return test::Child([&users, home, who] {
            users.Become(who);
            ::setenv("CTB2BIL_HOME", home.c_str(), 1);
            platform::ReloadProfile();
            ResetEnvState();
            CurrentUserInfo().ProgramDrive = "C:";
            CurrentUserInfo().Number = 1;
            try {
                if (!StartUserAccessByNumber(50, 0, false)) return 'x';
                return LockOperation("PRATICA1") == 1 ? 'y' : 'n';
            } catch (const ProgramExit&) {
                return 'x';
            }
        });
    };
    auto a = locker(0);
    ASSERT_EQ(a.Result(), 'y');
    {
        // This scope ends B's first child before A is killed.
        auto b = locker(1);
        EXPECT_EQ(b.Result(), 'n');
    }
    a.Kill();
    // Once A's process is dead, a new B child must get the lock A held.
    auto b = locker(1);
    EXPECT_EQ(b.Result(), 'y');
    b.Release();

    // Nothing made is open to others: never world-writable, secrets never world-readable;
    // what the firm shares is the group's.
    for (const std::string& top : {home, drive}) {
        for (const auto& e : fs::recursive_directory_iterator(top)) {
            const std::string path = e.path().string();
            const int mode = platform::PermissionsOf(path);
            EXPECT_EQ(mode & 0002, 0) << path;
            const std::string name = e.path().filename().string();
            if (name == "UTENTI.key" || name == "ServerConfig.ini" || name == "registry.ini") {
                EXPECT_EQ(mode & 0007, 0) << path;
            }
            platform::FirmGroup owner;
            if (path.find("/EXPORT") == std::string::npos && platform::GroupOf(path, &owner) == 0) {
                EXPECT_EQ(owner.gid, users.gid()) << path;
            }
        }
    }
    // 02770 is setgid with read, write and search for owner and group and nothing for others, so
    // files made in these folders take the firm's group.
    for (const char* shared : {"/STUDIO/DB", "/STUDIO/Utenti/Lock", "/STUDIO/BIL/ARCHIVI/LOG"})
        EXPECT_EQ(platform::PermissionsOf(drive + shared), 02770) << shared;
    // The database must be at least readable and writable by owner and group.
    EXPECT_EQ(platform::PermissionsOf(drive + "/STUDIO/DB/UTENTI.sqlite") & 0660, 0660);
}

}  // namespace
}  // namespace ctb
