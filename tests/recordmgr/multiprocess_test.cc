// Record locks and crash safety between real processes, on both back ends. Each child is
// forked before the parent opens the database and makes its own connection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "tests/recordmgr/bridge_fixture.h"

namespace ctb::recordmgr::test {
namespace {

char Answer(int16_t status) {
    return status == 0 ? 'y' : static_cast<char>('A' + status % 26);
}

TEST_P(BridgeTest, ARecordLockedInAnotherProcessIsRefusedUntilUnlockOrItsDeath) {
    {
        auto setup = NewBridge();
        Block b{setup.get()};
        ASSERT_EQ(b.Open(1), 0);
        ASSERT_EQ(b.Insert(Rec("L1", 1)), 0);
        ASSERT_EQ(b.Insert(Rec("L2", 2)), 0);
    }
    Child holder([this](int in, int out) {
        auto rm = NewBridge();
        Block b{rm.get()};
        b.Open(1);
        char cmd;
        while (::read(in, &cmd, 1) == 1) {
            int16_t s = 0;
            if (cmd == 'L') s = b.Get(Op::kGetEqual + Op::kLock, 0, "L1  ");
            if (cmd == 'U') s = b.Unlock(-2);
            const char a = Answer(s);
            (void)!::write(out, &a, 1);
        }
    });
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.Ask('L'), 'y');

    auto rm = NewBridge();
    Block b{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    EXPECT_EQ(b.Get(Op::kGetEqual + Op::kLock, 0, "L1  "), Status::kRecordInUse);
    ASSERT_EQ(b.Get(Op::kGetEqual, 0, "L1  "), 0);  // reading without lock is allowed
    EXPECT_EQ(b.Update(Rec("L1", 10)), Status::kRecordInUse);
    EXPECT_EQ(b.Delete(), Status::kRecordInUse);
    EXPECT_EQ(b.Get(Op::kGetEqual + Op::kLock, 0, "L2  "), 0);  // another record is free

    ASSERT_EQ(holder.Ask('U'), 'y');
    ASSERT_EQ(b.Get(Op::kGetEqual + Op::kLock, 0, "L1  "), 0);
    EXPECT_EQ(holder.Ask('L'), Answer(Status::kRecordInUse));  // now this process holds it
    ASSERT_EQ(b.Unlock(-2), 0);

    ASSERT_EQ(holder.Ask('L'), 'y');
    EXPECT_EQ(b.Get(Op::kGetEqual + Op::kLock, 0, "L1  "), Status::kRecordInUse);
    holder.Kill();
    ASSERT_EQ(
        UntilNot(Status::kRecordInUse, [&] { return b.Get(Op::kGetEqual + Op::kLock, 0, "L1  "); }),
        0);
    EXPECT_EQ(b.Update(Rec("L1", 11)), 0);
}

// Inside a write transaction the writer is spared the probe of each record only while no
// other process holds a record lock of the file: a lock held before, or taken while the writer
// itself holds one, still refuses the write, and a lock asked for meanwhile waits for the
// commit and reads what it committed. (The SQLite back end's lock gate.)
TEST_P(BridgeTest, AWriterInATransactionStillSeesRecordLocksAndALockWaitsForItsCommit) {
    if (Postgres()) GTEST_SKIP() << "the lock gate is the SQLite back end's";
    {
        auto setup = NewBridge();
        Block b{setup.get()};
        ASSERT_EQ(b.Open(1), 0);
        for (const char* code : {"L1", "L2", "L3"}) ASSERT_EQ(b.Insert(Rec(code, 1)), 0);
    }
    Child locker([this](int in, int out) {
        auto rm = NewBridge();
        Block b{rm.get()};
        b.Open(1);
        char cmd;
        while (::read(in, &cmd, 1) == 1) {
            char a = 0;
            if (cmd == 'U') {
                a = Answer(b.Unlock(-2));
            } else {  // lock L<cmd>: the number of the record read, or the status
                const int16_t s =
                    b.Get(Op::kGetEqual + Op::kLock, 0, std::string("L") + cmd + "  ");
                a = s == 0 ? static_cast<char>('0' + NumberOf(b.rec)) : Answer(s);
            }
            (void)!::write(out, &a, 1);
        }
    });
    ASSERT_TRUE(locker.started());
    auto rm = NewBridge();
    Block b{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    auto update = [&](const char* code, int16_t number) {
        const int16_t s = b.Get(Op::kGetEqual, 0, std::string(code) + "  ");
        return s != 0 ? s : b.Update(Rec(code, number));
    };

    // A lock held before the transaction.
    ASSERT_EQ(locker.Ask('1'), '1');
    ASSERT_EQ(rm->SetTransaction(true), 0);
    EXPECT_EQ(update("L2", 2), 0);
    EXPECT_EQ(update("L1", 2), Status::kRecordInUse);
    ASSERT_EQ(rm->CommitTransaction(), 0);
    ASSERT_EQ(locker.Ask('U'), 'y');

    // A lock asked for while the writer holds the file's gate waits for the commit.
    ASSERT_EQ(rm->SetTransaction(true), 0);
    EXPECT_EQ(update("L2", 3), 0);
    char answer = 0;
    std::thread ask([&] { answer = locker.Ask('2'); });
    ::usleep(200000);  // time for a lock that did not wait to read the old record
    EXPECT_EQ(update("L3", 3), 0);
    ASSERT_EQ(rm->CommitTransaction(), 0);
    ask.join();
    EXPECT_EQ(answer, '3');
    ASSERT_EQ(rm->SetTransaction(true), 0);
    EXPECT_EQ(update("L2", 4), Status::kRecordInUse);
    ASSERT_EQ(rm->CommitTransaction(), 0);
    ASSERT_EQ(locker.Ask('U'), 'y');

    // The writer locks a record itself: others may lock then too, and are seen.
    ASSERT_EQ(rm->SetTransaction(true), 0);
    EXPECT_EQ(update("L3", 4), 0);
    ASSERT_EQ(b.Get(Op::kGetEqual + Op::kLock, 0, "L3  "), 0);
    EXPECT_EQ(locker.Ask('1'), '1');
    EXPECT_EQ(update("L1", 4), Status::kRecordInUse);
    EXPECT_EQ(update("L2", 4), 0);
    ASSERT_EQ(rm->CommitTransaction(), 0);
}

// The child inserts numbered records in transactions of 50, telling the parent after each
// commit, until it is killed.
TEST_P(BridgeTest, AProcessKilledInABatchLeavesAConsistentPrefix) {
    constexpr int kPerTransaction = 50;
    Child writer([this](int, int out) {
        auto rm = NewBridge();
        Block b{rm.get()};
        if (b.Open(1) != 0) return;
        for (int i = 0; i < 30000; ++i) {
            if (i % kPerTransaction == 0 && rm->SetTransaction(true) != 0) return;
            char code[8];
            std::snprintf(code, sizeof code, "%04X", i);
            if (b.Insert(Rec(code, static_cast<int16_t>(i), std::string(14, 'x'))) != 0) return;
            if (i % kPerTransaction == kPerTransaction - 1) {
                if (rm->CommitTransaction() != 0) return;
                (void)!::write(out, "c", 1);
            }
        }
    });
    ASSERT_TRUE(writer.started());
    int commits = 0;
    while (commits < 40 && writer.Read() == 'c') ++commits;
    ASSERT_EQ(commits, 40);
    writer.Kill();

    if (!Postgres()) {
        // On PostgreSQL the server rolls back the killed session's transaction itself.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

    auto rm = NewBridge();
    Block b{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    int count = 0;
    uint32_t last_pos = 0;
    for (int16_t s = b.Get(Op::kGetFirst, 1); s == 0; s = b.Get(Op::kGetNext, 1), ++count) {
        ASSERT_EQ(NumberOf(b.rec), count) << "not a prefix of the batch";
        ASSERT_GT(b.Position(), last_pos);
        last_pos = b.Position();
    }
    EXPECT_GE(count, commits * kPerTransaction);
    EXPECT_EQ(count % kPerTransaction, 0) << "a transaction was left half-written";
    ASSERT_EQ(b.Insert(Rec("NEXT", -1)), 0);  // the counter is consistent with the records
    EXPECT_GT(b.Position(), last_pos);
}

// What a process writes while it holds a record's lock (say, a company's records under the
// lock of its registry record) is seen by the next holder: a lock released inside the write
// transaction is given to another only once the transaction has ended.
TEST_P(BridgeTest, ARecordUnlockedInsideATransactionIsLockedElsewhereOnlyAfterItEnds) {
    if (!Postgres()) {
        GTEST_SKIP() << "on the embedded database no other writer begins before the commit";
    }
    auto rm = NewBridge();
    auto other = NewBridge();
    Block b{rm.get()}, o{other.get()};
    ASSERT_EQ(b.Open(1), 0);
    ASSERT_EQ(o.Open(1), 0);
    ASSERT_EQ(b.Insert(Rec("U1", 1)), 0);
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        const std::string code = commit ? "C1" : "R1";
        ASSERT_EQ(rm->SetTransaction(true), 0);
        ASSERT_EQ(b.Get(Op::kGetEqual + Op::kLock, 0, "U1  "), 0);
        ASSERT_EQ(b.Insert(Rec(code, 2)), 0);
        ASSERT_EQ(b.Unlock(-2), 0);
        EXPECT_EQ(o.Get(Op::kGetEqual + Op::kLock, 0, "U1  "), Status::kRecordInUse);
        ASSERT_EQ(b.Get(Op::kGetEqual + Op::kLock, 0, "U1  "), 0);  // still this process's
        ASSERT_EQ(b.Close(), 0);
        EXPECT_EQ(o.Get(Op::kGetEqual + Op::kLock, 0, "U1  "), Status::kRecordInUse);
        ASSERT_EQ(commit ? rm->CommitTransaction() : rm->RollbackTransaction(), 0);
        ASSERT_EQ(o.Get(Op::kGetEqual + Op::kLock, 0, "U1  "), 0);
        EXPECT_EQ(o.Get(Op::kGetEqual, 0, code + "  "), commit ? 0 : Status::kKeyNotFound);
        ASSERT_EQ(o.Unlock(-2), 0);
        ASSERT_EQ(b.Open(1), 0);
    }
}

}  // namespace
}  // namespace ctb::recordmgr::test
