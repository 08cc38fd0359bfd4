// A small catalogue and helpers for driving the record manager the way the file engine does.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "recordmgr/dbbridge.h"
#include "recordmgr/pg_server.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/test_home.h"

namespace ctb::recordmgr::test {

// File 1: archive file of 20-byte records; key 1 = bytes 1-4, text, case-insensitive, unique;
// key 2 = bytes 5-6, signed integer, duplicates. File 2: temporary file, key 1 = bytes 1-4 with
// duplicates; file 3 is file 2 private to each process.
class TestSpecs : public FileSpecSource {
  public:
    TestSpecs();
    bool FindFileSpec(int file_number, FileSpec* layout) const override;
    std::map<int, FileSpec> files;
};

// A 20-byte record of file 1: code (4 bytes), number (int16), text.
std::string Rec(const std::string& code, int16_t number, const std::string& text = "");
std::string CodeOf(const std::string& rec);
int16_t NumberOf(const std::string& rec);
std::string Int16Key(int16_t v);

// One open position block and the calls the engine makes with it.
struct Block {
    explicit Block(DbBridge* b) : bridge(b) {}
    DbBridge* bridge;
    std::string pb;
    std::string rec;  // last record read
    std::string key;  // last key returned

    int16_t Open(int file, int16_t mode = OpenMode::kNormal);
    int16_t Insert(const std::string& record, int key_no = 0);
    int16_t Get(int16_t op, int key_no, const std::string& key_in = "");
    int16_t Update(const std::string& record, int key_no = 0);
    int16_t Delete(int key_no = 0);
    int16_t Direct(uint32_t pos, int key_no, int16_t bias = 0);
    int16_t Unlock(int key_no = -2);
    int16_t Close();
    uint32_t Position() const;
};

// A child process driven by one-byte commands over a pipe, answering with one byte.
class Child {
  public:
    template <typename Fn>
    explicit Child(Fn body) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(down[1]), ::close(up[0]);
            body(down[0], up[1]);
            ::_exit(0);
        }
        ::close(down[0]), ::close(up[1]);
        to_ = down[1], from_ = up[0];
    }
    ~Child() {
        if (pid_ > 0) Kill();
        ::close(to_), ::close(from_);
    }
    // Sends a command and returns the child's answer (0 when it died).
    char Ask(char command) {
        if (::write(to_, &command, 1) != 1) return 0;
        return Read();
    }
    char Read() {
        char answer = 0;
        return ::read(from_, &answer, 1) == 1 ? answer : 0;
    }
    void Kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

// Calls `attempt` until it stops answering `busy`, for at most ten seconds: a database server
// notices a killed client's connection (and drops its locks) only when its own process next
// runs, which on a loaded machine may take a moment.
template <typename Fn>
auto UntilNot(int busy, Fn attempt) {
    auto result = attempt();
    for (int i = 0; i < 200 && result == busy; ++i) {
        ::usleep(50000);
        result = attempt();
    }
    return result;
}

enum class Backend { kSqlite, kPostgres };

using ctb::test::ScratchPgDatabase;
using ctb::test::TestPgServer;

// Runs with drive C mapped to a temporary folder, once per back end: SQLite (the database is
// C:\STUDIO\DB\cvstudio.sqlite) and PostgreSQL (a scratch database on the test server;
// skipped, saying so, when no server is given).
class BridgeTest : public ctb::test::HomeTest, public ::testing::WithParamInterface<Backend> {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A bridge on the test database, initialized, with both files created.
    std::unique_ptr<DbBridge> NewBridge(const std::string& num_arc = "B-01012023-31122023",
                                        int16_t user = 1);
    // A bridge of the back end under test, not initialized.
    std::unique_ptr<DbBridge> BareBridge();
    bool Postgres() const { return GetParam() == Backend::kPostgres; }
    // Makes the next position the file's table hands out `next` (no bridge may be open).
    void SetNextPosition(const std::string& table, uint32_t next);
    // A bridge whose file 1 holds record "P1" and hands out `next` as its next position; `b`
    // is that file, open on it.
    std::unique_ptr<DbBridge> BridgeNearPosition(Block& b, uint32_t next);
    std::string DbPath() const { return drive_c_ + "/STUDIO/DB/cvstudio.sqlite"; }

    TestSpecs layouts_;
    std::unique_ptr<ScratchPgDatabase> pg_;
};

std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

// Every test of a fixture derived from BridgeTest, on both back ends.
#define CTB_BRIDGE_BACKENDS(Fixture)            \
    INSTANTIATE_TEST_SUITE_P(Backends, Fixture, \
                             ::testing::Values(Backend::kSqlite, Backend::kPostgres), BackendName)

}  // namespace ctb::recordmgr::test
