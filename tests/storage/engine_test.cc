// The file engine and key forming over the compiled definitions, on a real installation's
// SQLite database.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "env/archive_paths.h"
#include "env/formstate.h"
#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/numimage.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/engine_internal.h"
#include "storage/keys.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "storage/tables.h"
#include "storage/vectors.h"
#include "tests/storage/storage_fixture.h"

namespace ctb {
namespace {

// Drives the file engine (Btr* calls, record areas, key forming, batches,
// TabInsert/TabUpdate/TabSaveAll) over a real installation's SQLite database, signed in to the
// archive kArchive. Most engine calls act on the table chosen through StorageGlobals().g_Ilin, and
// key prefixes start from the company code in table 1's KeyPadre, so tests set both before each
// call. EngineTest::SetUp builds the installation, the record sets, the sign-in, the bridge and a
// loaded host form in that order, and TearDown unloads the form before resetting the engine.
// InsertLine inserts one record through BtrInsert and returns its status. The last two tests run
// ctb2bil-admin arc as a child process against the same home.
constexpr const char* kArchive = "B-01012023-31122023";

class EngineTest : public test::StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        MakeInstallation();
        LoadRecordSets();
        test::SignInToArchive(kArchive);
        // Set before InitDbBridge starts, so the bridge sees the overridden program path.
        EngineGlobals().program_path_override = "C:";
        ASSERT_TRUE(InitDbBridge());
        host_.Load();
    }
    void TearDown() override {
        host_.Unload();
        ResetEngineState();
        StorageTest::TearDown();
    }

    // A new record of table t for a company and, for line tables, a line number.
    int16_t InsertLine(int16_t t, const std::string& company, long line,
                       const std::string& description = "") {
        // Chooses the table that the next area and Btr calls act on.
        StorageGlobals().g_Ilin = t;
        // The company code is the KeyPadre of table 1, from which every prefix below is formed.
        AreaSetKeyPadre(1, company);
        AreaSetKeyMov(t, line);
        AreaNew(t);
        if (!description.empty())
            AreaPutPart(t, 26, static_cast<int>(description.size()), description);
        std::string position, key;
        // 0 on success; a key already stored gives 5, as the duplicate test shows.
        return BtrInsert(&position, 1, &key);
    }

    FrmRidotto host_;
};

TEST_F(EngineTest, FirstReadOpensTheFileAfterASilentCreate) {
    ASSERT_EQ(BtrCreate(40), 0);  // the table exists now: the open's own create answers 59
    ASSERT_FALSE(FileIsOpen(40));
    StorageGlobals().g_Ilin = 130;
    std::string position, key;
    // Table 130 lives in file 40; the empty file answers 9, end of file, and is open afterwards.
    EXPECT_EQ(BtrGetGreaterOrEqual(&position, 1, "0001", &key), 9);
    EXPECT_TRUE(FileIsOpen(40));
    EXPECT_TRUE(boxes_->boxes().empty());
}

TEST_F(EngineTest, EndOfFileKeepsTheKeyAndMissingKeyGivesNone) {
    ASSERT_EQ(InsertLine(130, "0001", 1), 0);
    std::string position, key;
    ASSERT_EQ(BtrGetGreaterOrEqual(&position, 1, "0001", &key), 0);
    // Company "0001", custom part "00130", movement "0001".
    EXPECT_EQ(key, "000100130" + std::string("0001"));
    EXPECT_EQ(position.size(), 4u);
    std::string next;
    // Past the last record the status is 9 and the key given back is the one passed in.
    EXPECT_EQ(BtrGetNext(&position, 1, key, &next), 9);
    EXPECT_EQ(next, key);
    std::string missing = "0002";
    std::string found = "x";
    // A missing key gives 4 and clears the found key, and the searched key is padded to key 1's
    // length.
    EXPECT_EQ(BtrGetEqual(&position, 1, &missing, &found), 4);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(missing.size(), static_cast<size_t>(KeyLength(40, 1)));  // padded for the caller
    EXPECT_TRUE(boxes_->boxes().empty());
}

TEST_F(EngineTest, ReadOfASharedFileFillsTheShorterAreaWithTheRecordStart) {
    ASSERT_EQ(InsertLine(134, "0001", 1, "LONG RECORD"), 0);  // 329 bytes in file 40
    StorageGlobals().g_Ilin = 130;                            // 150 bytes, same file
    AreaNew(130);
    std::string position, key;
    ASSERT_EQ(BtrGetGreaterOrEqual(&position, 1, "0001", &key), 0);
    const std::string area = AreaGet(130);
    ASSERT_EQ(area.size(), 150u);
    // The 150-byte area of table 130 holds the first 150 bytes of table 134's record, whose key
    // starts at byte 12.
    EXPECT_EQ(area.substr(12, 13),
              "0001"
              "00134"
              "0001");
    EXPECT_EQ(area.substr(25, 11), "LONG RECORD");
    EXPECT_TRUE(boxes_->boxes().empty());
}

TEST_F(EngineTest, TemporaryNamesCarryUserAndProcessUnlessShared) {
    // A fixed process id makes the temporary names predictable.
    EngineGlobals().process_id = 4242;
    const std::string folder = "C:\\STUDIO\\BIL\\ARCHIVI\\" + std::string(kArchive) + "\\";
    EXPECT_EQ(BuildFileName(201), folder + "S80107_4242.TMP");
    StorageGlobals().files[201].NAME = "MULTI_xx.TMP";
    // A name with "xx" leaves out the process id: "MULTI_xx.TMP" becomes "MULTI_07.TMP".
    EXPECT_EQ(BuildFileName(201), folder + "MULTI_07.TMP");
    // File 1 sits in ARCHIVI itself, not in the archive's folder.
    EXPECT_EQ(BuildFileName(1), "C:\\STUDIO\\BIL\\ARCHIVI\\ANAGDITT.DAT");
}

TEST_F(EngineTest, BatchFlushesBeforeExceedingTheMaximum) {
    StorageGlobals().g_Ilin = 130;
    AreaSetKeyPadre(1, "0001");
    bool flushed = false;
    // Mode 0 opens a batch with a maximum of 1200 bytes, mode 1 adds a record and mode 2 sends
    // what is left.
    ASSERT_EQ(BtrInsertBatch(0, 1200, "", &flushed), 0);
    std::vector<bool> flushes;
    for (long line = 1; line <= 3; ++line) {
        AreaSetKeyMov(130, line);
        AreaNew(130);
        // flushed tells whether this call wrote to the file.
        ASSERT_EQ(BtrInsertBatch(1, 0, AreaGet(130), &flushed), 0);
        flushes.push_back(flushed);
    }
    // Three records of 152 bytes fit in 1200: nothing is sent before the final flush.
    EXPECT_EQ(flushes, (std::vector<bool>{false, false, false}));
    ASSERT_EQ(BtrInsertBatch(2, 0, "", &flushed), 0);
    EXPECT_TRUE(flushed);
    std::string position, key;
    int count = 0;
    // Counts the records of company 0001 by reading forward until a status other than 0.
    for (int16_t s = BtrGetGreaterOrEqual(&position, 1, "0001", &key); s == 0;
         s = BtrGetNext(&position, 1, key, &key))
        ++count;
    EXPECT_EQ(count, 3);
}

TEST_F(EngineTest, BatchOfLargeRecordsNeverSendsMoreThanTheMaximum) {
    StorageGlobals().g_Ilin = 130;
    AreaSetKeyPadre(1, "0001");
    bool flushed = false;
    ASSERT_EQ(BtrInsertBatch(0, 400, "", &flushed), 0);
    std::vector<bool> flushes;
    for (long line = 1; line <= 3; ++line) {
        AreaSetKeyMov(130, line);
        AreaNew(130);
        ASSERT_EQ(BtrInsertBatch(1, 0, AreaGet(130), &flushed), 0);
        flushes.push_back(flushed);
    }
    // 2 + 152 + 152 = 306 < 400; a third would make 458: flushed first.
    EXPECT_EQ(flushes, (std::vector<bool>{false, false, true}));
}

TEST_F(EngineTest, ARecordThatCannotShareACallWithinTheMaximumGoesAlone) {
    StorageGlobals().g_Ilin = 130;
    AreaSetKeyPadre(1, "0001");
    bool flushed = false;
    ASSERT_EQ(BtrInsertBatch(0, 100, "", &flushed), 0);  // a maximum below one record
    for (long line = 1; line <= 2; ++line) {
        AreaSetKeyMov(130, line);
        AreaNew(130);
        ASSERT_EQ(BtrInsertBatch(1, 0, AreaGet(130), &flushed), 0);
        EXPECT_TRUE(flushed) << line;  // written at once, alone
    }
    ASSERT_EQ(BtrInsertBatch(2, 0, "", &flushed), 0);
    // Each record was already written on its own, so the final call has nothing to send.
    EXPECT_FALSE(flushed);  // nothing was left to send
    std::string position, key;
    int count = 0;
    for (int16_t s = BtrGetGreaterOrEqual(&position, 1, "0001", &key); s == 0;
         s = BtrGetNext(&position, 1, key, &key))
        ++count;
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(boxes_->boxes().empty());
}

TEST_F(EngineTest, AFailedReadByPositionStillFillsTheArea) {
    ASSERT_EQ(InsertLine(130, "0001", 1, "DESCRIZIONE"), 0);
    // Suppresses the engine's message boxes, so failing calls only return their status.
    StorageGlobals().g_NoBtrError = true;
    const std::string missing("\x10\x27\x00\x00", 4);  // position 10000: no such record
    EXPECT_NE(BtrGetDirect(missing, 1), 0);
    const std::string area = AreaGet(130);
    ASSERT_EQ(area.size(), 150u);
    EXPECT_EQ(area.substr(0, 4), missing);  // the returned buffer, not the old record
    EXPECT_EQ(area.find("DESCRIZIONE"), std::string::npos);
}

TEST_F(EngineTest, AnUpdateWithoutAPositionIsRefused) {
    ASSERT_EQ(InsertLine(130, "0001", 1), 0);
    StorageGlobals().g_NoBtrError = true;
    // An update with no position is refused with status 8.
    EXPECT_EQ(BtrUpdate(nullptr, 1, nullptr), 8);
}

TEST_F(EngineTest, DuplicateInsertIsSilentOnlyWhileMessagesAreSuppressed) {
    ASSERT_EQ(InsertLine(130, "0001", 1), 0);
    StorageGlobals().g_NoBtrError = true;
    // The duplicate still returns 5 but shows no box while messages are suppressed.
    EXPECT_EQ(InsertLine(130, "0001", 1), 5);
    EXPECT_TRUE(boxes_->boxes().empty());
    StorageGlobals().g_NoBtrError = false;
    EXPECT_EQ(InsertLine(130, "0001", 1), 5);  // shown and returned: the caller decides
    EXPECT_EQ(boxes_->Numbers(), std::vector<int32_t>{90016});
    // The shown duplicate error does not start a shutdown.
    EXPECT_FALSE(ShutdownUnderWay());
}

TEST_F(EngineTest, FormKeyPrefixByFileNumber) {
    AreaSetKeyPadre(1, "0042");
    AreaSetKeyMov(130, 7);
    struct Case {
        int16_t table;
        std::string expected;
    };
    const Case cases[] = {
        {1, "0042"},   // file 1: KeyPadre of the registry
        {70, "070"},   // file 160
        {88, "0042"},  // a header: the parent's key
        {130,
         "0042"
         "00130"
         "0007"},  // line table: custom part and movement number
        {495,
         "0042"
         "0495"
         "0"},  // previous-year lines (file 81): "0" appended
    };
    for (const Case& c : cases) {
        StorageGlobals().g_Ilin = c.table;
        std::string formed = FormKeyPrefix(1);
        // Only the first nine characters are checked for table 495.
        if (c.table == 495) formed = formed.substr(0, 9);
        EXPECT_EQ(formed, c.expected) << "table " << c.table;
    }
    StorageGlobals().g_Ilin = 130;
    EXPECT_EQ(AreaGetKeyPadre(130), "0042");
    EXPECT_EQ(AreaGetKeyCustom(130), "00130");
    // Key 2 gives no prefix for table 130.
    EXPECT_EQ(FormKeyPrefix(2), "");
    // KeyParentPart drops the 4-digit movement and KeyMovPart keeps only that movement.
    EXPECT_EQ(KeyParentPart("0042001300007"), "004200130");
    EXPECT_EQ(KeyMovPart("0042001300007"), "0007");
}

TEST_F(EngineTest, GetKeyRecordDoesNotReadAnAreaThatHoldsARecord) {
    StorageGlobals().g_Ilin = 88;
    AreaSetKeyPadre(1, "0001");
    AreaNew(88);
    AreaPutPart(88, 100, 5, "KEEP!");
    // A stored position marks the area as holding a record.
    AreaSetPosition(88, std::string("\x05\0\0\0", 4));
    // GetKeyRecord returns false for an area that holds a record, and leaves it as it is.
    EXPECT_FALSE(GetKeyRecord(1));
    EXPECT_EQ(AreaGetPart(88, 100, 5), "KEEP!");
    // File 11, which holds table 88, was not opened.
    EXPECT_FALSE(FileIsOpen(11));  // nothing was read
    AreaSetNoPosition(88);
    // With no position and nothing stored it returns true and leaves a blank area with the formed
    // prefix.
    EXPECT_TRUE(GetKeyRecord(1));  // none stored yet: a blank area with the formed prefix
    EXPECT_EQ(AreaGetPart(88, 13, 4), "0001");
}

TEST_F(EngineTest, GetNextSameParentPastTheLastChildLeavesABlankArea) {
    ASSERT_EQ(InsertLine(130, "0001", 1), 0);
    ASSERT_EQ(InsertLine(130, "0001", 2), 0);
    ASSERT_EQ(InsertLine(130, "0002", 1), 0);
    StorageGlobals().g_Ilin = 130;
    AreaSetKeyPadre(1, "0001");
    AreaSetKeyMov(130, 1);
    AreaSetNoPosition(130);
    ASSERT_FALSE(GetKeyRecord(1));
    EXPECT_FALSE(GetNextSameParent(1));
    EXPECT_EQ(AreaGetPart(130, 22, 4), "0002");
    // The next record belongs to company 0002, so the call returns true with a blank area that
    // keeps the prefix "000100130" and has no position.
    EXPECT_TRUE(GetNextSameParent(1));
    EXPECT_FALSE(AreaHasPosition(130));
    EXPECT_EQ(AreaGetPart(130, 13, 9), "000100130");
}

TEST_F(EngineTest, SaveAllInInsertStateWithoutChangesWritesNothing) {
    ClsFrm frm;
    // Insert state, with table 130 in the form's table list.
    frm.BufState(1);
    frm.ColTabDb()->assign({130, 0});
    StorageGlobals().g_Ilin = 130;
    AreaSetKeyPadre(1, "0001");
    AreaNew(130);
    AreaResetChanged(130);
    // The area is unchanged, so nothing is written and the file stays empty.
    TabSaveAll();
    std::string position, key;
    EXPECT_EQ(BtrGetGreaterOrEqual(&position, 1, "", &key), 9);
    // Marking the area changed is enough for TabSaveAll to insert it.
    AreaMarkChanged(130);
    TabSaveAll();
    EXPECT_EQ(BtrGetGreaterOrEqual(&position, 1, "", &key), 0);
}

TEST_F(EngineTest, InsertWithWriteLockOnASingleSegmentKeyCountsFromTheNines) {
    ClsFrm frm;
    frm.WriteLockPrg(true);
    frm.BufState(1);
    StorageGlobals().g_Ilin = 36;  // chart of accounts: key 1 is the code alone (2/12)
    for (int i = 0; i < 2; ++i) {
        AreaNew(36);
        AreaPutPart(36, 14, 4, "DESC");
        try {
            // ProgramExit is caught so that the failure reports the last box's text.
            ASSERT_EQ(TabInsert(), 0);
        } catch (const ProgramExit&) {
            FAIL() << boxes_->boxes().back().text;
        }
        EXPECT_TRUE(AreaHasPosition(36));
    }
    // After the second insert the area holds code "000000000002".
    EXPECT_EQ(AreaGetPart(36, 2, 12), "000000000002");
    EXPECT_EQ(AreaGetPart(36, 14, 4), "DESC");  // the area's fields are written with the key
    EXPECT_TRUE(boxes_->boxes().empty());
}

// Insert and update store the area with the zero bytes of every text field and of every text
// key segment as blanks (the area keeps its own text fields as they are), and nothing else:
// the zero bytes of numeric fields stay.
TEST_F(EngineTest, WritesBlankTheZeroBytesOfTextFieldsAndTextKeySegmentsAlone) {
    // Turns the zero bytes in [from, from + len) into blanks, clamped to the start and end of the
    // string.
    const auto blank = [](std::string* r, int from, int len) {
        for (int i = std::max(from, 0); i < from + len && i < static_cast<int>(r->size()); ++i)
            if ((*r)[i] == '\0') (*r)[i] = ' ';
    };
    size_t text = 0, kept_zero = 0;
    for (const int16_t t : {130, 134}) {
        SCOPED_TRACE(t);
        AreaSetKeyPadre(1, "0001");
        AreaSetKeyMov(t, 7);
        AreaNew(t);  // the formed key, zero bytes elsewhere
        std::string position, key;
        for (const bool update : {false, true}) {
            if (update) {  // the text fields of the area become zero bytes again
                for (int f = 1; f <= FieldCount(t); ++f) {
                    const FieldDescriptor d = FieldDescriptorOf(t, f);
                    // Only text fields past offset 30 are zeroed, so the formed key stays.
                    if (BaseType(d.type) == 1 && d.offset > 30)
                        AreaPutPart(t, d.offset + 1, d.len, std::string(d.len, '\0'));
                }
                AreaMarkChanged(t);
            }
            std::string expected = AreaGet(t);
            for (int f = 1; f <= FieldCount(t); ++f) {
                const FieldDescriptor d = FieldDescriptorOf(t, f);
                const int base = BaseType(d.type);
                // Base types 1, 2, 4, 10 and 11 are blanked as text; the comma operator also adds
                // each length to text.
                if (base == 1 || base == 2 || base == 4 || base == 10 || base == 11)
                    blank(&expected, d.offset, d.len), text += d.len;
            }
            const int file = NRTABIDX(t);
            // Walks every key of the table's file and blanks each type-0 segment; POS is 1-based,
            // hence the − 1.
            for (int k = 1; FindDesKey(file, k) != nullptr; ++k)
                for (int g = 1; const DesSeg* seg = FindDesSeg(file, k, g); ++g)
                    if (seg->TYPE == 0) blank(&expected, seg->POS - 1, seg->LEN);
            // Counts the zero bytes that the stored record must keep.
            kept_zero += std::count(expected.begin(), expected.end(), '\0');
            if (update) {
                ASSERT_EQ(TabUpdate(), 0);
            } else {
                ASSERT_EQ(BtrInsert(&position, 1, &key), 0);
                // The position is kept for the update and for BtrGetDirect.
                AreaSetPosition(t, position);
            }
            // The area is cleared, so the compared bytes come only from the read-back.
            AreaClear(t);
            ASSERT_EQ(BtrGetDirect(position, 1), 0);
            EXPECT_EQ(AreaGet(t), expected) << (update ? "update" : "insert");
        }
    }
    EXPECT_GT(text, 0u);  // the tables have text fields and zero bytes outside them
    EXPECT_GT(kept_zero, 0u);
}

// The blanking against the byte-by-byte rule, for every length and start around the 8-byte
// steps and the switch to the library's search, with the bytes next to zero and to the top bit in
// the way (0x01, 0x7F, 0x80, 0xFF); the bytes around the run stay.
TEST(BlankZeroBytes, BlanksTheZeroBytesOfTheRunAndNothingElse) {
    // Zero, bytes next to zero and to the top bit, a blank and a letter.
    const std::string kinds("\0\x01\x7F\x80\xFF a", 7);
    for (size_t start = 0; start < 9; ++start) {
        for (size_t len = 0; len <= 80; ++len) {
            for (uint32_t seed = 1; seed <= 16; ++seed) {
                std::string bytes(start + len + 9, '\0');
                // Each start, length and seed gives its own sequence, changed by the xorshift
                // steps below.
                uint32_t x = seed * 2654435761u + static_cast<uint32_t>(start * 31 + len);
                for (char& b : bytes) {  // mixed bytes; zero bytes alone; zero bytes rare
                    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                    // Seeds divisible by 3 mix all seven kinds, seeds leaving 1 use zeros alone,
                    // and the rest make zeros rare among the other six.
                    b = seed % 3 == 0   ? kinds[x % kinds.size()]
                        : seed % 3 == 1 ? '\0'
                                        : (x % 41 == 0 ? '\0' : kinds[1 + x % 6]);
                }
                std::string expected = bytes;
                bool zero = false;
                // The byte-by-byte reference; zero records whether the run had any zero byte.
                for (size_t i = start; i < start + len; ++i) {
                    if (expected[i] == '\0') expected[i] = ' ', zero = true;
                }
                // The return value tells whether a zero byte was blanked, and the bytes outside
                // the run must stay unchanged.
                EXPECT_EQ(internal::BlankZeroBytes(bytes.data() + start, len), zero);
                EXPECT_EQ(bytes, expected) << "start " << start << " length " << len;
            }
        }
    }
}

TEST_F(EngineTest, UpdateThroughTabUpdateAndItsWarnings) {
    ASSERT_EQ(InsertLine(130, "0001", 1), 0);
    StorageGlobals().g_Ilin = 130;
    AreaSetNoPosition(130);
    ASSERT_FALSE(GetKeyRecord(1));
    // Changes the read record's text at position 26 before updating it.
    AreaPutPart(130, 26, 5, "HELLO");
    ASSERT_EQ(TabUpdate(), 0);
    AreaSetNoPosition(130);
    ASSERT_FALSE(GetKeyRecord(1));
    EXPECT_EQ(AreaGetPart(130, 26, 5), "HELLO");
    AreaSetNoPosition(130);
    AreaResetChanged(130);
    TabUpdate();
    // An update with no position and no changes shows one box numbered 90005.
    EXPECT_EQ(boxes_->Numbers(), std::vector<int32_t>{90005});
}

}  // namespace
}  // namespace ctb

namespace ctb {
namespace {

// The technician's commands on the archives written here: `arc set` changes the one field.
TEST_F(EngineTest, AdminArcSetChangesOneFieldAndDumpShowsIt) {
    StorageGlobals().g_Ilin = 88;
    AreaSetKeyPadre(1, "0001");
    AreaNew(88);
    std::string position, key;
    ASSERT_EQ(BtrInsert(&position, 1, &key), 0);
    // Every file is closed before the child processes open the same archive.
    BtrCloseAll();
    int field = 0;
    // The first text field at offset 16 or more with room for the 5 bytes of "HELLO".
    for (int n = 1; n <= FieldCount(88) && field == 0; ++n) {
        const FieldDescriptor d = FieldDescriptorOf(88, n);
        if (BaseType(d.type) == 1 && d.offset >= 16 && d.len >= 5) field = n;
    }
    ASSERT_GT(field, 0);
    const std::vector<std::string> dump = {"arc",   "dump", "--table",   "88",
                                           "--key", "0001", "--archive", kArchive};
    std::string before, after, err;
    ASSERT_EQ(test::RunProgram("ctb2bil-admin", dump, home_, &before, &err), 0) << err;
    ASSERT_EQ(test::RunProgram("ctb2bil-admin",
                               {"arc", "set", "--table", "88", "--key", "0001", "--field",
                                std::to_string(field), "--value", "HELLO", "--archive", kArchive},
                               home_, nullptr, &err),
              0)
        << err;
    ASSERT_EQ(test::RunProgram("ctb2bil-admin", dump, home_, &after, &err), 0) << err;
    std::vector<std::string> changed;
    std::istringstream a(before), b(after);
    std::string la, lb;
    // Pairs the lines of the two dumps and keeps the after-text of each line that differs.
    while (std::getline(a, la) && std::getline(b, lb))
        if (la != lb) changed.push_back(lb);
    const FieldDescriptor d = FieldDescriptorOf(88, field);
    // Exactly one line changed: field number, offset, type and the new value.
    EXPECT_EQ(changed, std::vector<std::string>{"  " + std::to_string(field) + " " +
                                                std::to_string(d.offset) + " " +
                                                std::to_string(d.type) + " HELLO"})
        << before << "\n---\n"
        << after;
    EXPECT_NE(before.find("record table=88"), std::string::npos) << before;
}

// Bad arguments of `ctb2bil-admin arc` are refused with a reason, and the reading commands
// write nothing: no archive registered, no folder made, the database file unchanged.
TEST_F(EngineTest, AdminArcRefusesBadArgumentsAndItsReadingsWriteNothing) {
    StorageGlobals().g_Ilin = 88;
    AreaSetKeyPadre(1, "0001");
    AreaNew(88);
    std::string position, key;
    ASSERT_EQ(BtrInsert(&position, 1, &key), 0);
    // Drops the engine's state, so the child processes work on the archive alone.
    ResetEngineState();
    const std::string archives = drive_c_ + "/STUDIO/BIL/ARCHIVI";
    const std::string db = drive_c_ + "/STUDIO/DB/cvstudio.sqlite";
    // Gives −1 when the database cannot be opened read-only.
    const auto count_archives = [&] {
        sqlite3* h = nullptr;
        int n = -1;
        if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(h, "SELECT count(*) FROM Sys_Archives", -1, &st, nullptr);
            if (st && sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(h);
        return n;
    };
    const int archives_before = count_archives();
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"arc", "tables", "--archive", "B-\"x\"-1"}, 2, "is not an archive number"},
        {{"arc", "dump", "--table", "88", "--archive", "..\\..\\ESCAPE"}, 2, "not an archive"},
        {{"arc", "tables", "--archive", "B-31022023-31122023"}, 2, "not an archive number"},
        {{"arc", "tables", "--archive", "S-01012022-31122022"}, 0, ""},
        {{"arc", "dump", "--table", "88", "--archive", "S-01012022-31122022"}, 0, ""},
        {{"arc", "set", "--table", "88", "--key", "0001ZZZZ", "--field", "2", "--value", "1",
          "--archive", kArchive},
         2,
         "longer than key 1"},
        {{"arc", "set", "--table", "88", "--key", "0001", "--field", "2", "--value",
          "\xe2\x82\xac\xf0\x9f\x98\x80", "--archive", kArchive},
         2,
         "Windows-1252"},
    };
    for (const auto& c : cases) {
        std::string out, err;
        EXPECT_EQ(test::RunProgram("ctb2bil-admin", c.args, home_, &out, &err), c.status)
            << c.args[1] << " " << c.args.back() << ": " << err;
        // An empty expected text is found in any error output, so the accepted cases pass this
        // check.
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    // No command, accepted or refused, registered an archive.
    EXPECT_EQ(count_archives(), archives_before);
    // The refused archive names, including the one that climbs out of ARCHIVI, made no folder.
    for (const char* folder : {"/S-01012022-31122022", "/..", "/ESCAPE"})
        EXPECT_FALSE(std::filesystem::exists(archives + folder + "/x")) << folder;
    EXPECT_FALSE(std::filesystem::exists(archives + "/S-01012022-31122022"));
    EXPECT_FALSE(std::filesystem::exists(drive_c_ + "/ESCAPE"));
}

}  // namespace
}  // namespace ctb
