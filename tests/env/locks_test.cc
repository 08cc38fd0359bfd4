// Operation lock files between real processes, and the lock-file names.
#include "env/locks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "env/globals.h"
#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/env.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/env/child.h"
#include "tests/support/test_home.h"

namespace ctb {
namespace {

namespace fs = std::filesystem;

TEST(LockNamesTest, EveryCaseOfTheName) {
    const struct {
        LockTable table;
        const char* expected;
    } cases[] = {
        {{1, "ARC", 0}, "BIL-B-01012023-31122023-RSSMRA80A01H501U0.ope"},
        {{5, "ARC", 0}, "BIL-T005-B-01012023-31122023-RSSMRA80A01H501U0.ope"},
        {{5, "arc", 0}, "BIL-T005-B-01012023-31122023-RSSMRA80A01H501U0.ope"},
        {{12, "CFG", 0}, "BIL-T012-CFG-RSSMRA80A01H501U0.ope"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OperationLockFileName("RSSMRA80A01H501U0", "BIL", "B-01012023-31122023", c.table),
                  c.expected);
}

TEST(LockNamesTest, KeyTextCannotLeaveTheLockFolder) {
    const std::string key("..\\..\\x/y:\0z", 12);
    EXPECT_EQ(OperationLockFileName(key, "BIL", "B-01012023-31122023", {1, "ARC", 0}),
              "BIL-B-01012023-31122023-.._.._x_y__z.ope");
}

class LocksTest : public test::HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        MakeInstallation();
        OpenUser();
    }
    // This process as user 1 of the installation, opened by number (as unattended runs are).
    static void OpenUser() {
        CurrentUserInfo().ProgramDrive = "C:";
        CurrentUserInfo().Number = 1;
        ASSERT_TRUE(StartUserAccessByNumber(50, 0, false));
    }
    // A child that opens user access and takes the lock of `key`: 'y' taken, 'n' refused.
    test::Child Locker(const std::string& key) {
        return test::Child([key] {
            ResetEnvState();
            OpenUser();
            return LockOperation(key) == 1 ? 'y' : 'n';
        });
    }
    std::string LockFile(const std::string& key) {
        return drive_c_ + "/STUDIO/Utenti/Lock/BIL--" + key + ".ope";
    }
    // Whether a colleague is refused the lock: a file at its name that someone holds (a
    // released lock's file is gone, or left free).
    bool Held(const std::string& key) { return platform::LockHeldElsewhere(LockFile(key), 0, 0); }
};

TEST_F(LocksTest, AHeldRecordIsRefusedAndNamesItsHolder) {
    auto holder = Locker("KEY1");
    ASSERT_EQ(holder.Result(), 'y');
    std::ifstream f(LockFile("KEY1"));
    std::stringstream content;
    content << f.rdbuf();
    EXPECT_NE(content.str().find("[Lock]\r\nUserID="), std::string::npos);
    EXPECT_NE(content.str().find("\r\nUserName=UTENTE1\r\nProcessId="), std::string::npos);

    platform::SetUnattended(false);  // messages are shown
    EXPECT_EQ(LockOperation("KEY1"), 0);
    ASSERT_EQ(boxes_->boxes().size(), 1u);
    EXPECT_EQ(boxes_->boxes()[0].number, 95255);
    EXPECT_EQ(boxes_->boxes()[0].text, "La dichiarazione KEY1 \xE8 in uso dall'utente UTENTE1");

    // Killed, its lock is taken over at once.
    holder.Kill();
    EXPECT_EQ(LockOperation("KEY1"), 1);
    EXPECT_EQ(boxes_->boxes().size(), 1u);
    EXPECT_TRUE(UnlockOperation("KEY1"));
    EXPECT_FALSE(Held("KEY1"));
}

TEST_F(LocksTest, OfTwoProcessesAskingAtOnceOneWins) {
    for (int round = 0; round < 5; ++round) {
        const std::string key = "RACE" + std::to_string(round);
        auto a = Locker(key);
        auto b = Locker(key);
        const char ra = a.Result(), rb = b.Result();
        EXPECT_TRUE((ra == 'y') != (rb == 'y')) << ra << rb;
    }
}

TEST_F(LocksTest, SameProcessRelocksWithoutRewritingAndReleaseIsIdempotent) {
    ASSERT_EQ(LockOperation("K"), 1);
    // Same owner lines, another name: a rewrite would restore the name.
    const std::string marked =
        "[Lock]\r\nUserID=" + std::to_string(UserAccess().user->Id) +
        "\r\nUserName=MARK\r\nProcessId=" + std::to_string(platform::CurrentProcessId()) + "\r\n";
    std::ofstream(LockFile("K"), std::ios::binary | std::ios::trunc) << marked;
    EXPECT_EQ(LockOperation("K"), 1);
    std::ifstream f(LockFile("K"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), marked);
    EXPECT_TRUE(UnlockOperation("K"));
    EXPECT_TRUE(UnlockOperation("K"));  // nothing left to release
}

// While releases are deferred (a unit of work of the file engine is open), a released lock file
// stays held and is taken back at once; it goes at ReleaseDeferredLockFiles, never through
// before_release. Re-taken for another process id it is rewritten as a new file would be; a
// file held (not given up) is refused to another process id.
TEST_F(LocksTest, ADeferredReleaseKeepsTheFileHeldUntilTheDeferredFilesGo) {
    bool defer = true;
    int commits = 0;
    LockContext& ctx = EnvGlobals().locks.context;
    ctx.defer_release = [&] { return defer; };
    ctx.before_release = [&] { ++commits; };
    ASSERT_EQ(LockOperation("K"), 1);
    struct stat before {};
    ASSERT_EQ(::stat(LockFile("K").c_str(), &before), 0);
    EXPECT_TRUE(UnlockOperation("K"));
    EXPECT_TRUE(HasDeferredLockFiles());
    EXPECT_TRUE(fs::exists(LockFile("K")));
    {
        auto colleague = Locker("K");
        EXPECT_EQ(colleague.Result(), 'n');
    }
    // Taken back: the same file, which the deferred release then leaves alone.
    ASSERT_EQ(LockOperation("K"), 1);
    EXPECT_FALSE(HasDeferredLockFiles());
    ReleaseDeferredLockFiles();
    struct stat after {};
    ASSERT_EQ(::stat(LockFile("K").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Held, it is refused to another process id; given up, it is taken and names that one.
    EXPECT_FALSE(AcquireLockFile("BIL--K.ope", "999"));
    EXPECT_TRUE(UnlockOperation("K"));
    ASSERT_TRUE(AcquireLockFile("BIL--K.ope", "999"));
    std::ifstream f(LockFile("K"), std::ios::binary);
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(f), {}).find("\r\nProcessId=999\r\n"),
              std::string::npos);
    std::string error;
    EXPECT_TRUE(ReleaseLockFile("BIL--K.ope", &error));
    EXPECT_TRUE(fs::exists(LockFile("K")));
    EXPECT_TRUE(Held("K"));
    ReleaseDeferredLockFiles();
    EXPECT_FALSE(Held("K"));
    EXPECT_EQ(commits, 0);
    // Outside the deferral a release commits first and deletes the file.
    defer = false;
    ASSERT_EQ(LockOperation("K"), 1);
    EXPECT_TRUE(UnlockOperation("K"));
    EXPECT_EQ(commits, 1);
    EXPECT_FALSE(Held("K"));
    {
        auto colleague = Locker("K");
        EXPECT_EQ(colleague.Result(), 'y');
    }
}

// This process's lock file removed behind its back (the folder cleared by hand) and its name
// then taken by a colleague, in either spelling: the release leaves the colleague's file alone
// and is refused, since the file there now is not this process's. A deferred release is
// accepted, and its end leaves the colleague's file alone just the same, whether released files
// are left at their names or kept as spares.
TEST_F(LocksTest, AReleaseNeverDeletesAColleaguesFileAtTheName) {
    bool defer = false;
    EnvGlobals().locks.context.defer_release = [&] { return defer; };
    for (const bool left : {false, true})
        for (const bool deferred : {false, true}) {
            for (const std::string taken_as : {"K2", "k2"}) {
                SCOPED_TRACE(taken_as + (deferred ? " deferred" : "") +
                             (left ? " left" : " spare"));
                EnvGlobals().locks.max_idle_lock_files =
                    left ? std::nullopt : std::optional<size_t>(0);
                const std::string key = deferred ? "D2" : "K2";
                const std::string theirs = deferred ? (taken_as == "K2" ? "D2" : "d2") : taken_as;
                ASSERT_EQ(LockOperation("S"),
                          1);  // a spare for the lock to be linked from, or left
                ASSERT_TRUE(UnlockOperation("S"));
                ASSERT_EQ(LockOperation(key), 1);
                fs::remove(LockFile(key));
                auto colleague = Locker(theirs);
                ASSERT_EQ(colleague.Result(), 'y');
                defer = deferred;
                EXPECT_EQ(UnlockOperation(key), deferred);
                ReleaseDeferredLockFiles();
                defer = false;
                EXPECT_FALSE(HasDeferredLockFiles());
                EXPECT_TRUE(fs::exists(LockFile(theirs)));
                EXPECT_EQ(LockOperation(key), 0);
            }
        }
}

// With no room to leave released files at their names, a released lock file is kept, still
// locked, as its process's spare and taken over by that
// process's next lock: the released name is free at once, the new one is held from the start,
// a live process's spare survives a colleague's sweep and a dead one's does not, and the
// closing step leaves no file behind. A spare is linked at the lock's name (keeping its own)
// or, where the file system has no hard links, moved there.
TEST_F(LocksTest, ReleasedFilesAreSparesNoOneTakesOrSweepsWhileTheirProcessLives) {
    const auto spares = [this] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(drive_c_ + "/STUDIO/Utenti/Lock"))
            n += e.path().filename().string().starts_with("~spare-");
        return n;
    };
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "linked" : "moved");
        const std::string a = links ? "A" : "A2", b = links ? "B" : "B2", c = links ? "C" : "C2";
        EnvGlobals().locks.max_idle_lock_files = 0;  // every released file becomes a spare
        auto owner = test::Child([a] {
            ResetEnvState();
            OpenUser();
            EnvGlobals().locks.max_idle_lock_files = 0;
            return LockOperation(a) == 1 && UnlockOperation(a) ? 'y' : 'n';
        });
        ASSERT_EQ(owner.Result(), 'y');
        EXPECT_FALSE(fs::exists(LockFile(a)));
        EXPECT_EQ(spares(), 1);
        EnvGlobals().locks.spare_links_refused = !links;
        ASSERT_EQ(LockOperation(a), 1);  // the first acquisition sweeps: the live spare stays
        ASSERT_TRUE(UnlockOperation(a));
        EXPECT_FALSE(fs::exists(LockFile(a)));
        EXPECT_EQ(spares(), 2);
        ASSERT_EQ(LockOperation(b), 1);
        struct stat held {};
        ASSERT_EQ(::stat(LockFile(b).c_str(), &held), 0);
        EXPECT_EQ(held.st_nlink, links ? 2u : 1u);
        EXPECT_EQ(spares(), links ? 2 : 1);
        EXPECT_EQ(Locker(b).Result(), 'n');
        std::ifstream f(LockFile(b), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}),
                  "[Lock]\r\nUserID=" + std::to_string(UserAccess().user->Id) +
                      "\r\nUserName=UTENTE1\r\nProcessId=" +
                      std::to_string(platform::CurrentProcessId()) + "\r\n");
        owner.Kill();
        auto colleague = Locker(c);  // its first acquisition sweeps the dead process's spare
        ASSERT_EQ(colleague.Result(), 'y');
        EXPECT_EQ(spares(), links ? 1 : 0);
        ASSERT_TRUE(UnlockOperation(b));
        EXPECT_FALSE(fs::exists(LockFile(b)));
        EXPECT_EQ(spares(), 1);
        EXPECT_EQ(Locker(b).Result(), 'y');
        ReleaseAllLockFiles();
        EXPECT_EQ(spares(), 0);
        EXPECT_TRUE(fs::exists(LockFile(c)));
        colleague.Kill();
        ResetEnvState();
        OpenUser();
    }
}

// A released lock file is left at its name, open but unlocked: free for a colleague, who deletes
// it as stale and makes its own; taken again by this process as the same file while it is still
// at the name; never taken by a forked child, which shares its parent's descriptors; left alone
// by this process's sweep; deleted by the closing step, which leaves a colleague's file put at
// such a name alone.
TEST_F(LocksTest, AReleasedFileIsLeftFreeAtItsNameAndTakenAgainAsItIs) {
    const auto inode = [this](const std::string& key) {
        struct stat st {};
        return ::stat(LockFile(key).c_str(), &st) == 0 ? st.st_ino : 0;
    };
    ASSERT_EQ(LockOperation("K"), 1);
    const ino_t first = inode("K");
    ASSERT_TRUE(UnlockOperation("K"));
    EXPECT_EQ(inode("K"), first);
    EXPECT_FALSE(Held("K"));
    ASSERT_EQ(LockOperation("K"), 1);
    EXPECT_EQ(inode("K"), first);
    EXPECT_EQ(Locker("K").Result(), 'n');
    ASSERT_TRUE(UnlockOperation("K"));

    // A colleague takes the free name and holds it: refused here, and the sweep that follows
    // deletes a stale file but not this process's released one.
    auto colleague = Locker("K");
    ASSERT_EQ(colleague.Result(), 'y');
    EXPECT_NE(inode("K"), first);
    ASSERT_EQ(LockOperation("MINE"), 1);
    ASSERT_TRUE(UnlockOperation("MINE"));
    std::ofstream(LockFile("G")) << "[Lock]\r\nUserID=9\r\nProcessId=1\r\n";
    EXPECT_EQ(LockOperation("K"), 0);
    EXPECT_FALSE(fs::exists(LockFile("G")));
    EXPECT_TRUE(fs::exists(LockFile("MINE")));
    colleague.Kill();
    ASSERT_EQ(LockOperation("K"), 1);
    ASSERT_TRUE(UnlockOperation("K"));

    // A forked child makes its own file, which its parent is then refused.
    auto child = test::Child([] { return LockOperation("K") == 1 ? 'y' : 'n'; });
    ASSERT_EQ(child.Result(), 'y');
    EXPECT_EQ(LockOperation("K"), 0);
    child.Kill();

    ASSERT_EQ(LockOperation("X"), 1);
    ASSERT_TRUE(UnlockOperation("X"));
    fs::remove(LockFile("X"));
    auto holder = Locker("X");
    ASSERT_EQ(holder.Result(), 'y');
    ReleaseAllLockFiles();
    EXPECT_FALSE(fs::exists(LockFile("MINE")));
    EXPECT_TRUE(Held("X"));
}

// Releasing a lock file that cannot be read: never a fatal box. Vanished (its holder let it
// go as it was read): nothing is left to release. Unreadable otherwise: refused silently.
TEST_F(LocksTest, ALockFileThatCannotBeReadIsNeverFatal) {
    struct FailingReads : platform::EnvWrapper {
        using EnvWrapper::EnvWrapper;
        int error = 0;
        int ReadFile(const std::string& p, std::string* d) override {
            return p.ends_with(".ope") ? error : EnvWrapper::ReadFile(p, d);
        }
    };
    FailingReads env(platform::Env::Default());
    const struct {
        int error;
        bool released;
    } cases[] = {{ENOENT, true}, {EACCES, false}, {EIO, false}};
    for (const auto& c : cases) {
        auto holder = Locker("GONE");
        ASSERT_EQ(holder.Result(), 'y');
        env.error = c.error;
        platform::SetEnvForTest(&env);
        const bool released = UnlockOperation("GONE");
        platform::SetEnvForTest(nullptr);
        EXPECT_EQ(released, c.released) << c.error;
        EXPECT_TRUE(boxes_->boxes().empty()) << c.error;
        EXPECT_FALSE(ShutdownUnderWay());
        EXPECT_TRUE(fs::exists(LockFile("GONE")));  // another's file is never deleted
    }
}

TEST_F(LocksTest, ProbeTellsOwnersApartAndSweepRemovesStaleFiles) {
    const std::string folder = LockFolder();
    platform::CreateFolders(folder);
    const std::string pid = std::to_string(platform::CurrentProcessId());
    const int32_t id = UserAccess().user->Id;
    // A live file naming this process but another user counts as another's.
    std::unique_ptr<platform::FileLock> lock;
    const std::string other = Native(folder + "\\OTHER.ope");
    ASSERT_EQ(platform::FileLock::TryAcquire(other, 0, 0, true, &lock), 0);
    lock->Rewrite("[Lock]\r\nUserID=" + std::to_string(id + 1) + "\r\nProcessId=" + pid + "\r\n");
    EXPECT_EQ(ProbeLockFile(folder + "\\OTHER.ope", pid), LockProbe::kHeldByOther);
    lock->Rewrite("[Lock]\r\nUserID=" + std::to_string(id) + "\r\nProcessId=" + pid + "\r\n");
    EXPECT_EQ(ProbeLockFile(folder + "\\OTHER.ope", pid), LockProbe::kHeldByThisProcess);
    std::string error;
    EXPECT_TRUE(ReleaseLockFile("OTHER.ope", &error));  // ours by its lines, not held here
    // A file nobody holds is stale: probing deletes it, and so does the sweep.
    std::ofstream(Native(folder + "\\STALE1.ope")) << "[Lock]\r\nUserID=9\r\n";
    EXPECT_EQ(ProbeLockFile(folder + "\\STALE1.ope", pid), LockProbe::kFree);
    EXPECT_FALSE(fs::exists(Native(folder + "\\STALE1.ope")));
    std::ofstream(Native(folder + "\\STALE2.ope")) << "[Lock]\r\nUserID=9\r\n";
    ASSERT_TRUE(AcquireLockFile("MINE.ope", pid));
    EXPECT_FALSE(fs::exists(Native(folder + "\\STALE2.ope")));
    EXPECT_TRUE(fs::exists(other));  // live: survives the sweep
    // A file of another holder cannot be released by this process.
    lock->Rewrite("[Lock]\r\nUserID=" + std::to_string(id + 1) + "\r\nProcessId=1\r\n");
    EXPECT_FALSE(ReleaseLockFile("OTHER.ope", &error));
}

// The folder is swept of stale files at the first acquisition and whenever an acquisition
// meets another's live file, not at every acquisition nor when it meets a stale one (which it
// deletes); a colleague's live lock is refused all along.
TEST_F(LocksTest, SweepsAtTheFirstAcquisitionAndWhenAColleaguesLockIsMet) {
    auto colleague = Locker("HELD");
    ASSERT_EQ(colleague.Result(), 'y');
    const auto stale = [&](const char* key) {
        std::ofstream(LockFile(key)) << "[Lock]\r\nUserID=9\r\nProcessId=1\r\n";
    };
    stale("DEAD1");
    ASSERT_EQ(LockOperation("FIRST"), 1);
    EXPECT_FALSE(fs::exists(LockFile("DEAD1")));
    stale("DEAD2");
    ASSERT_EQ(LockOperation("SECOND"), 1);
    EXPECT_TRUE(fs::exists(LockFile("DEAD2")));  // left for the next sweep
    stale("THIRD");  // a stale file at the name asked for goes, and brings no sweep
    ASSERT_EQ(LockOperation("THIRD"), 1);
    EXPECT_TRUE(fs::exists(LockFile("DEAD2")));
    EXPECT_EQ(LockOperation("HELD"), 0);
    EXPECT_FALSE(fs::exists(LockFile("DEAD2")));
    EXPECT_TRUE(fs::exists(LockFile("HELD")));
    EXPECT_TRUE(fs::exists(LockFile("FIRST")));  // held here: live
    EXPECT_TRUE(UnlockOperation("FIRST"));
    EXPECT_FALSE(Held("FIRST"));
    EXPECT_FALSE(UnlockOperation("HELD"));  // another's: never released from here
    EXPECT_TRUE(fs::exists(LockFile("HELD")));
}

TEST_F(LocksTest, ALinkPlantedAtALockNameIsRemovedNeverFollowed) {
    const std::string victim = tmp_->path() + "/victim.txt";
    std::ofstream(victim) << "keep";
    platform::CreateFolders(LockFolder());
    fs::create_symlink(victim, LockFile("LINKED"));
    fs::create_symlink(tmp_->path() + "/would-be-created", LockFile("DANGLING"));
    for (const char* key : {"LINKED", "DANGLING"}) {
        EXPECT_EQ(LockOperation(key), 1) << key;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(LockFile(key)))) << key;
        EXPECT_TRUE(UnlockOperation(key)) << key;
    }
    std::ifstream f(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "keep");
    EXPECT_FALSE(fs::exists(tmp_->path() + "/would-be-created"));
    EXPECT_TRUE(boxes_->boxes().empty());
}

TEST_F(LocksTest, CreateLockFileRefusesUserIdZero) {
    UserAccess().user->Id = 0;
    EXPECT_FALSE(AcquireLockFile("Z.ope", "123"));
    ASSERT_EQ(boxes_->boxes().size(), 1u);
    EXPECT_EQ(boxes_->boxes()[0].text, "CreateLockFile: UserId = 0");
}

}  // namespace
}  // namespace ctb
