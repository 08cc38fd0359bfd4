// Units of work and the write group: what a unit keeps or undoes, and what a process holds
// while it does other work (real processes: each makes its own connection after the fork).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "env/archive_paths.h"
#include "env/formstate.h"
#include "env/locks.h"
#include "env/sysutil.h"
#include "env/user_access.h"
#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/state.h"
#include "tests/env/child.h"
#include "tests/storage/storage_fixture.h"

namespace ctb {
namespace {

constexpr const char* kArchive = "B-01012023-31122023";

class WriteUnitTest : public test::StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        MakeInstallation();
        LoadRecordSets();
        test::SignInToArchive(kArchive);
        EngineGlobals().program_path_override = "C:";
    }
    void TearDown() override {
        if (host_loaded_) host_.Unload();
        ResetEngineState();
        StorageTest::TearDown();
    }

    // This process's connection; a test forks its children before calling it.
    bool Connect() {
        if (!InitDbBridge()) return false;
        host_.Load();
        host_loaded_ = true;
        return true;
    }

    static int16_t Insert(long line, const std::string& company = "0001") {
        StorageGlobals().g_Ilin = 130;
        AreaSetKeyPadre(1, company);
        AreaSetKeyMov(130, line);
        AreaNew(130);
        std::string position, key;
        return BtrInsert(&position, 1, &key);
    }

    static int Count() {
        StorageGlobals().g_Ilin = 130;
        std::string position, key;
        int n = 0;
        for (int16_t s = BtrGetGreaterOrEqual(&position, 1, "0001", &key); s == 0;
             s = BtrGetNext(&position, 1, key, &key))
            ++n;
        return n;
    }

    // True when another connection can take the database's write lock at once.
    bool WriteLockFree() const {
        sqlite3* db = nullptr;
        const std::string path = Native("C:\\STUDIO\\DB\\cvstudio.sqlite");
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return false;
        }
        sqlite3_busy_timeout(db, 0);
        const bool free = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == 0;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return free;
    }

    // Creates table 130's file with `n` records in a process of its own, which then ends.
    void Prepare(int n) {
        test::Child setup([&] {
            if (!Connect()) return 'x';
            for (int i = 1; i <= n; ++i)
                if (Insert(i) != 0) return 'i';
            BtrCloseAll();
            return 'y';
        });
        ASSERT_EQ(setup.Result(), 'y');
        setup.Release();
    }

    FrmRidotto host_;
    bool host_loaded_ = false;
};

TEST_F(WriteUnitTest, RollbackUndoesOnlyTheUnitInProgress) {
    ASSERT_TRUE(Connect());
    ASSERT_EQ(BeginWriteUnit(), 0);
    ASSERT_EQ(Insert(1), 0);  // creates the file inside the group
    ASSERT_EQ(Insert(2), 0);
    ASSERT_EQ(EndWriteUnit(), 0);  // the group goes on unless its limits were reached
    ASSERT_EQ(BeginWriteUnit(), 0);
    ASSERT_EQ(Insert(3), 0);
    ASSERT_EQ(Insert(4), 0);
    ASSERT_EQ(RollbackWriteUnit(), 0);
    ASSERT_EQ(CommitPendingWrites(), 0);
    EXPECT_EQ(Count(), 2);
    // A rollback of the unit that created the file forgets it: writing creates it again.
    ASSERT_EQ(BeginWriteUnit(), 0);
    StorageGlobals().g_Ilin = 70;  // file 160, not created yet
    AreaNew(70);
    std::string position, key;
    ASSERT_EQ(BtrInsert(&position, 1, &key), 0);
    ASSERT_EQ(RollbackWriteUnit(), 0);
    ASSERT_EQ(BtrInsert(&position, 1, &key), 0);
    EXPECT_TRUE(boxes_->boxes().empty());
}

TEST_F(WriteUnitTest, AnOpenUnitNeverCommitsOnItsOwnAndItsEndChecksTheLimits) {
    ASSERT_TRUE(Connect());
    ASSERT_EQ(BeginWriteUnit(), 0);
    for (int i = 1; i <= kGroupMaxCalls + 5; ++i) ASSERT_EQ(Insert(i), 0);
    EXPECT_TRUE(CurrentDbBridge()->Transaction());
    ASSERT_EQ(RollbackWriteUnit(), 0);  // the first unit of the group: the whole group
    EXPECT_EQ(Count(), 0);
    ASSERT_EQ(BeginWriteUnit(), 0);
    for (int i = 1; i <= kGroupMaxCalls + 5; ++i) ASSERT_EQ(Insert(i), 0);
    ASSERT_EQ(EndWriteUnit(), 0);
    EXPECT_FALSE(CurrentDbBridge()->Transaction());  // committed at the unit's end
    EXPECT_EQ(Count(), kGroupMaxCalls + 5);
}

// What a process holds while it does something else than record calls: the other process
// must be able to write at once.
TEST_F(WriteUnitTest, NothingHeldWhileTheProgramDoesOtherWork) {
    Prepare(3);
    struct Case {
        const char* what;
        std::function<bool()> work;
    };
    const Case cases[] = {
        {"inserts outside a unit",
         [] {
             for (int i = 10; i < 15; ++i)
                 if (Insert(i) != 0) return false;
             return true;
         }},
        {"open, read and walk of an existing file", [] { return Count() >= 3; }},
        {"a unit ended, then a read",
         [] {
             if (BeginWriteUnit() != 0 || Insert(20) != 0 || EndWriteUnit() != 0) return false;
             std::string position, key = "0001";
             StorageGlobals().g_Ilin = 130;
             return BtrGetGreaterOrEqual(&position, 1, key, &key) == 0;
         }},
        {"a unit ended, then an explicit commit",
         [] {
             return BeginWriteUnit() == 0 && Insert(30) == 0 && EndWriteUnit() == 0 &&
                    CommitPendingWrites() == 0;
         }},
    };
    for (const Case& c : cases) {
        test::Child worker([&] {
            if (!Connect()) return 'x';
            return c.work() ? 'y' : 'n';
        });
        ASSERT_EQ(worker.Result(), 'y') << c.what;
        // The worker now idles, as a program busy elsewhere would.
        EXPECT_TRUE(WriteLockFree()) << c.what;
        worker.Release();
    }
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Count(), 3 + 5 + 1 + 1);
}

TEST_F(WriteUnitTest, AProcessKilledInAUnitLeavesTheCompletedUnitsOnly) {
    Prepare(0);
    test::Child worker([&] {
        if (!Connect()) return 'x';
        if (BeginWriteUnit() != 0 || Insert(1) != 0 || Insert(2) != 0 || EndWriteUnit() != 0)
            return 'n';
        if (CommitPendingWrites() != 0) return 'c';
        if (BeginWriteUnit() != 0 || Insert(3) != 0 || EndWriteUnit() != 0) return 'n';
        if (BeginWriteUnit() != 0 || Insert(4) != 0) return 'n';
        return 'y';
    });
    ASSERT_EQ(worker.Result(), 'y');
    EXPECT_FALSE(WriteLockFree());  // a unit is in progress
    worker.Kill();
    ASSERT_TRUE(Connect());
    // The committed unit is there; the completed but uncommitted one went with the group.
    EXPECT_EQ(Count(), 2);
}

// Inside a unit, releasing an operation lock commits nothing and keeps the lock file: a process
// killed after the release leaves nothing of the unit, and a colleague is refused the lock
// until the unit's writes are committed, or undone with the whole group. Taken again meanwhile,
// the lock is there at once.
TEST_F(WriteUnitTest, ALockReleasedInAUnitIsHeldUntilTheUnitsWritesAreCommitted) {
    Prepare(0);
    const auto colleague_takes_lock = [&] {
        test::Child colleague([&] {
            if (!Connect()) return 'x';
            StorageGlobals().g_Ilin = 130;
            StorageGlobals().g_NoBtrError = true;  // a refusal answers without a box
            if (LockOperation("0001") != 1) return 'n';
            return UnlockOperation("0001") ? 'y' : 'u';
        });
        return colleague.Result();
    };
    const auto records = [&] {
        test::Child reader([&] { return Connect() ? static_cast<char>('0' + Count()) : 'x'; });
        return reader.Result();
    };
    enum Then { kKilled, kCommitted, kRolledBack };
    for (const Then then : {kKilled, kCommitted, kRolledBack}) {
        test::Child worker([&] {
            if (!Connect()) return 'x';
            const long line = 10 * then;
            if (BeginWriteUnit() != 0 || Insert(line + 1) != 0 || LockOperation("0001") != 1)
                return 'n';
            if (Insert(line + 2) != 0 || !UnlockOperation("0001") || Insert(line + 3) != 0)
                return 'n';
            if (LockOperation("0001") != 1 || !UnlockOperation("0001")) return 'r';
            // The end of a pass: the unit ends and the group commits.
            if (then == kCommitted && (EndWriteUnit() != 0 || CommitPendingWrites() != 0))
                return 'e';
            if (then == kRolledBack && RollbackWriteUnit() != 0) return 'b';
            return 'y';
        });
        ASSERT_EQ(worker.Result(), 'y') << then;
        EXPECT_EQ(colleague_takes_lock(), then == kKilled ? 'n' : 'y') << then;
        EXPECT_EQ(records(), then == kKilled ? '0' : '3') << then;  // the committed unit's
        if (then != kKilled) {
            worker.Release();
        } else {
            worker.Kill();
            EXPECT_EQ(records(), '0');  // nothing of the unit was committed at the release
            EXPECT_EQ(colleague_takes_lock(), 'y');  // the killed holder's file is stale
        }
    }
}

// Reads record 1 with its lock (retrying while another holds it), changes its image,
// updates and unlocks: what `ctb2bil-admin arc set` does, here inside a unit of work as the
// transfer would (the group, and with it the lock, then outlives the unlock), ended by the
// commit at the end of a pass.
int16_t ChangeUnderLock(const std::function<void(std::string*)>& change) {
    StorageGlobals().g_Ilin = 130;
    StorageGlobals().g_NoBtrError = true;  // a held lock answers 84 without a box
    AreaSetKeyPadre(1, "0001");
    AreaSetKeyMov(130, 1);
    AreaNew(130);
    const std::string first = AreaGet(130).substr(12, 13);
    std::string position, key;
    int16_t s = 84;
    for (int attempt = 0; attempt < 20000 && s == 84; ++attempt) {
        key = first;
        s = BtrGetEqual(&position, 1, &key, nullptr, recordmgr::Op::kLock);
        if (s == 84) ::usleep(500);
    }
    if (s != 0) return s;
    BeginWriteUnit();
    std::string image = AreaGet(130);
    change(&image);
    AreaPut(130, image);
    if (int16_t u = BtrUpdate(&position, 1, nullptr)) return u;
    s = BtrUnlock();
    EndWriteUnit();
    CommitPendingWrites();
    return s;
}

int16_t SetUnderLock(int offset, const std::string& text) {
    return ChangeUnderLock([&](std::string* image) {
        image->replace(static_cast<size_t>(offset) - 1, text.size(), text);
    });
}

// Adds 1 to the 3-digit counter at `offset` (blank counts as 0).
int16_t IncrementUnderLock(int offset) {
    return ChangeUnderLock([&](std::string* image) {
        const std::string now = image->substr(static_cast<size_t>(offset) - 1, 3);
        const int n = now.find_first_not_of(" \0", 0, 2) == std::string::npos ? 0 : std::stoi(now);
        char next[16];
        std::snprintf(next, sizeof next, "%03d", n + 1);
        image->replace(static_cast<size_t>(offset) - 1, 3, next);
    });
}

std::string Image(int offset, size_t n) {
    StorageGlobals().g_Ilin = 130;
    AreaSetKeyPadre(1, "0001");
    AreaSetKeyMov(130, 1);
    AreaNew(130);
    std::string key = AreaGet(130).substr(12, 13), position;
    if (BtrGetEqual(&position, 1, &key) != 0) return "";
    return AreaGet(130).substr(static_cast<size_t>(offset) - 1, n);
}

TEST_F(WriteUnitTest, AWriteUnderALockIsCommittedBeforeTheLockGoes) {
    Prepare(1);
    // The first writer stays right after its commit, where the lock has just gone.
    test::Child first([&] {
        if (!Connect()) return 'x';
        return SetUnderLock(30, "AAAA") == 0 ? 'y' : 'n';
    });
    ASSERT_EQ(first.Result(), 'y');
    test::Child second([&] {
        if (!Connect()) return 'x';
        return SetUnderLock(40, "BBBB") == 0 ? 'y' : 'n';
    });
    ASSERT_EQ(second.Result(), 'y');
    second.Release();
    first.Release();
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Image(30, 4), "AAAA");
    EXPECT_EQ(Image(40, 4), "BBBB");
}

TEST_F(WriteUnitTest, TwoProcessesCountingUnderTheSameLockLoseNoUpdate) {
    Prepare(1);
    constexpr int kRounds = 40;
    const auto counter = [&](int offset) {
        return [&, offset]() -> char {
            if (!Connect()) return 'x';
            for (int i = 0; i < kRounds; ++i)
                if (IncrementUnderLock(offset) != 0) return 'n';
            return 'y';
        };
    };
    test::Child one(counter(30));
    test::Child two(counter(40));
    EXPECT_EQ(one.Result(), 'y');
    EXPECT_EQ(two.Result(), 'y');
    one.Release();
    two.Release();
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Image(30, 3), "040");
    EXPECT_EQ(Image(40, 3), "040");
}

// The orderly exit between real processes: a child writes until it is stopped by a signal
// (or fails with an exception), and ends with status 2 through the closing steps.
TEST_F(WriteUnitTest, StopSignalsAndEscapingErrorsEndThroughTheOrderlyExit) {
    Prepare(0);
    struct Case {
        int signal_number;  // 0: an exception escapes instead
        bool in_units;
        const char* why;
    };
    const Case cases[] = {
        {SIGTERM, true, "SIGTERM"},
        {SIGINT, true, "SIGINT"},
        {SIGHUP, false, "SIGHUP"},
        {0, true, "errore imprevisto: guasto simulato"},
    };
    const std::string err_file = tmp_->path() + "/child.err";
    int company = 1;
    int expected = 0;
    for (const Case& c : cases) {
        char code[8];
        std::snprintf(code, sizeof code, "%04d", company++ % 10000);
        int ready[2], report[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(report), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 2);
            int inserted = 0;
            const int status = RunWithOrderlyExit([&] {
                if (!Connect()) return 9;
                StorageGlobals().g_Ilin = 130;
                if (LockOperation("0001") != 1) return 8;
                long line = 1;
                if (c.in_units) {
                    BeginWriteUnit();
                    for (; line <= 5; ++line) inserted += Insert(line, code) == 0;
                    EndWriteUnit();
                    BeginWriteUnit();
                } else {
                    // Some writes are kept before the signal can come, whenever it comes.
                    for (; line <= 5; ++line) inserted += Insert(line, code) == 0;
                }
                (void)!::write(ready[1], "r", 1);
                for (;; ++line) {
                    if (line > 9000) {  // reads from here: still record calls
                        line = 9000;
                        Count();
                        continue;
                    }
                    if (Insert(line, code) == 0 && !c.in_units) ++inserted;
                    if (c.signal_number == 0 && line == 50)
                        throw std::runtime_error("guasto simulato");
                }
                return 0;
            });
            (void)!::write(report[1], &inserted, sizeof inserted);
            ::_exit(status);
        }
        ::close(ready[1]);
        ::close(report[1]);
        char r = 0;
        ASSERT_EQ(::read(ready[0], &r, 1), 1) << c.why;
        if (c.signal_number != 0) ::kill(pid, c.signal_number);
        int inserted = -1;
        ASSERT_EQ(::read(report[0], &inserted, sizeof inserted),
                  static_cast<ssize_t>(sizeof inserted))
            << c.why;
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(ready[0]);
        ::close(report[0]);
        ASSERT_TRUE(WIFEXITED(status)) << c.why;
        EXPECT_EQ(WEXITSTATUS(status), 2) << c.why;
        std::ifstream in(err_file);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("[-] critical"), std::string::npos) << c.why << text.str();
        EXPECT_NE(text.str().find(std::string("Elaborazione interrotta: ")), std::string::npos)
            << text.str();
        EXPECT_NE(text.str().find(c.why), std::string::npos) << c.why << text.str();
        // What returned 0 outside a unit, and the completed unit, are kept; the unit in
        // progress is not.
        expected += c.in_units ? 5 : inserted;
        EXPECT_GT(inserted, 0) << c.why;
        std::vector<std::string> locks;
        for (const auto& entry : std::filesystem::directory_iterator(Native(LockFolder())))
            if (entry.path().extension() == ".ope") locks.push_back(entry.path().filename());
        EXPECT_TRUE(locks.empty()) << c.why << ": " << locks.front();
    }
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Count(), expected);
}

}  // namespace
}  // namespace ctb
