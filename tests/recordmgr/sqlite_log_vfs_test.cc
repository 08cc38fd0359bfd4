// The file layer that writes each log frame at once (sqlite_log_vfs.h): whatever SQLite's
// commit wrote is in the file when the commit returns, for a colleague's connection and for a
// process killed right after it, including the frame headers SQLite rewrites when a
// transaction changes again a page it already put in the log.
#include "recordmgr/sqlite_log_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/test_home.h"

namespace ctb::recordmgr {
namespace {

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseDb>;

Connection Open(const std::string& path, const char* vfs) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
    return Connection(db);
}

int Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

std::string Text(sqlite3* db, const char* sql) {
    sqlite3_stmt* q = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(q, 0);
        out = t ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(q);
    return out;
}

// A writer of the kinds of transaction the log sees: plain appends, and one larger than its
// tiny page cache, which puts pages in the log before the commit and writes them again (their
// frames are overwritten and the checksums of the frames after them rewritten). Each
// transaction leaves `round` rows and a sum a reader can check.
class Writer {
  public:
    explicit Writer(const std::string& path) : db_(Open(path, kLogVfsName)) {}
    bool Start() {
        return db_ && Exec(db_.get(),
                           "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                           "PRAGMA cache_size=8; PRAGMA wal_autocheckpoint=0; "
                           "CREATE TABLE IF NOT EXISTS t (round INTEGER, v BLOB)") == SQLITE_OK;
    }
    int Transaction(int round) {
        const std::string r = std::to_string(round);
        const int rows = round % 3 == 0 ? 60 : 2;  // 60 rows of 3 KB overflow the cache
        return Exec(db_.get(),
                    "BEGIN IMMEDIATE; WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL "
                    "SELECT i + 1 FROM s WHERE i < " +
                        std::to_string(rows) + ") INSERT INTO t SELECT " + r +
                        ", randomblob(3000) FROM s; "
                        "UPDATE t SET v = zeroblob(2900) WHERE round = " +
                        r + "; COMMIT");
    }

  private:
    Connection db_;
};

std::string Expected(int rounds) {
    int rows = 0;
    for (int round = 1; round <= rounds; ++round) rows += round % 3 == 0 ? 60 : 2;
    return std::to_string(rows);
}

class SqliteLogVfsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(RegisterLogVfs(), SQLITE_OK); }
    test::TempDir dir_;
    const std::string path_ = dir_.path() + "/t.sqlite";
};

TEST_F(SqliteLogVfsTest, AColleagueReadsEveryCommitAtOnce) {
    Writer w(path_);
    ASSERT_TRUE(w.Start());
    Connection reader = Open(path_, "unix");  // the system layer, as another program has it
    for (int round = 1; round <= 30; ++round) {
        ASSERT_EQ(w.Transaction(round), SQLITE_OK) << round;
        ASSERT_EQ(Text(reader.get(), "SELECT count(*) FROM t"), Expected(round)) << round;
        ASSERT_EQ(Text(reader.get(), "SELECT count(*) FROM t WHERE length(v) <> 2900"), "0");
    }
    EXPECT_EQ(Text(reader.get(), "PRAGMA integrity_check"), "ok");
}

TEST_F(SqliteLogVfsTest, AProcessKilledAfterItsCommitsLeavesThemAll) {
    constexpr int kRounds = 30;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // No close, no checkpoint: the log alone holds the transactions.
        Writer w(path_);
        if (!w.Start()) ::_exit(2);
        for (int round = 1; round <= kRounds; ++round) {
            if (w.Transaction(round) != SQLITE_OK) ::_exit(3);
        }
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    Connection db = Open(path_, "unix");
    EXPECT_EQ(Text(db.get(), "SELECT count(*) FROM t"), Expected(kRounds));
    EXPECT_EQ(Text(db.get(), "SELECT count(*) FROM t WHERE length(v) <> 2900"), "0");
    EXPECT_EQ(Text(db.get(), "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace ctb::recordmgr
