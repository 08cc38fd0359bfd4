// A generated firm transferred by the real programs onto archives kept on a PostgreSQL server
// gives, record file by record file, the records the embedded database gets; a second run, or
// two workstations at once followed by a run, leave them so. Skipped without the server of
// scripts/pg-test-server.
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/archive_digest.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/test_home.h"

namespace ctb::test {
namespace {
namespace fs = std::filesystem;

const char kPeriod[] = "01012023-31122023";
const char kArchive[] = "B-01012023-31122023";

class TransferPgE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TestPgServer(&admin_)) GTEST_SKIP() << kNoPgServer;
        firm_ = "E" + std::to_string(::getpid());
        firm_db_ = std::make_unique<ScratchPgDatabase>(admin_, "CVSTUDIO-" + firm_);
        ASSERT_EQ(firm_db_->error(), "");
        tmp_ = std::make_unique<TempDir>();
        std::string err;
        ASSERT_EQ(RunProgram("ctb2bil-genexport",
                             {tmp_->path() + "/EXPORT", "--companies", "4", "--accounts", "24",
                              "--seed", "7", "--period", kPeriod},
                             tmp_->path(), nullptr, &err),
                  0)
            << err;
    }

    // A workstation's machine profile and installation as `ctb2bil-admin init` makes them,
    // with the export in C:\EXPORT\; on the server when `server`. Returns the profile folder.
    std::string Installation(const std::string& name, bool server) {
        const std::string dir = tmp_->path() + "/" + name;
        fs::create_directories(dir + "/c");
        fs::copy(tmp_->path() + "/EXPORT", dir + "/c/EXPORT");
        std::vector<std::string> args = {"init",   "--home",  dir + "/home",    "--root",
                                         "STUDIO", "--drive", "C=" + dir + "/c"};
        if (server) {
            const std::string port = admin_.port.empty() ? "5432" : admin_.port;
            args.insert(args.end(), {"--archives", "postgresql", "--server",
                                     admin_.host + ";PORT=" + port, "--sql-user", admin_.user,
                                     "--firm", firm_, "--sql-password-env", "CTB2BIL_PG_PASSWORD"});
        }
        std::string err;
        EXPECT_EQ(RunProgram("ctb2bil-admin", args, dir + "/home", nullptr, &err), 0) << err;
        return dir + "/home";
    }

    static int Transfer(const std::string& home, std::string* err) {
        return RunProgram("ctb2bil", {"C", "C", "C:\\EXPORT\\", kPeriod, "0", "0", "1", "0"}, home,
                          nullptr, err);
    }

    PgServer admin_;
    std::string firm_;
    std::unique_ptr<ScratchPgDatabase> firm_db_;
    std::unique_ptr<TempDir> tmp_;
};

void ExpectSameArchive(const ArchiveDigest& want, const ArchiveDigest& got) {
    for (const std::string& d : DigestDifferences(want, got, 40)) ADD_FAILURE() << d;
}

TEST_F(TransferPgE2E, GivesTheRecordsOfTheEmbeddedDatabaseTableByTableAndARerunKeepsThem) {
    const std::string embedded = Installation("embedded", false);
    const std::string server = Installation("server", true);
    std::string err;
    ASSERT_EQ(Transfer(embedded, &err), 0) << err;
    ASSERT_EQ(Transfer(server, &err), 0) << err;
    // Warnings (a look-up that failed, a record refused) would show on standard error.
    EXPECT_EQ(err, "");

    const ArchiveDigest want =
        DigestArchive(tmp_->path() + "/embedded/c/STUDIO/DB/cvstudio.sqlite");
    const ArchiveDigest got = DigestPgArchive(firm_db_->server());
    size_t files = 0;
    for (const auto& [name, records] : want) files += records.empty() ? 0 : 1;
    EXPECT_GE(files, 15u) << "the run filled few record files";
    ExpectSameArchive(want, got);

    // What the technician sees on the server is those records.
    std::string out;
    ASSERT_EQ(RunProgram("ctb2bil-admin", {"arc", "--drive", "C", "tables", "--archive", kArchive},
                         server, &out, &err),
              0)
        << err;
    std::istringstream lines(out);
    std::string number, file, kind, table, count;
    size_t listed = 0;
    while (lines >> number >> file >> kind >> table >> count) {
        const auto it = got.find(table);
        if (it == got.end()) continue;
        EXPECT_EQ(count, "records=" + std::to_string(it->second.size())) << table;
        ++listed;
    }
    EXPECT_EQ(listed, got.size()) << out;

    ASSERT_EQ(Transfer(server, &err), 0) << err;
    ExpectSameArchive(want, DigestPgArchive(firm_db_->server()));
}

// Two workstations (machine profiles and installations of their own) transferring the same
// export onto the server at once both end normally, and a run that follows leaves the
// records of one clean run.
TEST_F(TransferPgE2E, TwoWorkstationsAtOnceThenARerunGiveTheRecordsOfOneRun) {
    const std::string embedded = Installation("embedded", false);
    const std::string first = Installation("first", true);
    const std::string second = Installation("second", true);
    std::string err;
    ASSERT_EQ(Transfer(embedded, &err), 0) << err;
    ASSERT_EQ(RunProgram("ctb2bil-admin", {"user", "add", "2", "UTENTE2"}, second, nullptr, &err),
              0)
        << err;
    const auto args = [](int user) {
        return std::vector<std::string>{"C", "C", "C:\\EXPORT\\",       kPeriod,
                                        "0", "0", std::to_string(user), "0"};
    };
    const pid_t a = StartProgram("ctb2bil", args(1), first, tmp_->path() + "/a.err");
    const pid_t b = StartProgram("ctb2bil", args(2), second, tmp_->path() + "/b.err");
    EXPECT_EQ(WaitProgram(a), 0);
    EXPECT_EQ(WaitProgram(b), 0);

    ASSERT_EQ(Transfer(first, &err), 0) << err;
    ExpectSameArchive(DigestArchive(tmp_->path() + "/embedded/c/STUDIO/DB/cvstudio.sqlite"),
                      DigestPgArchive(firm_db_->server()));
}

}  // namespace
}  // namespace ctb::test
