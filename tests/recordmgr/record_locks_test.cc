#include "recordmgr/record_locks.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/test_home.h"

namespace ctb::recordmgr {
namespace {

// Two RecordLocks of one process (two connections to one database) keep each other out as two
// processes would, while the owners within one RecordLocks share what it holds; each record
// is given up on its own.
TEST(RecordLocksTest, TwoConnectionsOfOneProcessRefuseEachOtherAndRecordsGoOneByOne) {
    test::TempDir dir;
    const std::string path = dir.path() + "/db.sqlite-locks";
    RecordLocks a, b;
    ASSERT_EQ(a.Open(path), 0);
    ASSERT_EQ(b.Open(path), 0);
    const int64_t r1 = RecordLocks::RecordByte(3, 1), r2 = RecordLocks::RecordByte(3, 2);

    ASSERT_EQ(a.LockRecord(r1, /*owner=*/1), 0);
    EXPECT_EQ(a.LockRecord(r1, /*owner=*/2), 0);  // held here: whichever owner asks
    ASSERT_EQ(a.LockRecord(r2, /*owner=*/2), 0);
    EXPECT_TRUE(a.HeldHere(r1));
    EXPECT_FALSE(a.HeldElsewhere(r1));
    EXPECT_EQ(b.LockRecord(r1, 1), EAGAIN);
    EXPECT_FALSE(b.HeldHere(r1));
    EXPECT_TRUE(b.HeldElsewhere(r1));
    EXPECT_TRUE(b.HeldElsewhere(r2));

    a.UnlockRecord(r1);  // r2, next to it, stays held
    EXPECT_FALSE(b.HeldElsewhere(r1));
    EXPECT_TRUE(b.HeldElsewhere(r2));
    EXPECT_EQ(b.LockRecord(r1, 1), 0);
    EXPECT_EQ(a.LockRecord(r1, 1), EAGAIN);
    EXPECT_TRUE(a.HeldElsewhere(r1));

    a.UnlockOwner(1);  // owns nothing any more: r2 stays
    EXPECT_EQ(b.LockRecord(r2, 1), EAGAIN);
    a.UnlockOwner(2);
    EXPECT_EQ(b.LockRecord(r2, 1), 0);

    b.Close();  // closing gives up every record
    EXPECT_EQ(a.LockRecord(r1, 1), 0);
    EXPECT_EQ(a.LockRecord(r2, 1), 0);
}

// An owner's records are given up together, in as few calls as their neighbours allow: every
// one of them goes, in every table, and a record another owner holds between them stays held.
TEST(RecordLocksTest, AnOwnersRecordsGoTogetherButAnotherOwnersBetweenThemStay) {
    test::TempDir dir;
    const std::string path = dir.path() + "/db.sqlite-locks";
    RecordLocks a, b;
    ASSERT_EQ(a.Open(path), 0);
    ASSERT_EQ(b.Open(path), 0);
    const auto r = [](int64_t table, uint32_t pos) { return RecordLocks::RecordByte(table, pos); };
    for (const uint32_t pos : {1u, 2u, 3u, 5u, 7u}) ASSERT_EQ(a.LockRecord(r(3, pos), 1), 0);
    ASSERT_EQ(a.LockRecord(r(3, 4), 2), 0);
    ASSERT_EQ(a.LockRecord(r(4, 1), 1), 0);
    a.UnlockOwner(1);
    for (const uint32_t pos : {1u, 2u, 3u, 5u, 6u, 7u}) EXPECT_EQ(b.LockRecord(r(3, pos), 1), 0);
    EXPECT_EQ(b.LockRecord(r(4, 1), 1), 0);
    EXPECT_EQ(b.LockRecord(r(3, 4), 1), EAGAIN);
    EXPECT_TRUE(a.HeldHere(r(3, 4)));
}

}  // namespace
}  // namespace ctb::recordmgr
