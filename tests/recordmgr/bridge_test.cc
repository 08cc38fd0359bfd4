#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "recordmgr/dbbridge.h"
#include "tests/recordmgr/bridge_fixture.h"

namespace ctb::recordmgr::test {
namespace {

using S = std::vector<int16_t>;

// The numbers of file 1's records in the order a walk on key_no gives them.
S WalkNumbers(Block& b, int key_no, bool backwards = false) {
    S out;
    int16_t s = b.Get(backwards ? Op::kGetLast : Op::kGetFirst, key_no);
    while (s == 0) {
        out.push_back(NumberOf(b.rec));
        s = b.Get(backwards ? Op::kGetPrevious : Op::kGetNext, key_no);
    }
    EXPECT_EQ(s, Status::kEndOfFile);
    return out;
}

// The codes of file 1's records from the block's currency on, walking `op` on `key_no`.
std::vector<std::string> CodesFrom(Block& b, int16_t op, int key_no) {
    std::vector<std::string> out;
    while (b.Get(op, key_no) == 0) out.push_back(CodeOf(b.rec));
    return out;
}

TEST_P(BridgeTest, WalksFollowKeyOrderForSignedAndCaseInsensitiveKeys) {
    auto rm = NewBridge();
    Block b{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    const struct {
        const char* code;
        int16_t number;
    } rows[] = {{"dd", 5}, {"AA", -300}, {"cc", 0}, {"BB", 32767}, {"ee", -1}};
    for (const auto& r : rows) ASSERT_EQ(b.Insert(Rec(r.code, r.number)), 0) << rm->TextERRORSQL();

    EXPECT_EQ(WalkNumbers(b, 1), (S{-300, -1, 0, 5, 32767}));
    EXPECT_EQ(WalkNumbers(b, 1, true), (S{32767, 5, 0, -1, -300}));
    EXPECT_EQ(WalkNumbers(b, 0), (S{-300, 32767, 0, 5, -1}));  // AA BB cc dd ee

    // Case-insensitive key: found in any case, returned upper-cased, record as stored.
    ASSERT_EQ(b.Get(Op::kGetEqual, 0, "Cc  "), 0);
    EXPECT_EQ(b.key, "CC  ");
    EXPECT_EQ(CodeOf(b.rec), "cc  ");
    ASSERT_EQ(b.Get(Op::kGetEqual + Op::kKeyOnly, 0, "dD  "), 0);
    EXPECT_EQ(b.key, "DD  ");
    // A short key is zero-padded, so it sorts before the blank-padded stored key.
    EXPECT_EQ(b.Get(Op::kGetEqual, 0, "dD"), Status::kKeyNotFound);
    ASSERT_EQ(b.Get(Op::kGetGreaterOrEqual + Op::kKeyOnly, 0, "dD"), 0);
    EXPECT_EQ(b.key, "DD  ");
    ASSERT_EQ(b.Get(Op::kGetLessThan, 1, Int16Key(0)), 0);
    EXPECT_EQ(NumberOf(b.rec), -1);
    ASSERT_EQ(b.Get(Op::kGetGreater, 1, Int16Key(0)), 0);
    EXPECT_EQ(NumberOf(b.rec), 5);
    ASSERT_EQ(b.Get(Op::kGetLessOrEqual, 1, Int16Key(5)), 0);
    EXPECT_EQ(NumberOf(b.rec), 5);
}

TEST_P(BridgeTest, DuplicatesComeInInsertionOrderAndAUniqueKeyRefusesASecondRecord) {
    auto rm = NewBridge();
    Block b{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    for (const char* code : {"K3", "K1", "K2"}) ASSERT_EQ(b.Insert(Rec(code, 7, code)), 0);
    ASSERT_EQ(b.Insert(Rec("K0", 1)), 0);
    ASSERT_EQ(b.Insert(Rec("K9", 9)), 0);

    std::vector<std::string> codes;
    for (int16_t s = b.Get(Op::kGetEqual, 1, Int16Key(7)); s == 0 && NumberOf(b.rec) == 7;
         s = b.Get(Op::kGetNext, 1)) {
        codes.push_back(CodeOf(b.rec));
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"K3  ", "K1  ", "K2  "}));
    ASSERT_EQ(b.Get(Op::kGetLessOrEqual, 1, Int16Key(7)), 0);  // the last of the run
    EXPECT_EQ(CodeOf(b.rec), "K2  ");
    ASSERT_EQ(b.Get(Op::kGetPrevious, 1), 0);
    EXPECT_EQ(CodeOf(b.rec), "K1  ");

    EXPECT_EQ(b.Insert(Rec("k1", 50)), Status::kDuplicateKey);  // case-insensitive unique key
    EXPECT_FALSE(rm->TextERRORSQL().empty());
    EXPECT_EQ(WalkNumbers(b, 1), (S{1, 7, 7, 7, 9}));
    // Updating a record onto another's unique key is refused the same way.
    ASSERT_EQ(b.Get(Op::kGetEqual, 0, "K9  "), 0);
    EXPECT_EQ(b.Update(Rec("K0", 9)), Status::kDuplicateKey);
    // An update that changes one key moves the record in that key's order only.
    ASSERT_EQ(b.Get(Op::kGetEqual, 0, "K9  "), 0);
    ASSERT_EQ(b.Update(Rec("K8", 9)), 0);
    EXPECT_EQ(b.Get(Op::kGetEqual, 0, "K9  "), Status::kKeyNotFound);
    ASSERT_EQ(b.Get(Op::kGetEqual, 0, "K8  "), 0);
    EXPECT_EQ(NumberOf(b.rec), 9);
    EXPECT_EQ(WalkNumbers(b, 1), (S{1, 7, 7, 7, 9}));
}

TEST_P(BridgeTest, StatusesAtTheEdgesLeaveTheCallersKey) {
    auto rm = NewBridge();
    Block b{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    EXPECT_EQ(b.Get(Op::kGetFirst, 0), Status::kEndOfFile);
    EXPECT_EQ(b.Get(Op::kGetNext, 0), Status::kInvalidPositioning);
    for (const char* code : {"B", "D"}) ASSERT_EQ(b.Insert(Rec(code, 1)), 0);
    EXPECT_EQ(b.Get(Op::kGetEqual, 0, "C   "), Status::kKeyNotFound);
    EXPECT_EQ(b.key, "C   ");
    EXPECT_EQ(b.Get(Op::kGetEqual + Op::kKeyOnly, 0, "Z"), Status::kKeyNotFound);
    EXPECT_EQ(b.Get(Op::kGetGreater, 0, "D   "), Status::kEndOfFile);
    EXPECT_EQ(b.Get(Op::kGetGreaterOrEqual, 0, "E"), Status::kEndOfFile);
    EXPECT_EQ(b.Get(Op::kGetLessThan, 0, "B   "), Status::kEndOfFile);
    EXPECT_EQ(b.Get(Op::kGetLessThan + Op::kKeyOnly, 0, "A"), Status::kEndOfFile);
    ASSERT_EQ(b.Get(Op::kGetLast, 0), 0);
    EXPECT_EQ(b.Get(Op::kGetNext, 0), Status::kEndOfFile);
    EXPECT_EQ(b.Get(Op::kGetNext, 0), Status::kEndOfFile);
    EXPECT_EQ(b.Get(Op::kGetNext, 1), Status::kDifferentKeyNumber);
    EXPECT_EQ(b.Get(Op::kGetFirst, 5), Status::kInvalidKeyNumber);
    EXPECT_EQ(b.Direct(999, 0), Status::kInvalidRecordAddress);
    std::string pos, data, key;
    int32_t len = 0;
    EXPECT_EQ(CallByCode(*rm, 36, b.pb, data, len, key, 0), Status::kInvalidOperation);
    EXPECT_EQ(CallByCode(*rm, 99, b.pb, data, len, key, 0), 0);  // no such call
}

TEST_P(BridgeTest, GetNextContinuesAcrossADeleteHereOrInAnotherConnection) {
    auto rm = NewBridge();
    auto other = NewBridge();
    Block b{rm.get()}, o{other.get()};
    ASSERT_EQ(b.Open(1), 0);
    ASSERT_EQ(o.Open(1), 0);
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(b.Insert(Rec("R" + std::to_string(i), i)), 0);

    ASSERT_EQ(b.Get(Op::kGetEqual, 0, "R2  "), 0);
    ASSERT_EQ(b.Delete(), 0);
    EXPECT_EQ(b.Get(Op::kGetNext, 0), 0);
    EXPECT_EQ(NumberOf(b.rec), 3);
    EXPECT_EQ(b.Delete(), 0);
    EXPECT_EQ(b.Get(Op::kGetPrevious, 0), 0);
    EXPECT_EQ(NumberOf(b.rec), 1);
    EXPECT_EQ(b.Update(Rec("R1", 1)), 0);

    // Positioned on R4 here, R4 deleted through another connection: GetNext still gives R5.
    ASSERT_EQ(b.Get(Op::kGetEqual, 0, "R4  "), 0);
    ASSERT_EQ(o.Get(Op::kGetEqual, 0, "R4  "), 0);
    ASSERT_EQ(o.Delete(), 0);
    EXPECT_EQ(b.Get(Op::kGetNext, 0), 0);
    EXPECT_EQ(NumberOf(b.rec), 5);
    EXPECT_EQ(b.Delete(), 0);
    EXPECT_EQ(b.Delete(), Status::kInvalidPositioning);
    EXPECT_EQ(b.Get(Op::kGetNext, 0), Status::kEndOfFile);
}

TEST_P(BridgeTest, EachPositionBlockKeepsItsOwnCurrencyAndGetDirectResetsIt) {
    auto rm = NewBridge();
    Block a{rm.get()}, b{rm.get()};
    ASSERT_EQ(a.Open(1), 0);
    ASSERT_EQ(b.Open(1), 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(a.Insert(Rec("C" + std::to_string(i), 10 - i)), 0);
    ASSERT_EQ(a.Get(Op::kGetFirst, 0), 0);  // C0 (10)
    ASSERT_EQ(b.Get(Op::kGetFirst, 1), 0);  // C3 (7)
    ASSERT_EQ(a.Get(Op::kGetNext, 0), 0);
    ASSERT_EQ(b.Get(Op::kGetNext, 1), 0);
    EXPECT_EQ(CodeOf(a.rec), "C1  ");
    EXPECT_EQ(CodeOf(b.rec), "C2  ");
    const uint32_t pos_c1 = a.Position();
    ASSERT_NE(pos_c1, 0u);

    std::string data, key;
    int32_t len = 0;
    ASSERT_EQ(rm->MyBtrCall_GetPosition(Op::kGetPosition, a.pb, data, len, key, 0, 0), 0);
    ASSERT_EQ(len, 4);
    EXPECT_EQ(data, a.pb.substr(kPositionBlockSize - 4));

    // GetDirect on C1 by key 2 moves block b to C1; GetNext then follows key 2 from there.
    ASSERT_EQ(b.Direct(pos_c1, 1), 0);
    EXPECT_EQ(CodeOf(b.rec), "C1  ");
    ASSERT_EQ(b.Get(Op::kGetNext, 1), 0);
    EXPECT_EQ(CodeOf(b.rec), "C0  ");
    ASSERT_EQ(a.Get(Op::kGetNext, 0), 0);
    EXPECT_EQ(CodeOf(a.rec), "C2  ");
    ASSERT_EQ(a.Close(), 0);
    EXPECT_EQ(a.Get(Op::kGetNext, 0), Status::kFileNotOpen);
}

TEST_P(BridgeTest, AFileWorksOnTheArchiveItWasOpenedOn) {
    auto rm = NewBridge("B-01012022-31122022");
    Block prev{rm.get()};
    ASSERT_EQ(prev.Open(1), 0);
    rm->SetSys_NumArc("B-01012023-31122023");
    Block cur{rm.get()};
    ASSERT_EQ(cur.Open(1), 0);
    ASSERT_EQ(prev.Insert(Rec("X1", 2022)), 0);
    ASSERT_EQ(cur.Insert(Rec("X1", 2023)), 0);  // same unique key, other archive
    ASSERT_EQ(cur.Insert(Rec("X2", 2023)), 0);

    EXPECT_EQ(WalkNumbers(prev, 0), (S{2022}));
    EXPECT_EQ(WalkNumbers(cur, 0), (S{2023, 2023}));
    EXPECT_EQ(ReadPositionBlock(prev.pb).sys_num_arc, "B-01012022-31122022");
    EXPECT_EQ(ReadPositionBlock(cur.pb).sys_num_arc, "B-01012023-31122023");
    EXPECT_EQ(ReadPositionBlock(cur.pb).file_number, 1);
    // A position of one archive is no record in another.
    ASSERT_EQ(cur.Get(Op::kGetEqual, 0, "X2  "), 0);
    EXPECT_EQ(prev.Direct(cur.Position(), 0), Status::kInvalidRecordAddress);

    // Walks in a transaction: the walk a closed block leaves serves the next block of the
    // file on that block's own archive.
    ASSERT_EQ(rm->SetTransaction(true), 0);
    EXPECT_EQ(WalkNumbers(prev, 0), (S{2022}));
    ASSERT_EQ(prev.Close(), 0);
    EXPECT_EQ(WalkNumbers(cur, 0), (S{2023, 2023}));
    EXPECT_EQ(WalkNumbers(cur, 0, true), (S{2023, 2023}));
    ASSERT_EQ(rm->CommitTransaction(), 0);
}

TEST_P(BridgeTest, ExtendedInsertStopsAtTheFirstFailureAndReportsWhatItWrote) {
    auto rm = NewBridge();
    Block b{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    std::string batch(2, '\0');
    const std::string recs[] = {Rec("E1", 1), Rec("E2", 2), Rec("e1", 3), Rec("E4", 4)};
    batch[0] = 4;
    for (const std::string& r : recs) {
        batch += static_cast<char>(r.size());
        batch += '\0';
        batch += r;
    }
    int32_t len = static_cast<int32_t>(batch.size());
    std::string key(4, ' ');
    EXPECT_EQ(rm->MyBtrCall_InsertExt(Op::kInsertExt, b.pb, batch, len, key, 4, 0),
              Status::kDuplicateKey);
    ASSERT_EQ(len, 2 + 2 * 4);
    EXPECT_EQ(batch[0], 2);
    EXPECT_EQ(WalkNumbers(b, 0), (S{1, 2}));

    std::string bad = std::string("\x02\x00\x14\x00", 4) + Rec("E7", 7);  // second record missing
    len = static_cast<int32_t>(bad.size());
    EXPECT_EQ(rm->MyBtrCall_InsertExt(Op::kInsertExt, b.pb, bad, len, key, 4, 0),
              Status::kBufferTooShort);
    EXPECT_EQ(WalkNumbers(b, 0), (S{1, 2}));

    // A long one: written in several parts by some back ends, the same answer.
    std::string big(2, '\0');
    char code[8];
    for (int i = 0; i < 600; ++i) {
        std::snprintf(code, sizeof code, "L%03d", i == 500 ? 3 : i);  // 500 repeats 3
        const std::string r = Rec(code, static_cast<int16_t>(i));
        big += static_cast<char>(r.size());
        big += '\0';
        big += r;
    }
    big[0] = static_cast<char>(600 & 0xFF), big[1] = static_cast<char>(600 >> 8);
    len = static_cast<int32_t>(big.size());
    EXPECT_EQ(rm->MyBtrCall_InsertExt(Op::kInsertExt, b.pb, big, len, key, 4, 0),
              Status::kDuplicateKey);
    ASSERT_EQ(len, 2 + 4 * 500);
    EXPECT_EQ(static_cast<uint8_t>(big[0]) + 256 * static_cast<uint8_t>(big[1]), 500);
    for (int i : {0, 255, 256, 499}) {
        uint32_t pos = 0;
        std::memcpy(&pos, big.data() + 2 + 4 * i, 4);
        ASSERT_EQ(b.Direct(pos, 1), 0) << i;
        EXPECT_EQ(NumberOf(b.rec), i);
    }
    ASSERT_EQ(b.Get(Op::kGetGreaterOrEqual, 0, "L000"), 0);
    EXPECT_EQ(CodesFrom(b, Op::kGetNext, 0).size(), 499u);  // L001 ... L499
}

TEST_P(BridgeTest, UpdateOfARecordChangedElsewhereGives80UntilReadAgain) {
    auto rm = NewBridge();
    auto other = NewBridge();
    Block b{rm.get()}, o{other.get()};
    ASSERT_EQ(b.Open(1), 0);
    ASSERT_EQ(o.Open(1), 0);
    ASSERT_EQ(b.Insert(Rec("U1", 1)), 0);
    ASSERT_EQ(b.Get(Op::kGetEqual, 0, "U1  "), 0);
    ASSERT_EQ(o.Get(Op::kGetEqual, 0, "U1  "), 0);
    ASSERT_EQ(o.Update(Rec("U1", 2)), 0);
    EXPECT_EQ(b.Update(Rec("U1", 3)), Status::kConflict);
    ASSERT_EQ(b.Direct(b.Position(), 0), 0);
    EXPECT_EQ(NumberOf(b.rec), 2);
    EXPECT_EQ(b.Update(Rec("U1", 3)), 0);
    EXPECT_EQ(b.Update(Rec("U1", 4)), 0);  // its own update keeps the block current
}

TEST_P(BridgeTest, TransactionsCommitOrVanishAndPositionsAreNotHandedOutTwice) {
    auto rm = NewBridge();
    Block b{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    ASSERT_EQ(rm->SetTransaction(true), 0);
    EXPECT_TRUE(rm->Transaction());
    ASSERT_EQ(b.Insert(Rec("T1", 1)), 0);
    const uint32_t rolled_back = b.Position();
    ASSERT_EQ(rm->RollbackTransaction(), 0);
    EXPECT_EQ(WalkNumbers(b, 0), S{});
    ASSERT_EQ(rm->SetTransaction(true), 0);
    ASSERT_EQ(b.Insert(Rec("T2", 2)), 0);
    EXPECT_GT(b.Position(), rolled_back);
    ASSERT_EQ(b.Insert(Rec("T3", 3)), 0);
    ASSERT_EQ(rm->SetTransaction(false), 0);
    EXPECT_FALSE(rm->Transaction());

    auto other = NewBridge();
    Block o{other.get()};
    ASSERT_EQ(o.Open(1), 0);
    EXPECT_EQ(WalkNumbers(o, 0), (S{2, 3}));
    ASSERT_EQ(o.Insert(Rec("T4", 4)), 0);  // the counter was written back with the commit
    EXPECT_GT(o.Position(), b.Position());
}

TEST_P(BridgeTest, WalksInsideATransactionSeeEveryChange) {
    auto rm = NewBridge();
    auto other = NewBridge();
    Block b{rm.get()}, w{rm.get()}, o{other.get()};
    ASSERT_EQ(b.Open(1), 0);
    ASSERT_EQ(w.Open(1), 0);
    ASSERT_EQ(o.Open(1), 0);
    for (int i : {10, 20, 30, 40, 50, 60}) ASSERT_EQ(b.Insert(Rec("W" + std::to_string(i), i)), 0);

    ASSERT_EQ(rm->SetTransaction(true), 0);
    ASSERT_EQ(b.Get(Op::kGetFirst, 1), 0);
    ASSERT_EQ(b.Get(Op::kGetNext, 1), 0);  // 20
    ASSERT_EQ(w.Insert(Rec("W25", 25)), 0);
    ASSERT_EQ(w.Get(Op::kGetEqual, 0, "W30 "), 0);
    ASSERT_EQ(w.Delete(), 0);
    S seen;
    for (int k = 0; k < 2 && b.Get(Op::kGetNext, 1) == 0; ++k) seen.push_back(NumberOf(b.rec));
    EXPECT_EQ(seen, (S{25, 40}));
    ASSERT_EQ(b.Get(Op::kGetEqual, 1, Int16Key(10)), 0);  // another search moves the walk
    ASSERT_EQ(b.Get(Op::kGetNext, 1), 0);
    EXPECT_EQ(NumberOf(b.rec), 20);
    ASSERT_EQ(rm->CommitTransaction(), 0);

    // After the commit another process writes; the next transaction's walk sees it.
    ASSERT_EQ(o.Insert(Rec("W21", 21)), 0);
    ASSERT_EQ(rm->SetTransaction(true), 0);
    ASSERT_EQ(b.Get(Op::kGetNext, 1), 0);
    EXPECT_EQ(NumberOf(b.rec), 21);
    ASSERT_EQ(b.Get(Op::kGetPrevious, 1), 0);
    EXPECT_EQ(NumberOf(b.rec), 20);
    ASSERT_EQ(rm->CommitTransaction(), 0);
    // Outside the transaction nothing stays open: the other process can write at once.
    ASSERT_EQ(o.Insert(Rec("W22", 22)), 0);
    ASSERT_EQ(b.Get(Op::kGetNext, 1), 0);
    EXPECT_EQ(NumberOf(b.rec), 21);
}

// Walks long enough to cross many of the blocks a walk reads at once: the same records in the
// same order inside a transaction as outside, duplicates included, and the writes of the
// process in the middle of the walk seen.
TEST_P(BridgeTest, LongWalksInsideATransactionGiveWhatWalksOutsideGive) {
    auto rm = NewBridge();
    Block b{rm.get()}, w{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    ASSERT_EQ(w.Open(1), 0);
    char code[8];
    for (int i = 0; i < 600; ++i) {
        std::snprintf(code, sizeof code, "A%03d", i);
        ASSERT_EQ(b.Insert(Rec(code, static_cast<int16_t>(i % 7))), 0);
    }
    std::vector<std::vector<std::string>> outside, inside;
    for (int in = 0; in < 2; ++in) {
        if (in == 1) {
            ASSERT_EQ(rm->SetTransaction(true), 0);
        }
        auto& walks = in == 0 ? outside : inside;
        for (int key_no : {0, 1}) {
            ASSERT_EQ(b.Get(Op::kGetFirst, key_no), 0);
            walks.push_back(CodesFrom(b, Op::kGetNext, key_no));
            ASSERT_EQ(b.Get(Op::kGetLast, key_no), 0);
            walks.push_back(CodesFrom(b, Op::kGetPrevious, key_no));
        }
    }
    EXPECT_EQ(outside[0].size(), 599u);
    EXPECT_EQ(outside[2].size(), 599u);
    EXPECT_EQ(inside, outside);

    // Another block of the process changes records just ahead (those a walk may have read
    // already) and far ahead, and inserts one ahead and one behind: the walk shows each
    // change.
    ASSERT_EQ(b.Get(Op::kGetFirst, 0), 0);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(b.Get(Op::kGetNext, 0), 0);
    ASSERT_EQ(CodeOf(b.rec), "A020");
    for (const char* gone : {"A022", "A500"}) {
        ASSERT_EQ(w.Get(Op::kGetEqual, 0, gone), 0);
        ASSERT_EQ(w.Delete(), 0);
    }
    ASSERT_EQ(w.Get(Op::kGetEqual, 0, "A023"), 0);
    ASSERT_EQ(w.Update(Rec("A023", 2, "changed")), 0);
    ASSERT_EQ(w.Insert(Rec("B000", 1)), 0);
    ASSERT_EQ(w.Insert(Rec("A", 1)), 0);
    ASSERT_EQ(b.Get(Op::kGetNext, 0), 0);
    ASSERT_EQ(b.Get(Op::kGetNext, 0), 0);
    EXPECT_EQ(b.rec, Rec("A023", 2, "changed"));
    const std::vector<std::string> rest = CodesFrom(b, Op::kGetNext, 0);
    ASSERT_EQ(rest.size(), 576u);
    EXPECT_EQ(rest.front(), "A024");
    EXPECT_EQ(std::count(rest.begin(), rest.end(), "A500"), 0);
    EXPECT_EQ(rest.back(), "B000");
    ASSERT_EQ(rm->CommitTransaction(), 0);
}

// One writer at a time: a second process's write transaction waits for the first one's
// commit, and past the timeout (5 s) is refused with 85 before it writes anything; the first
// one's writes and the second's next attempt are not affected.
TEST_P(BridgeTest, ASecondWriterWaitsForTheFirstsCommitThenGets85) {
    auto holder = NewBridge();
    auto rm = NewBridge();
    Block h{holder.get()}, b{rm.get()};
    ASSERT_EQ(h.Open(1), 0);
    ASSERT_EQ(b.Open(1), 0);
    ASSERT_EQ(holder->SetTransaction(true), 0);
    ASSERT_EQ(h.Insert(Rec("T1", 1)), 0);
    EXPECT_EQ(rm->SetTransaction(true), Status::kFileInUse);
    EXPECT_FALSE(rm->Transaction());
    EXPECT_EQ(b.Insert(Rec("T2", 2)), Status::kFileInUse);  // a write of its own waits too
    ASSERT_EQ(holder->CommitTransaction(), 0);
    ASSERT_EQ(rm->SetTransaction(true), 0);
    ASSERT_EQ(b.Insert(Rec("T3", 3)), 0);
    ASSERT_EQ(rm->CommitTransaction(), 0);
    for (const char* there : {"T1  ", "T3  "}) EXPECT_EQ(b.Get(Op::kGetEqual, 0, there), 0);
    EXPECT_EQ(b.Get(Op::kGetEqual, 0, "T2  "), Status::kKeyNotFound);
}

// A statement that waits too long for a lock held outside the programs (an administrator's
// table lock) fails with 85 and takes the engine's transaction with it: neither the writes
// made before it nor those the engine retries after it in a new transaction may be
// committed, and the commit says so.
TEST_P(BridgeTest, AWriteGroupLostToALockWaitIsReportedAtItsCommit) {
    if (!Postgres()) {
        GTEST_SKIP() << "the embedded database has no table locks outside its write lock";
    }
    auto rm = NewBridge();
    Block b{rm.get()}, t{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    ASSERT_EQ(t.Open(2), 0);
    ASSERT_EQ(rm->SetTransaction(true), 0);
    ASSERT_EQ(b.Insert(Rec("T0", 0)), 0);
    {
        ctb::test::PgSession admin(pg_->server(), pg_->server().database);
        ASSERT_EQ(admin.Exec("BEGIN; LOCK TABLE cvstudio.\"BIL_002\" IN EXCLUSIVE MODE"), "");
        EXPECT_EQ(t.Insert(Rec("T5", 5)), Status::kFileInUse);  // after the lock timeout (5 s)
    }
    EXPECT_FALSE(rm->Transaction());
    ASSERT_EQ(rm->SetTransaction(true), 0);  // the engine's retry
    ASSERT_EQ(t.Insert(Rec("T5", 5)), 0);
    ASSERT_EQ(b.Insert(Rec("T2", 2)), 0);
    EXPECT_EQ(rm->CommitTransaction(), Status::kIoError);
    EXPECT_NE(rm->TextERRORSQL(), "");
    for (const char* gone : {"T0  ", "T2  "})
        EXPECT_EQ(b.Get(Op::kGetEqual, 0, gone), Status::kKeyNotFound) << gone;
    EXPECT_EQ(t.Get(Op::kGetFirst, 0), Status::kEndOfFile);

    // The next transaction is a new one.
    ASSERT_EQ(rm->SetTransaction(true), 0);
    ASSERT_EQ(b.Insert(Rec("T3", 3)), 0);
    ASSERT_EQ(rm->CommitTransaction(), 0);
    EXPECT_EQ(b.Get(Op::kGetEqual, 0, "T3  "), 0);
}

// Inside a transaction a walk goes on across updates of its record, a read of the current
// record is not searched again, and the keys an update changes are rewritten; none of it may
// show a stale record or key.
TEST_P(BridgeTest, UpdatesDuringAWalkInsideATransaction) {
    auto rm = NewBridge();
    Block b{rm.get()}, w{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    ASSERT_EQ(w.Open(1), 0);
    for (int i : {10, 20, 30, 40}) ASSERT_EQ(b.Insert(Rec("A" + std::to_string(i), i)), 0);

    ASSERT_EQ(rm->SetTransaction(true), 0);
    S seen;
    int16_t s = b.Get(Op::kGetFirst, 1);
    for (; s == 0; s = b.Get(Op::kGetNext, 1)) {
        const int16_t n = NumberOf(b.rec);
        seen.push_back(n);
        ASSERT_EQ(b.Direct(b.Position(), 1), 0);  // the current record, read again
        ASSERT_EQ(NumberOf(b.rec), n);
        const std::string next = n == 10   ? Rec("A10", 10, "text only")
                                 : n == 20 ? Rec("A20", 35)  // moves on the walk's key
                                 : n == 40 ? Rec("b40", 40)  // other key only
                                           : std::string();
        if (!next.empty()) {
            ASSERT_EQ(b.Update(next, 1), 0);
        }
    }
    EXPECT_EQ(s, Status::kEndOfFile);
    EXPECT_EQ(seen, (S{10, 20, 40}));  // after 35 comes 40; 30 is behind the record's new key
    EXPECT_EQ(b.Get(Op::kGetEqual, 0, "A40 "), Status::kKeyNotFound);
    ASSERT_EQ(b.Get(Op::kGetEqual, 0, "B40 "), 0);
    ASSERT_EQ(b.Get(Op::kGetEqual, 1, Int16Key(35)), 0);
    EXPECT_EQ(CodeOf(b.rec), "A20 ");
    EXPECT_EQ(b.Get(Op::kGetEqual, 1, Int16Key(20)), Status::kKeyNotFound);

    // Another block of the same process changes the current record: a read by position
    // gets the new image, and an update made on the old one is refused.
    ASSERT_EQ(b.Get(Op::kGetEqual, 0, "A10 "), 0);
    ASSERT_EQ(w.Get(Op::kGetEqual, 0, "A10 "), 0);
    ASSERT_EQ(w.Update(Rec("A10", 11, "by w")), 0);
    EXPECT_EQ(b.Update(Rec("A10", 12)), Status::kConflict);
    ASSERT_EQ(b.Direct(b.Position(), 0), 0);
    EXPECT_EQ(b.rec, Rec("A10", 11, "by w"));
    ASSERT_EQ(b.Update(Rec("A10", 12)), 0);
    ASSERT_EQ(rm->CommitTransaction(), 0);
    ASSERT_EQ(b.Get(Op::kGetEqual, 1, Int16Key(12)), 0);
    EXPECT_EQ(b.Get(Op::kGetEqual, 1, Int16Key(11)), Status::kKeyNotFound);
}

// The current record known without a search is what a GetDirect of it gives, and only while
// no write of the process may have changed it inside the engine's transaction.
TEST_P(BridgeTest, TheCurrentRecordIsKnownWithoutASearchOnlyWhileNothingWasWritten) {
    auto rm = NewBridge();
    Block b{rm.get()}, w{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    ASSERT_EQ(w.Open(1), 0);
    for (int i : {10, 20}) ASSERT_EQ(b.Insert(Rec("A" + std::to_string(i), i)), 0);
    const auto known = [&](uint32_t pos, int key_no, int32_t max_len = 64) {
        std::string key;
        int32_t len = 0;
        if (!rm->CurrentRecordKey(b.pb, pos, static_cast<int16_t>(key_no), max_len, &key, &len))
            return false;
        EXPECT_EQ(b.Direct(pos, key_no), 0);
        EXPECT_EQ(key, b.key);
        EXPECT_EQ(len, static_cast<int32_t>(b.rec.size()));
        return true;
    };
    ASSERT_EQ(b.Get(Op::kGetEqual, 0, "A10 "), 0);
    const uint32_t p10 = b.Position();
    EXPECT_FALSE(known(p10, 0));  // outside the transaction another process may write
    ASSERT_EQ(rm->SetTransaction(true), 0);
    ASSERT_EQ(b.Get(Op::kGetEqual, 0, "A10 "), 0);
    EXPECT_EQ(known(p10, 0), !Postgres());
    EXPECT_FALSE(known(p10, 1));     // reached by another key
    EXPECT_FALSE(known(p10, 0, 4));  // no room for the record
    ASSERT_EQ(w.Get(Op::kGetEqual, 0, "A20 "), 0);
    EXPECT_FALSE(known(w.Position(), 0));  // not this block's record
    ASSERT_EQ(w.Update(Rec("A20", 21)), 0);
    EXPECT_FALSE(known(p10, 0));  // a write since the read
    ASSERT_EQ(b.Direct(p10, 0), 0);
    EXPECT_EQ(known(p10, 0), !Postgres());
    ASSERT_EQ(rm->CommitTransaction(), 0);
    EXPECT_FALSE(known(p10, 0));
}

TEST_P(BridgeTest, OpenModesCreateAndErrorsOfTheSetup) {
    auto rm = NewBridge();
    auto other = NewBridge();
    std::string buffer(kPositionBlockSize, ' ');
    EXPECT_EQ(rm->MyBtrCall_CreateExt(1, -1, buffer), Status::kFileExists);
    EXPECT_EQ(rm->MyBtrCall_CreateExt(9, -1, buffer), Status::kFileNotFound);

    Block x{rm.get()}, y{other.get()}, z{rm.get()};
    ASSERT_EQ(x.Open(1, OpenMode::kExclusive), 0);
    EXPECT_EQ(y.Open(1), Status::kIncompatibleMode);
    EXPECT_EQ(z.Open(1), Status::kIncompatibleMode);
    ASSERT_EQ(x.Close(), 0);
    ASSERT_EQ(y.Open(1), 0);
    EXPECT_EQ(x.Open(1, OpenMode::kExclusive), Status::kIncompatibleMode);
    ASSERT_EQ(x.Open(1, OpenMode::kReadOnly), 0);
    EXPECT_EQ(x.Insert(Rec("RO", 1)), Status::kAccessDenied);

    // Positions blocks do not survive Dispose.
    rm->Dispose();
    EXPECT_EQ(x.Get(Op::kGetFirst, 0), Status::kInactive);

    auto bad = BareBridge();
    bad->SetPartialNameDB("..\\..\\etc");
    EXPECT_EQ(bad->Initialize("C:\\STUDIO", "BIL", "TCO"), Status::kInactive);
    EXPECT_FALSE(bad->TextERRORSQL().empty());
    EXPECT_EQ(bad->MyBtrCall_OpenExt(1, 0, buffer), Status::kInactive);

    // A definition whose keys changed since the table was made is not used silently.
    layouts_.files[1].keys[1].segments[0].len = 4;
    layouts_.files[1].keys[1].segments[0].type = 0;
    auto changed = NewBridge();
    Block c{changed.get()};
    EXPECT_EQ(c.Open(1), Status::kIoError);
    EXPECT_NE(changed->TextERRORSQL().find("key layout"), std::string::npos);
}

TEST_P(BridgeTest, TemporaryFilesAreClearedPerUser) {
    auto seven = NewBridge("B-01012023-31122023", 7);
    auto eight = NewBridge("B-01012023-31122023", 8);
    Block s{seven.get()}, e{eight.get()};
    ASSERT_EQ(s.Open(2), 0);
    ASSERT_EQ(e.Open(2), 0);
    ASSERT_EQ(s.Insert(Rec("T", 7)), 0);
    ASSERT_EQ(s.Insert(Rec("T", 7)), 0);  // duplicates allowed
    ASSERT_EQ(e.Insert(Rec("T", 8)), 0);
    ASSERT_EQ(s.Get(Op::kGetFirst, 0), 0);
    EXPECT_EQ(NumberOf(s.rec), 7);

    EXPECT_EQ(seven->KillAllTmp(2), 0);
    EXPECT_EQ(s.Get(Op::kGetFirst, 0), Status::kEndOfFile);
    ASSERT_EQ(e.Get(Op::kGetFirst, 0), 0);
    EXPECT_EQ(eight->DeleteFromTabTmp(false), 0);
    EXPECT_EQ(e.Get(Op::kGetFirst, 0), Status::kEndOfFile);
    EXPECT_EQ(seven->KillAllTmp(1), Status::kInvalidOperation);  // not a temporary file

    // File 3 is private to each process of the user.
    seven->SetSys_ProcessId(100);
    auto twin = NewBridge("B-01012023-31122023", 7);
    twin->SetSys_ProcessId(200);
    Block p{seven.get()}, t{twin.get()};
    ASSERT_EQ(p.Open(3), 0);
    ASSERT_EQ(t.Open(3), 0);
    ASSERT_EQ(p.Insert(Rec("P", 100)), 0);
    ASSERT_EQ(t.Insert(Rec("P", 200)), 0);
    EXPECT_EQ(WalkNumbers(p, 0), S{100});
    EXPECT_EQ(WalkNumbers(t, 0), S{200});
    EXPECT_EQ(seven->DeleteFromTabTmp(true), 0);
    EXPECT_EQ(WalkNumbers(p, 0), S{});
    EXPECT_EQ(WalkNumbers(t, 0), S{200});
    ASSERT_EQ(p.Insert(Rec("P", 100)), 0);
    EXPECT_EQ(twin->KillAllTmp(3), 0);  // every process of the user
    EXPECT_EQ(WalkNumbers(p, 0), S{});
}

TEST_P(BridgeTest, AlternativeFieldCodesFile) {
    auto rm = NewBridge();
    ASSERT_EQ(platform::CreateFolders("C:\\STUDIO\\BIL"), 0);
    const std::string path = "C:\\STUDIO\\BIL\\TABTRAK.XML";
    ASSERT_EQ(platform::WriteWholeFile(path, "<?xml version=\"1.0\"?>\n<TABTRAK/>\n"), 0);
    EXPECT_EQ(rm->LoadCodCampiAlternativo(path, "TABTRAK"), 0) << rm->TextERRORSQL();
    ASSERT_EQ(platform::WriteWholeFile(
                  path, "<TABTRAK><CAMPO TAB=\"002\" NUM=\"015\" COD=\"RAGSOC\"/></TABTRAK>"),
              0);
    ASSERT_EQ(rm->LoadCodCampiAlternativo(path, "TABTRAK"), 0);
    EXPECT_EQ(rm->CodCampoAlternativo(2, 15), "RAGSOC");
    EXPECT_EQ(rm->CodCampoAlternativo(2, 16), "");

    ASSERT_EQ(platform::WriteWholeFile(
                  path, "<TABTRAK><CAMPO TAB=\"2\" NUM=\"1\" COD=\"x; DROP TABLE\"/></TABTRAK>"),
              0);
    EXPECT_EQ(rm->LoadCodCampiAlternativo(path, "TABTRAK"), Status::kIoError);
    EXPECT_EQ(rm->LoadCodCampiAlternativo(path, "OTHER"), Status::kIoError);
    EXPECT_EQ(rm->LoadCodCampiAlternativo("C:\\STUDIO\\BIL\\NONE.XML", "TABTRAK"),
              Status::kFileNotFound);
}

TEST_P(BridgeTest, ASavepointUndoesTheWritesAndTheFilesMadeAfterIt) {
    auto rm = NewBridge();
    Block b{rm.get()};
    ASSERT_EQ(b.Open(1), 0);
    EXPECT_EQ(rm->SetSavepoint(), Status::kInactive);  // only inside a transaction
    ASSERT_EQ(rm->SetTransaction(true), 0);
    ASSERT_EQ(b.Insert(Rec("S1", 1)), 0);
    ASSERT_EQ(rm->SetSavepoint(), 0);
    ASSERT_EQ(b.Insert(Rec("S2", 2)), 0);
    const uint32_t undone = b.Position();
    layouts_.files[4] = layouts_.files[1];
    layouts_.files[4].file_number = 4;
    std::string buffer(kPositionBlockSize, ' ');
    ASSERT_EQ(rm->MyBtrCall_CreateExt(4, -1, buffer), 0) << rm->TextERRORSQL();
    Block made{rm.get()};
    ASSERT_EQ(made.Open(4), 0);
    ASSERT_EQ(made.Insert(Rec("N1", 1)), 0);

    ASSERT_EQ(rm->RollbackToSavepoint(), 0) << rm->TextERRORSQL();
    EXPECT_EQ(made.Get(Op::kGetFirst, 0), Status::kFileNotOpen);
    EXPECT_EQ(WalkNumbers(b, 0), S{1});
    ASSERT_EQ(b.Insert(Rec("S3", 3)), 0);
    EXPECT_GT(b.Position(), undone);  // a position is never handed out twice
    ASSERT_EQ(rm->CommitTransaction(), 0);
    EXPECT_EQ(WalkNumbers(b, 0), (S{1, 3}));
    EXPECT_EQ(made.Open(4), Status::kFileNotFound);
    EXPECT_EQ(rm->RollbackToSavepoint(), Status::kInactive);
}

TEST_P(BridgeTest, PositionsFitFourBytesAndTheLastOneEndsTheFileWith18) {
    Block b{nullptr};
    auto rm = BridgeNearPosition(b, 0xFFFFFFFFu);
    ASSERT_EQ(b.Insert(Rec("P2", 2)), 0) << rm->TextERRORSQL();
    EXPECT_EQ(b.Position(), 0xFFFFFFFFu);
    EXPECT_EQ(b.Insert(Rec("P3", 3)), Status::kDiskFull);
    ASSERT_EQ(b.Direct(0xFFFFFFFFu, 0), 0);
    EXPECT_EQ(NumberOf(b.rec), 2);
    EXPECT_EQ(WalkNumbers(b, 0), (S{1, 2}));
}

TEST_P(BridgeTest, AServerRefusingTheLoginIsNamedButThePasswordNever) {
    if (!Postgres()) GTEST_SKIP() << "a setting of the PostgreSQL back end only";
    PgServer wrong = pg_->server();
    wrong.password = "Wr0ngPassw0rd";
    auto rm = CreatePostgresBridge(&layouts_, wrong);
    rm->SetPartialNameDB("cvstudio");
    EXPECT_EQ(rm->Initialize("C:\\STUDIO", "BIL", "TCO"), Status::kInactive);
    EXPECT_NE(rm->TextERRORSQL().find(wrong.user), std::string::npos) << rm->TextERRORSQL();
    EXPECT_EQ(rm->TextERRORSQL().find("Wr0ngPassw0rd"), std::string::npos);
    PgServer missing = pg_->server();
    missing.database = "no_such_firm";
    rm = CreatePostgresBridge(&layouts_, missing);
    rm->SetPartialNameDB("cvstudio");
    EXPECT_EQ(rm->Initialize("C:\\STUDIO", "BIL", "TCO"), Status::kInactive);
    EXPECT_NE(rm->TextERRORSQL().find("no_such_firm"), std::string::npos);
    EXPECT_EQ(rm->TextERRORSQL().find(missing.password), std::string::npos);
}

CTB_BRIDGE_BACKENDS(BridgeTest);

}  // namespace
}  // namespace ctb::recordmgr::test
