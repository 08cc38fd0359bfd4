// The change stamp of a record file: equal records between two stamps, whatever this process
// wrote elsewhere; changed by this process's writes to the file, by another connection's
// commit and by a rollback.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "recordmgr/dbbridge.h"
#include "tests/recordmgr/bridge_fixture.h"

namespace ctb::recordmgr::test {
namespace {

using ChangeStampTest = BridgeTest;

// Two bridges act as two connections: rm writes file 1 through mine and file 2 through other,
// while colleague writes file 1 through theirs.
TEST_P(ChangeStampTest, StampsTellWhoseChangesReachedTheFile) {
    auto rm = NewBridge();
    auto colleague = NewBridge();
    Block mine{rm.get()}, other{rm.get()}, theirs{colleague.get()};
    ASSERT_EQ(mine.Open(1), 0);
    ASSERT_EQ(other.Open(2), 0);
    ASSERT_EQ(theirs.Open(1), 0);
    ASSERT_EQ(mine.Insert(Rec("AA", 1)), 0);
    ChangeStamp before;
    // On PostgreSQL FileChangeStamp answers false even for an open file, so the case table runs
    // only on SQLite.
    if (Postgres()) {
        EXPECT_FALSE(rm->FileChangeStamp(1, &before));  // no data version: callers read again
        return;
    }
    ASSERT_FALSE(rm->FileChangeStamp(7, &before));  // never opened here
    const struct {
        const char* what;
        std::function<void()> step;
        // Going by the cases, writes moves with each write call through rm, even a refused one or
        // one to file 2, but not with the colleague's commits. SameRecords turns false on rm's own
        // write to file 1 and on any commit by the colleague, even to file 2.
        bool same_records;
        bool same_writes;
    } cases[] = {
        {"reads", [&] { ASSERT_EQ(mine.Get(Op::kGetEqual, 0, "AA  "), 0); }, true, true},
        {"a write to another file", [&] { ASSERT_EQ(other.Insert(Rec("ZZ", 1)), 0); }, true, false},
        {"a refused write to the file",
         [&] { ASSERT_EQ(mine.Insert(Rec("AA", 2)), Status::kDuplicateKey); }, true, false},
        {"a write to the file", [&] { ASSERT_EQ(mine.Insert(Rec("BB", 1)), 0); }, false, false},
        {"a colleague's commit", [&] { ASSERT_EQ(theirs.Insert(Rec("CC", 1)), 0); }, false, true},
        {"a colleague's commit to another file",
         [&] {
             Block their_other{colleague.get()};
             ASSERT_EQ(their_other.Open(2), 0);
             ASSERT_EQ(their_other.Insert(Rec("YY", 1)), 0);
         },
         false, true},
        {"a colleague's commit between two transactions of this process",
         [&] {
             // The stamp is retaken inside a transaction, which then ends before the colleague
             // commits EE and a second one begins. The after stamp therefore comes from a later
             // transaction.
             ASSERT_EQ(rm->SetTransaction(true), 0);
             ASSERT_TRUE(rm->FileChangeStamp(1, &before));
             ASSERT_EQ(rm->SetTransaction(false), 0);
             ASSERT_EQ(theirs.Insert(Rec("EE", 1)), 0);
             ASSERT_EQ(rm->SetTransaction(true), 0);
         },
         false, true},
        {"a rollback after the stamp",
         [&] {
             // The stamp is taken after DD is written, so writes stays equal and only the rollback
             // dropping DD changes the records.
             ASSERT_EQ(rm->SetTransaction(true), 0);
             ASSERT_EQ(mine.Insert(Rec("DD", 1)), 0);
             ASSERT_TRUE(rm->FileChangeStamp(1, &before));
             ASSERT_EQ(rm->RollbackTransaction(), 0);
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(rm->FileChangeStamp(1, &before));
        c.step();
        ChangeStamp after;
        ASSERT_TRUE(rm->FileChangeStamp(1, &after));
        EXPECT_EQ(after.SameRecords(before), c.same_records);
        EXPECT_EQ(after.writes == before.writes, c.same_writes);
        // The last two cases may leave a transaction open; ending it here lets the next case start
        // outside one.
        if (rm->Transaction()) {
            ASSERT_EQ(rm->SetTransaction(false), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ChangeStampTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), BackendName);

}  // namespace
}  // namespace ctb::recordmgr::test
