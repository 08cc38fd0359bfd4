// Inserts inside a write transaction: a repeated unique key gives 5 whatever this process or
// another wrote before, a failure found after the call still fails the transaction, and
// positions stay unique and in insertion order across sessions.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "recordmgr/keycodec.h"
#include "tests/recordmgr/bridge_fixture.h"

namespace ctb::recordmgr::test {
namespace {

// The codes of file 1's records in key-1 order.
std::vector<std::string> Codes(Block& b) {
    std::vector<std::string> out;
    for (int16_t s = b.Get(Op::kGetFirst, 0); s == 0; s = b.Get(Op::kGetNext, 0))
        out.push_back(CodeOf(b.rec));
    return out;
}

std::string Hex(const std::string& bytes) {
    std::string out = "'\\x";
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        out += digits;
    }
    return out + "'";
}

// Each insert in turn inside one transaction, with the status it must give. The records
// already there are A10, A30 and A50; the inserts climb, step back, land on the edges of the
// keys known free and on keys an update or a savepoint's rollback brings back.
TEST_P(BridgeTest, ARepeatedUniqueKeyGives5InsideATransactionWhereverItFalls) {
    auto rm = NewBridge();
    Block b{rm.get()}, w{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    ASSERT_EQ(w.Open(1), 0);
    for (const char* code : {"A10", "A30", "A50"}) ASSERT_EQ(b.Insert(Rec(code, 1)), 0);
    ASSERT_EQ(rm->SetTransaction(true), 0);
    const struct {
        const char* code;
        int16_t status;
    } inserts[] = {
        {"A20", 0}, {"A21", 0}, {"A22", 0}, {"A30", 5}, {"A22", 5}, {"A21", 5},
        {"a10", 5}, {"A29", 0}, {"A31", 0}, {"A50", 5}, {"A60", 0}, {"A61", 0},
        {"a61", 5}, {"A62", 0}, {"A15", 0}, {"A16", 0},
    };
    for (const auto& i : inserts) EXPECT_EQ(b.Insert(Rec(i.code, 2)), i.status) << i.code;
    // What went without waiting is there for the next read.
    ASSERT_EQ(w.Get(Op::kGetEqual, 0, "A16 "), 0);
    EXPECT_EQ(NumberOf(w.rec), 2);
    // An update moves a record onto a key just above the last insert; a savepoint's rollback
    // brings back a record deleted after it.
    ASSERT_EQ(w.Get(Op::kGetEqual, 0, "A10 "), 0);
    ASSERT_EQ(w.Update(Rec("A18", 1)), 0);
    EXPECT_EQ(b.Insert(Rec("A18", 3)), Status::kDuplicateKey);
    ASSERT_EQ(rm->SetSavepoint(), 0);
    ASSERT_EQ(w.Get(Op::kGetEqual, 0, "A62 "), 0);
    ASSERT_EQ(w.Delete(), 0);
    ASSERT_EQ(b.Insert(Rec("A61A", 3)), 0);
    ASSERT_EQ(b.Insert(Rec("A61B", 3)), 0);
    ASSERT_EQ(rm->RollbackToSavepoint(), 0);
    EXPECT_EQ(b.Insert(Rec("A61C", 3)), 0);
    EXPECT_EQ(b.Insert(Rec("A62", 3)), Status::kDuplicateKey);
    ASSERT_EQ(rm->CommitTransaction(), 0) << rm->TextERRORSQL();
    EXPECT_EQ(Codes(b),
              (std::vector<std::string>{"A15 ", "A16 ", "A18 ", "A20 ", "A21 ", "A22 ", "A29 ",
                                        "A30 ", "A31 ", "A50 ", "A60 ", "A61 ", "A61C", "A62 "}));
}

// What a transaction knew of the free keys goes with it: another session may insert before
// the next one begins.
TEST_P(BridgeTest, AKeyInsertedByAnotherSessionBetweenTransactionsGives5) {
    auto rm = NewBridge();
    auto other = NewBridge();
    Block b{rm.get()}, o{other.get()};
    ASSERT_EQ(b.Open(1), 0);
    ASSERT_EQ(o.Open(1), 0);
    ASSERT_EQ(rm->SetTransaction(true), 0);
    ASSERT_EQ(b.Insert(Rec("B10", 1)), 0);
    ASSERT_EQ(b.Insert(Rec("B11", 1)), 0);
    ASSERT_EQ(rm->CommitTransaction(), 0);
    ASSERT_EQ(o.Insert(Rec("B20", 2)), 0);
    ASSERT_EQ(other->SetTransaction(true), 0);
    ASSERT_EQ(o.Insert(Rec("B30", 2)), 0);
    ASSERT_EQ(other->CommitTransaction(), 0);

    ASSERT_EQ(rm->SetTransaction(true), 0);
    EXPECT_EQ(b.Insert(Rec("B12", 1)), 0);
    EXPECT_EQ(b.Insert(Rec("B20", 1)), Status::kDuplicateKey);
    EXPECT_EQ(b.Insert(Rec("B21", 1)), 0);
    EXPECT_EQ(b.Insert(Rec("B30", 1)), Status::kDuplicateKey);
    ASSERT_EQ(rm->CommitTransaction(), 0);
    EXPECT_EQ(Codes(o), (std::vector<std::string>{"B10 ", "B11 ", "B12 ", "B20 ", "B21 ", "B30 "}));
}

// A session outside the programs (which takes no write lock) inserts a key this transaction
// knew to be free: the insert, answered at once, fails on the server afterwards. The next call
// and the commit say so, and nothing of the transaction is written.
TEST_P(BridgeTest, AnInsertThatFailsAfterItsCallFailsTheTransaction) {
    if (!Postgres()) GTEST_SKIP() << "the embedded database has no writer outside its write lock";
    auto rm = NewBridge();
    Block b{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    for (int read_first = 0; read_first < 2; ++read_first) {
        SCOPED_TRACE(read_first);
        const std::string first = read_first ? "D010" : "C010";
        const std::string taken = read_first ? "D020" : "C020";
        ASSERT_EQ(rm->SetTransaction(true), 0);
        ASSERT_EQ(b.Insert(Rec(first, 1)), 0);
        const std::string row = Rec(taken, 9);
        const FileSpec& f = layouts_.files[1];
        ctb::test::PgSession admin(pg_->server(), pg_->server().database);
        ASSERT_EQ(admin.Exec("INSERT INTO cvstudio.\"BIL_001\" (pos, Sys_NumArc, ver, rec, k0, k1) "
                             "VALUES (4000000000 + " +
                             std::to_string(read_first) + ", 'B-01012023-31122023', 0, " +
                             Hex(row) + ", " + Hex(EncodeKeyOfRecord(f.keys[0], row)) + ", " +
                             Hex(EncodeKeyOfRecord(f.keys[1], row)) + ")"),
                  "");
        ASSERT_EQ(b.Insert(Rec(taken, 1)), 0);  // sent without waiting
        if (read_first) {
            EXPECT_EQ(b.Get(Op::kGetEqual, 0, first), Status::kIoError);
            EXPECT_FALSE(rm->Transaction());
        } else {
            ASSERT_EQ(b.Insert(Rec("C030", 1)), 0);
        }
        EXPECT_EQ(rm->CommitTransaction(), Status::kIoError);
        EXPECT_NE(rm->TextERRORSQL().find("duplicate"), std::string::npos) << rm->TextERRORSQL();
        EXPECT_EQ(b.Get(Op::kGetEqual, 0, first), Status::kKeyNotFound);
        ASSERT_EQ(b.Get(Op::kGetEqual, 0, taken), 0);
        EXPECT_EQ(NumberOf(b.rec), 9);
    }
    // The next transaction is whole again.
    ASSERT_EQ(rm->SetTransaction(true), 0);
    ASSERT_EQ(b.Insert(Rec("E10", 1)), 0);
    ASSERT_EQ(b.Insert(Rec("E20", 1)), 0);
    ASSERT_EQ(rm->CommitTransaction(), 0);
    EXPECT_EQ(Codes(b), (std::vector<std::string>{"C020", "D020", "E10 ", "E20 "}));
}

// Two sessions take turns writing transactions of many records, all with the same key-2
// value: every position is handed out once and none is skipped, and the duplicates come in
// the order they were inserted, across the sessions.
TEST_P(BridgeTest, PositionsStayUniqueAndInInsertionOrderAcrossSessions) {
    auto one = NewBridge();
    auto two = NewBridge();
    Block a{one.get()}, b{two.get()};
    ASSERT_EQ(a.Open(1), 0);
    ASSERT_EQ(b.Open(1), 0);
    std::set<uint32_t> positions;
    std::vector<std::string> inserted;
    char code[16];
    for (int round = 0; round < 6; ++round) {
        Block& k = round % 2 ? b : a;
        ASSERT_EQ(k.bridge->SetTransaction(true), 0);
        for (int i = 0; i < 40 + round * 7; ++i) {
            std::snprintf(code, sizeof code, "%c%03d", 'P' + round, i);
            ASSERT_EQ(k.Insert(Rec(code, 7)), 0);
            EXPECT_TRUE(positions.insert(k.Position()).second) << code;
            inserted.push_back(code);
        }
        ASSERT_EQ(k.bridge->CommitTransaction(), 0);
    }
    std::vector<std::string> walked;
    for (int16_t s = a.Get(Op::kGetFirst, 1); s == 0; s = a.Get(Op::kGetNext, 1))
        walked.push_back(platform::TrimRight(CodeOf(a.rec)));
    EXPECT_EQ(walked, inserted);
    // None was left out on the way either.
    EXPECT_EQ(*positions.rbegin() - *positions.begin() + 1, positions.size());
}

// The last positions are handed out inside a transaction too; then 18, and the transaction
// goes on with what it wrote.
TEST_P(BridgeTest, TheLastPositionsInsideATransactionThen18) {
    Block b{nullptr};
    auto rm = BridgeNearPosition(b, 0xFFFFFFFEu);
    ASSERT_EQ(rm->SetTransaction(true), 0);
    ASSERT_EQ(b.Insert(Rec("P2", 2)), 0) << rm->TextERRORSQL();
    EXPECT_EQ(b.Position(), 0xFFFFFFFEu);
    ASSERT_EQ(b.Insert(Rec("P3", 3)), 0) << rm->TextERRORSQL();
    EXPECT_EQ(b.Position(), 0xFFFFFFFFu);
    EXPECT_EQ(b.Insert(Rec("P4", 4)), Status::kDiskFull);
    EXPECT_TRUE(rm->Transaction());
    ASSERT_EQ(rm->CommitTransaction(), 0) << rm->TextERRORSQL();
    EXPECT_EQ(Codes(b), (std::vector<std::string>{"P1  ", "P2  ", "P3  "}));
}

}  // namespace
}  // namespace ctb::recordmgr::test
