/*
 * Fixture for the record-manager bridge tests, run against SQLite or a scratch PostgreSQL
 * database. TestSpecs supplies three 20-byte file layouts, and Rec, CodeOf and NumberOf build and
 * split records in that shape. Block keeps one position block, key and last record, and turns each
 * record operation into the matching bridge call with fixed buffer sizes. BridgeTest makes bridges
 * that already have files 1 to 3 created, and can move a table's next position in the database
 * behind the bridge's back.
 */
#include "tests/recordmgr/bridge_fixture.h"

#include <sqlite3.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/text.h"

namespace ctb::recordmgr::test {

TestSpecs::TestSpecs() {
    FileSpec f1;
    f1.file_number = 1;
    f1.record_length = 20;
    f1.partition = Partition::kArchive;
    // Each of the two keys has one segment. Counting from 1, {1, 4} and {5, 2} cover the code and
    // the number that Rec lays out.
    f1.keys = {KeySpec{{{1, 4, 0x20, 0}}, false}, KeySpec{{{5, 2, 0x01, 1}}, true}};
    files[1] = f1;
    FileSpec f2;
    f2.file_number = 2;
    f2.record_length = 20;
    f2.partition = Partition::kUser;
    f2.keys = {KeySpec{{{1, 4, 0x01, 0}}, true}};
    files[2] = f2;
    // files[2] already holds its own copy, so file 3 is file 2's layout with a new number and
    // per_process set.
    f2.file_number = 3;
    f2.per_process = true;
    files[3] = f2;
}

bool TestSpecs::FindFileSpec(int file_number, FileSpec* layout) const {
    auto it = files.find(file_number);
    if (it == files.end()) return false;
    *layout = it->second;
    return true;
}

std::string Int16Key(int16_t v) {
    // Holds the two raw bytes of v in machine byte order, the same order NumberOf reads back.
    std::string s(2, '\0');
    std::memcpy(s.data(), &v, 2);
    return s;
}

std::string Rec(const std::string& code, int16_t number, const std::string& text) {
    // The parts are 4 + 2 + 14 bytes, matching the 20-byte record length of every layout in
    // TestSpecs when code and text fit their widths.
    return platform::PadRight(code, 4) + Int16Key(number) + platform::PadRight(text, 14);
}

std::string CodeOf(const std::string& rec) {
    return rec.substr(0, 4);
}

int16_t NumberOf(const std::string& rec) {
    int16_t v = 0;
    // rec must hold at least six bytes.
    std::memcpy(&v, rec.data() + 4, 2);
    return v;
}

int16_t Block::Open(int file, int16_t mode) {
    // The block is reset before each open, so a Block reused for another file or bridge starts
    // with a fresh block.
    pb.assign(kPositionBlockSize, ' ');
    return bridge->MyBtrCall_OpenExt(static_cast<int16_t>(file), mode, pb);
}

int16_t Block::Insert(const std::string& record, int key_no) {
    std::string data = record;
    int32_t len = static_cast<int32_t>(data.size());
    // The key buffer is refilled with ten spaces and passed with length 10 on every insert.
    key.assign(10, ' ');
    return bridge->MyBtrCall_Insert(Op::kInsert, pb, data, len, key, 10,
                                    static_cast<int16_t>(key_no));
}

int16_t Block::Get(int16_t op, int key_no, const std::string& key_in) {
    std::string data(64, '\0');
    int32_t len = 64;
    key = key_in;
    const int16_t s = CallByCode(*bridge, op, pb, data, len, key, static_cast<int16_t>(key_no));
    // len goes in as 64 and holds the returned length afterwards. rec changes only on success with
    // data returned; otherwise it keeps the previous record.
    if (s == 0 && len > 0) rec = data.substr(0, len);
    return s;
}

int16_t Block::Update(const std::string& record, int key_no) {
    std::string data = record;
    int32_t len = static_cast<int32_t>(data.size());
    key.clear();
    return bridge->MyBtrCall_Update(Op::kUpdate, pb, data, len, key, 0,
                                    static_cast<int16_t>(key_no));
}

int16_t Block::Delete(int key_no) {
    std::string data, k;
    int32_t len = 0;
    return bridge->MyBtrCall_Delete(Op::kDelete, pb, data, len, k, 0, static_cast<int16_t>(key_no));
}

int16_t Block::Direct(uint32_t pos, int key_no, int16_t bias) {
    std::string data(64, '\0');
    // The position goes into the first four bytes of the data buffer in machine order, and bias is
    // added to the GetDirect operation code.
    std::memcpy(data.data(), &pos, 4);
    int32_t len = 64;
    key.clear();
    const int16_t s = bridge->MyBtrCall_GetDirect(static_cast<int16_t>(Op::kGetDirect + bias), pb,
                                                  data, len, key, 0, static_cast<int16_t>(key_no));
    if (s == 0) rec = data.substr(0, len);
    return s;
}

int16_t Block::Unlock(int key_no) {
    std::string data, k;
    int32_t len = 0;
    return bridge->MyBtrCall_Unlock(Op::kUnlock, pb, data, len, k, 0, static_cast<int16_t>(key_no));
}

int16_t Block::Close() {
    std::string data, k;
    int32_t len = 0;
    return bridge->MyBtrCall_Close(Op::kClose, pb, data, len, k, 0, 0);
}

uint32_t Block::Position() const {
    // The position is read back from the position block, so it reflects the last call made with
    // pb.
    return ReadPositionBlock(pb).position;
}

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    // Names each parameterised run after its backend.
    return info.param == Backend::kPostgres ? "PostgreSQL" : "SQLite";
}

void BridgeTest::SetUp() {
    HomeTest::SetUp();
    // SQLite runs need no server. PostgreSQL runs are skipped when no test server can be reached.
    if (!Postgres()) return;
    PgServer admin;
    if (!TestPgServer(&admin)) {
        GTEST_SKIP() << ctb::test::kNoPgServer;
    }
    pg_ = std::make_unique<ScratchPgDatabase>(admin);
    ASSERT_EQ(pg_->error(), "");
}

void BridgeTest::TearDown() {
    // The scratch database is released before the home fixture is torn down.
    pg_.reset();
    HomeTest::TearDown();
}

void BridgeTest::SetNextPosition(const std::string& table, uint32_t next) {
    // PostgreSQL keeps the next position in a sequence named after the table, and SQLite keeps it
    // in the table's Sys_Files row.
    if (Postgres()) {
        const PgServer& s = pg_->server();
        ASSERT_EQ(ctb::test::PgAdminExec(s,
                                         "ALTER SEQUENCE cvstudio.\"" + table +
                                             "_pos\" RESTART WITH " + std::to_string(next),
                                         s.database),
                  "");
        return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
    const std::string sql =
        "UPDATE Sys_Files SET next_pos = " + std::to_string(next) + " WHERE name = '" + table + "'";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Exactly one row must change, so a wrong table name fails here rather than leaving the
    // position as it was.
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
}

std::unique_ptr<DbBridge> BridgeTest::BridgeNearPosition(Block& b, uint32_t next) {
    auto rm = NewBridge();
    b.bridge = rm.get();
    EXPECT_EQ(b.Open(1), 0);
    EXPECT_EQ(b.Insert(Rec("P1", 1)), 0);
    EXPECT_EQ(b.Close(), 0);
    // The first bridge is dropped before the position is moved, so no open bridge holds the file
    // meanwhile. b.bridge then points into the returned bridge, which the caller must keep alive
    // while using b.
    rm.reset();
    SetNextPosition("BIL_001", next);
    rm = NewBridge();
    b.bridge = rm.get();
    EXPECT_EQ(b.Open(1), 0);
    return rm;
}

std::unique_ptr<DbBridge> BridgeTest::BareBridge() {
    return Postgres() ? CreatePostgresBridge(&layouts_, pg_->server())
                      : CreateSqliteBridge(&layouts_);
}

std::unique_ptr<DbBridge> BridgeTest::NewBridge(const std::string& num_arc, int16_t user) {
    std::unique_ptr<DbBridge> b = BareBridge();
    b->SetPartialNameDB("cvstudio");
    b->SetSys_NumArc(num_arc);
    b->SetSys_UserNumber(user);
    EXPECT_EQ(b->Initialize("C:\\STUDIO", "BIL", "TCO"), 0) << b->TextERRORSQL();
    for (int f : {1, 2, 3}) {
        std::string buffer(kPositionBlockSize, ' ');
        const int16_t s = b->MyBtrCall_CreateExt(static_cast<int16_t>(f), -1, buffer);
        // Files 1 to 3 are created on every new bridge. kFileExists is accepted, so a second
        // bridge on the same database succeeds.
        EXPECT_TRUE(s == 0 || s == Status::kFileExists) << s << " " << b->TextERRORSQL();
    }
    return b;
}

}  // namespace ctb::recordmgr::test
