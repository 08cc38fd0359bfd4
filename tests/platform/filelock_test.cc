#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/filelock.h"
#include "platform/state.h"
#include "tests/support/test_home.h"

namespace ctb::platform {
namespace {

// A child process that takes the lock, tells the parent through a pipe, and waits to be killed.
pid_t HoldInChild(const std::string& path) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::unique_ptr<FileLock> lock;
        const char ok = FileLock::TryAcquire(path, 0, 0, true, &lock) == 0 ? 'y' : 'n';
        (void)!::write(fds[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char got = 0;
    (void)!::read(fds[0], &got, 1);
    ::close(fds[0]), ::close(fds[1]);
    return got == 'y' ? pid : -1;
}

TEST(FileLock, AnotherProcessIsRefusedUntilTheHolderDies) {
    test::TempDir dir;
    const std::string path = dir.path() + "/x.lck";
    const pid_t child = HoldInChild(path);
    ASSERT_GT(child, 0);
    std::unique_ptr<FileLock> lock;
    EXPECT_EQ(FileLock::TryAcquire(path, 0, 0, true, &lock), EAGAIN);
    EXPECT_TRUE(LockHeldElsewhere(path, 0, 0));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(LockHeldElsewhere(path, 0, 0));
    EXPECT_EQ(FileLock::TryAcquire(path, 0, 0, true, &lock), 0);
}

TEST(FileLock, SecondOpenInTheSameProcessConflictsAndRangesAreIndependent) {
    test::TempDir dir;
    const std::string path = dir.path() + "/r.lck";
    std::unique_ptr<FileLock> a, b, c;
    ASSERT_EQ(FileLock::TryAcquire(path, 10, 1, true, &a), 0);
    EXPECT_EQ(FileLock::TryAcquire(path, 10, 1, true, &b), EAGAIN);
    EXPECT_EQ(FileLock::TryAcquire(path, 11, 1, true, &c), 0);
    a.reset();
    EXPECT_EQ(FileLock::TryAcquire(path, 10, 1, true, &b), 0);
}

// Unlock gives up the lock and keeps the file open: another holder may take it meanwhile, and
// Relock is refused until that one lets go, then takes the same range again. Created tells a
// file the open made from one found at the name.
TEST(FileLock, UnlockLeavesTheFileFreeAndRelockTakesTheSameRangeAgain) {
    test::TempDir dir;
    const std::string path = dir.path() + "/u.lck";
    std::unique_ptr<FileLock> a, b;
    ASSERT_EQ(FileLock::TryAcquire(path, 10, 1, true, &a), 0);
    EXPECT_TRUE(a->Created());
    ASSERT_EQ(a->Unlock(), 0);
    EXPECT_FALSE(LockHeldElsewhere(path, 10, 1));
    ASSERT_EQ(FileLock::TryAcquire(path, 10, 1, true, &b), 0);
    EXPECT_FALSE(b->Created());
    EXPECT_EQ(a->Relock(), EAGAIN);
    b.reset();
    ASSERT_EQ(a->Relock(), 0);
    EXPECT_TRUE(LockHeldElsewhere(path, 10, 1));
    EXPECT_FALSE(LockHeldElsewhere(path, 11, 1));
    EXPECT_EQ(FileLock::TryAcquire(path, 10, 1, true, &b), EAGAIN);
}

TEST(FileLock, SharedHoldersCoexistAndKeepAnExclusiveRequestOut) {
    test::TempDir dir;
    const std::string path = dir.path() + "/s.lck";
    std::unique_ptr<FileLock> a, b, x;
    std::unique_ptr<LockProbe> probe;
    ASSERT_EQ(LockProbe::Open(path, true, &probe), 0);
    EXPECT_FALSE(probe->Held(5, 1));
    ASSERT_EQ(FileLock::TryAcquireShared(path, 5, 1, true, &a), 0);
    ASSERT_EQ(FileLock::TryAcquireShared(path, 5, 1, true, &b), 0);
    EXPECT_EQ(FileLock::TryAcquire(path, 5, 1, true, &x), EAGAIN);
    EXPECT_TRUE(probe->Held(5, 1));
    a.reset(), b.reset();
    ASSERT_EQ(FileLock::TryAcquire(path, 5, 1, true, &x), 0);
    EXPECT_EQ(FileLock::TryAcquireShared(path, 5, 1, true, &a), EAGAIN);
    EXPECT_TRUE(probe->Held(5, 1));
    EXPECT_FALSE(probe->Held(6, 1));
}

// A locked file linked at a further name is the same file there, held as before: another
// holder is refused it under that name; a link never replaces a file; removing the name
// path() deletes only a name that is still this file's. By the descriptor, and through /proc.
TEST(FileLock, AFurtherNameIsTheLockedFileAndOnlyItsOwnNameIsRemoved) {
    for (const bool through_proc : {false, true}) {
        SCOPED_TRACE(through_proc ? "/proc" : "descriptor");
        test::TempDir dir;
        const std::string spare = dir.path() + "/spare", name = dir.path() + "/name";
        std::unique_ptr<FileLock> lock, other;
        ASSERT_EQ(FileLock::TryAcquire(spare, 0, 0, true, &lock), 0);
        State().descriptor_links_refused = through_proc;
        std::ofstream(dir.path() + "/taken") << "x";
        EXPECT_EQ(lock->LinkNoReplace(dir.path() + "/taken"), EEXIST);
        EXPECT_EQ(lock->path(), spare);
        ASSERT_EQ(lock->LinkNoReplace(name), 0);
        EXPECT_EQ(lock->path(), name);
        EXPECT_TRUE(lock->StillLinked());
        EXPECT_EQ(FileLock::TryAcquire(name, 0, 0, false, &other), EAGAIN);  // the locked file
        ASSERT_EQ(lock->RemoveName(spare), 0);
        EXPECT_FALSE(std::filesystem::exists(name));
        EXPECT_EQ(lock->path(), spare);
        ASSERT_EQ(lock->LinkNoReplace(name), 0);
        // The name given to another file meanwhile is left alone.
        ASSERT_EQ(::unlink(name.c_str()), 0);
        std::ofstream(name) << "theirs";
        EXPECT_EQ(lock->RemoveName(spare), ENOENT);
        EXPECT_TRUE(std::filesystem::exists(name));
        EXPECT_TRUE(lock->StillLinked());
        // A file with no name left cannot be given one.
        ASSERT_EQ(lock->Unlink(), 0);
        EXPECT_NE(lock->LinkNoReplace(dir.path() + "/again"), 0);
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/again"));
        State().descriptor_links_refused = false;
    }
}

// Ranges held through one RangeLocks: one each, given up one by one, refused to every other
// description. A forked child using its parent's object works through a description of its
// own: it is refused the parent's ranges, sees them held, and cannot give them up.
TEST(RangeLocks, RangesGoOneByOneAndAForkedChildNeverUsesTheParentsDescription) {
    test::TempDir dir;
    const std::string path = dir.path() + "/r.lck";
    std::unique_ptr<RangeLocks> ranges;
    ASSERT_EQ(RangeLocks::Open(path, &ranges), 0);
    ASSERT_EQ(ranges->TryLock(7, 1), 0);
    ASSERT_EQ(ranges->TryLock(8, 1), 0);
    EXPECT_EQ(ranges->TryLock(7, 1), 0);
    EXPECT_FALSE(ranges->Held(7, 2));  // its own ranges do not count
    std::unique_ptr<FileLock> other;
    EXPECT_EQ(FileLock::TryAcquire(path, 8, 1, true, &other), EAGAIN);
    ranges->Unlock(7, 1);
    EXPECT_EQ(FileLock::TryAcquire(path, 7, 1, true, &other), 0);
    EXPECT_TRUE(ranges->Held(7, 1));
    EXPECT_EQ(ranges->TryLock(7, 1), EAGAIN);
    other.reset();

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        char got = 'y';
        if (ranges->TryLock(8, 1) != EAGAIN || !ranges->Held(8, 1)) got = 'n';
        ranges->Unlock(8, 1);
        if (ranges->TryLock(20, 1) != 0) got = 'n';
        (void)!::write(fds[1], &got, 1);
        ::pause();
        ::_exit(0);
    }
    char got = 0;
    (void)!::read(fds[0], &got, 1);
    ::close(fds[0]), ::close(fds[1]);
    EXPECT_EQ(got, 'y');
    EXPECT_EQ(FileLock::TryAcquire(path, 8, 1, true, &other), EAGAIN);  // still the parent's
    EXPECT_TRUE(ranges->Held(20, 1));                                   // the child's own
    EXPECT_EQ(ranges->TryLock(20, 1), EAGAIN);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(ranges->TryLock(20, 1), 0);
}

}  // namespace
}  // namespace ctb::platform
