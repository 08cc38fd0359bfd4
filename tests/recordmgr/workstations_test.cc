// Two workstations of one firm (two machine profiles and installations) keeping their archives
// on one PostgreSQL server, made and inspected with ctb2bil-admin as a technician would.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "env/archive_paths.h"
#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/presenter.h"
#include "platform/profile.h"
#include "run/archive_checks.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/registry.h"
#include "storage/vectors.h"
#include "tests/recordmgr/bridge_fixture.h"

namespace ctb::recordmgr::test {
namespace {

class WorkstationsTest : public ctb::test::HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        if (!TestPgServer(&admin_)) {
            GTEST_SKIP() << ctb::test::kNoPgServer;
        }
        firm_ = "W" + std::to_string(::getpid());
        firm_db_ = std::make_unique<ScratchPgDatabase>(admin_, "CVSTUDIO-" + firm_);
        ASSERT_EQ(firm_db_->error(), "");
    }
    void TearDown() override {
        firm_db_.reset();
        HomeTest::TearDown();
    }

    // A machine profile and installation of its own under the test folder, on the server.
    std::string Workstation(const std::string& name) {
        const std::string dir = tmp_->path() + "/" + name;
        std::filesystem::create_directories(dir + "/c");
        std::string out, err;
        const int rc = ctb::test::RunProgram(
            "ctb2bil-admin",
            {"init", "--home", dir + "/home", "--root", "STUDIO", "--drive", "C=" + dir + "/c",
             "--archives", "postgresql", "--server",
             admin_.host + ";PORT=" + (admin_.port.empty() ? "5432" : admin_.port), "--sql-user",
             admin_.user, "--firm", firm_, "--sql-password-env", "CTB2BIL_PG_PASSWORD"},
            dir + "/home", &out, &err);
        EXPECT_EQ(rc, 0) << err;
        EXPECT_EQ((out + err).find(admin_.password), std::string::npos);
        return dir + "/home";
    }

    int Admin(const std::string& home, const std::vector<std::string>& args, std::string* err) {
        std::string out;
        std::vector<std::string> all = {"arc", "--drive", "C"};
        all.insert(all.end(), args.begin(), args.end());
        return ctb::test::RunProgram("ctb2bil-admin", all, home, &out, err);
    }

    PgServer admin_;
    std::string firm_;
    std::unique_ptr<ScratchPgDatabase> firm_db_;
};

// What a program of workstation `home` does before its record calls (as ctb2bil-admin arc):
// the installation of drive C, user 1, the definitions, the record manager of its settings.
bool OpenArchivesOf(const std::string& home) {
    ::setenv("CTB2BIL_HOME", home.c_str(), 1);
    platform::ReloadProfile();
    platform::SetPresenter(platform::MakeUnattendedPresenter());
    const std::string root = ReadRegistryValue(platform::RegRoot::LocalMachine, kRootPathKey, "C:");
    SetArchivePaths(MakeArchivePaths(root));
    CurrentUserInfo().ProgramDrive = "C:";
    EngineGlobals().program_path_override = "C:";
    ConnectArchiveChecks();
    ConnectFileEngine();
    CurrentUserInfo().Number = 1;
    if (!StartUserAccessByNumber(50, 0, false)) return false;
    CurrentUserInfo().ProgramDrive = "C:";
    for (const char* family : {"BIL", "TCO"}) LoadVectorTables(family, "C:");
    for (const char* family : {"BIL", "TCO"}) LoadCatalogue(family, "C:");
    std::string error;
    return InitRecordSets(&error) && InitDbBridge();
}

char Answer(int16_t status) {
    return status == 0 ? 'y' : static_cast<char>('A' + status % 26);
}

// A program of workstation `home` holding a record of table 1 (key 1 all '7'), driven over
// the pipe: 'I' inserts it (5 when it is there), 'L' reads it with lock, 'E' ends the record
// manager as the program's end does.
void HoldRecord(const std::string& home, int in, int out) {
    if (!OpenArchivesOf(home)) {
        std::fprintf(stderr, "workstation: the archives do not open\n");
        return;
    }
    DbBridge* b = CurrentDbBridge();
    FileSpec layout;
    if (!CatalogueFileSpec(1, &layout)) return;
    std::string pb(kPositionBlockSize, ' ');
    b->MyBtrCall_CreateExt(1, -1, pb);  // 0, or 59 when another workstation made it
    if (const int16_t s = b->MyBtrCall_OpenExt(1, 0, pb)) {
        std::fprintf(stderr, "workstation: open %d %s\n", s, b->TextERRORSQL().c_str());
        return;
    }
    const KeySpec& k = layout.keys[0];
    std::string key;
    for (const SegmentSpec& g : k.segments) key += std::string(g.len, '7');
    char cmd;
    while (::read(in, &cmd, 1) == 1) {
        std::string data(layout.record_length, ' '), kbuf = key;
        int32_t len = layout.record_length;
        int16_t s = 0;
        if (cmd == 'I') {
            for (const SegmentSpec& g : k.segments) data.replace(g.pos - 1, g.len, g.len, '7');
            s = b->MyBtrCall_Insert(Op::kInsert, pb, data, len, kbuf, 0, 0);
        }
        if (cmd == 'L') {
            s = b->MyBtrCall_GetEqual(Op::kGetEqual + Op::kLock, pb, data, len, kbuf,
                                      static_cast<int16_t>(kbuf.size()), 0);
        }
        if (cmd == 'E') DisposeDbBridge();
        const char a = Answer(s);
        (void)!::write(out, &a, 1);
    }
}

TEST_F(WorkstationsTest, ARecordLockedOnOneWorkstationIsRefusedToTheOtherUntilItsHolderEnds) {
    const std::string first = Workstation("first");
    const std::string second = Workstation("second");
    const std::string key(4, '7');  // key 1 of table 1, the firm code, as the holder writes it
    const std::vector<std::string> set = {"set",     "--table", "1",       "--key", key,
                                          "--field", "2",       "--value", "1"};
    std::string err;
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "holder killed" : "holder ends");
        Child holder([&](int in, int out) { HoldRecord(first, in, out); });
        ASSERT_TRUE(holder.started());
        const char inserted = holder.Ask('I');
        ASSERT_TRUE(inserted == 'y' || inserted == Answer(Status::kDuplicateKey)) << inserted;
        ASSERT_EQ(holder.Ask('L'), 'y');

        // The second workstation sees the record written by the first, and may not change it.
        EXPECT_EQ(Admin(second, {"tables"}, &err), 0) << err;
        EXPECT_EQ(Admin(second, set, &err), 1);
        EXPECT_NE(err.find("status 84"), std::string::npos) << err;

        if (killed) {
            holder.Kill();  // its connection ends, and its lock with it
            EXPECT_EQ(UntilNot(1, [&] { return Admin(second, set, &err); }), 0) << err;
        } else {
            ASSERT_EQ(holder.Ask('E'), 'y');  // the holder's process is still there
            EXPECT_EQ(Admin(second, set, &err), 0) << err;
        }
    }
}

// The direct database access of a firm on the server reads the shared tables from the firm
// database: the first workstation's init loads them, the next ones keep what is there.
TEST_F(WorkstationsTest, InitLoadsTheSharedTablesIntoANewFirmDatabaseAndKeepsThoseThere) {
    const std::string first = Workstation("first");
    std::string out, err;
    ASSERT_EQ(
        ctb::test::RunProgram("ctb2bil-admin", {"lookup", "nazione", "100"}, first, &out, &err), 0)
        << err;
    EXPECT_NE(out.find("Italia"), std::string::npos) << out;

    ASSERT_EQ(ctb::test::PgAdminExec(firm_db_->server(),
                                     "UPDATE t149nazioni SET t149_descrizione = 'Repubblica "
                                     "Italiana' WHERE pk_codicenaz = '100'",
                                     firm_db_->server().database),
              "");
    const std::string second = Workstation("second");
    for (const std::string& home : {first, second}) {
        ASSERT_EQ(
            ctb::test::RunProgram("ctb2bil-admin", {"lookup", "nazione", "100"}, home, &out, &err),
            0)
            << err;
        EXPECT_NE(out.find("Repubblica Italiana"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace ctb::recordmgr::test
