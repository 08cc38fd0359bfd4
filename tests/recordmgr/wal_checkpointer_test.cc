// The record manager's SQLite connection copies its write-ahead log back from a thread of its
// own: the log stays bounded, colleagues are never refused, and the close leaves everything in
// the database file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "recordmgr/sqlite_db.h"
#include "tests/support/test_home.h"

namespace ctb::recordmgr {
namespace {

namespace fs = std::filesystem;

// Small limits, so that a test of a few hundred commits sees many passes and waits.
constexpr CheckpointLimits kLimits{32, 256};
constexpr int kRowsPerCommit = 8;  // a page each: about ten frames per commit
constexpr int kFrameBytes = 4096 + 24;

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseDb>;

// A colleague's connection, which never waits for a lock: any it met would show as busy. Its
// commits do not sync, to keep the test short.
Connection Colleague(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return Connection(db);
}

int64_t Count(sqlite3* db, int* rc) {
    sqlite3_stmt* q = nullptr;
    *rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &q, nullptr);
    int64_t n = -1;
    if (*rc == SQLITE_OK && (*rc = sqlite3_step(q)) == SQLITE_ROW) {
        n = sqlite3_column_int64(q, 0);
        *rc = SQLITE_OK;
    }
    sqlite3_finalize(q);
    return n;
}

class WalCheckpointerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(db_.Open(path_, 5000, kLimits), SQLITE_OK);
        ASSERT_EQ(db_.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)"), SQLITE_OK);
    }
    int Commit() {
        return db_.Exec(
            "BEGIN IMMEDIATE; INSERT INTO t (v) SELECT randomblob(3000) FROM "
            "(SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 "
            "UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL "
            "SELECT 8); COMMIT");
    }
    int64_t LogFrames() const {
        std::error_code ec;
        const auto size = fs::file_size(path_ + "-wal", ec);
        return ec ? 0 : static_cast<int64_t>(size) / kFrameBytes;
    }

    test::TempDir dir_;
    const std::string path_ = dir_.path() + "/t.sqlite";
    SqliteDb db_;
};

// The writer never gives the thread a moment between its commits: the log would start afresh
// only by chance and grow with every commit.
TEST_F(WalCheckpointerTest, TheLogStaysBoundedOverALongRunOfCommits) {
    constexpr int kCommits = 600;
    for (int i = 0; i < kCommits; ++i) ASSERT_EQ(Commit(), SQLITE_OK) << i;
    EXPECT_GT(db_.checkpoint_passes(), 0u);
    // Longest log: the waiting length, one pass's growth more while the thread was busy, plus
    // one commit's frames.
    EXPECT_LE(LogFrames(), kLimits.wait_frames + kLimits.pass_frames + 2 * kRowsPerCommit);
    int rc = 0;
    EXPECT_EQ(Count(db_.get(), &rc), kCommits * kRowsPerCommit);
}

// Passes run while a colleague writes between the writer's commits and another reads, never
// waiting for a lock: neither is ever refused. A reader's long snapshot holds the log back only
// until it ends.
TEST_F(WalCheckpointerTest, ColleaguesAreNeverRefusedWhilePassesRun) {
    Connection writer = Colleague(path_);
    Connection reader = Colleague(path_);
    constexpr int kHeldFrom = 100, kHeldUntil = 200, kEnd = 400;
    int64_t rows = 0, held_rows = 0, longest = 0;
    for (int i = 0; i < kEnd; ++i) {
        ASSERT_EQ(Commit(), SQLITE_OK) << i;
        ASSERT_EQ(sqlite3_exec(writer.get(),
                               "BEGIN IMMEDIATE; INSERT INTO t VALUES (NULL, 0); "
                               "COMMIT",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << i;
        rows += kRowsPerCommit + 1;
        if (i == kHeldFrom) {
            ASSERT_EQ(sqlite3_exec(reader.get(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
            held_rows = rows;
        }
        int rc = 0;
        const int64_t seen = Count(reader.get(), &rc);
        ASSERT_EQ(rc, SQLITE_OK) << i;
        EXPECT_EQ(seen, i >= kHeldFrom && i < kHeldUntil ? held_rows : rows) << i;
        if (i == kHeldUntil - 1) {
            ASSERT_EQ(sqlite3_exec(reader.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
            longest = LogFrames();
        }
    }
    EXPECT_GT(db_.checkpoint_passes(), 0u);
    // The log started afresh soon after the snapshot ended, and did not grow again.
    EXPECT_GT(longest, kLimits.wait_frames);
    EXPECT_LE(LogFrames(), longest + 2 * kLimits.pass_frames);
}

// The close stops the thread and closes its connection first, so that the writer's close can
// copy the rest of the log and remove it: the database file alone then holds every row.
TEST_F(WalCheckpointerTest, TheCloseLeavesEveryRowInTheDatabaseFile) {
    constexpr int kCommits = 150;
    for (int i = 0; i < kCommits; ++i) ASSERT_EQ(Commit(), SQLITE_OK) << i;
    ASSERT_GT(db_.checkpoint_passes(), 0u);
    db_.Close();
    EXPECT_FALSE(fs::exists(path_ + "-wal"));
    const std::string alone = dir_.path() + "/copy.sqlite";
    fs::copy_file(path_, alone);
    Connection copy = Colleague(alone);
    int rc = 0;
    EXPECT_EQ(Count(copy.get(), &rc), kCommits * kRowsPerCommit);
    EXPECT_EQ(rc, SQLITE_OK);
}

}  // namespace
}  // namespace ctb::recordmgr
