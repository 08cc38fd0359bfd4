// Record sets of the compiled definitions and the record-area layer over them.
#include <gtest/gtest.h>

#include "env/formstate.h"
#include "platform/numimage.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/engine_seam.h"
#include "storage/recordset.h"
#include "storage/registry.h"
#include "storage/state.h"
#include "tests/storage/storage_fixture.h"

namespace ctb {
namespace {

class AreasTest : public test::StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        LoadRecordSets();
    }
};

TEST_F(AreasTest, RegistryHoldsEveryTableInOrder) {
    const RecordSetRegistry* all = Registry();
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(RecordSetCount(), 94);
    int previous = 0;
    for (const ClsRs* rs : *all) {
        EXPECT_GT(rs->NumTabella(), previous);
        previous = rs->NumTabella();
        EXPECT_EQ(rs->Length(), NRTABLEN(rs->NumTabella()));
        EXPECT_EQ(rs->Numcampi(), FieldCount(rs->NumTabella()));
    }
    EXPECT_EQ(GetRecordSet(1, 0, 0), nullptr);  // both <= 0 means the registry itself
    EXPECT_EQ(GetRecordSet(1, 0, 2)->NumTabella(), 4);
    EXPECT_EQ(GetRecordSet(1, 999, 0), nullptr);
    FreeRecordSets();
    EXPECT_EQ(Registry(), nullptr);
    EXPECT_EQ(StorageGlobals().current_table, 0);
}

TEST_F(AreasTest, CurrentRecordSetCache) {
    ClsRs* rs = GetRecordSet(2, 147, 0);
    EXPECT_EQ(rs->NumBuffer(), 2);
    const int lookups = StorageGlobals().record_set_lookups;
    AreaNew(147);
    AreaMarkChanged(147);
    EXPECT_EQ(StorageGlobals().record_set_lookups, lookups);
    EXPECT_TRUE(AreaIsChanged(147));
    AreaNew(130);
    AreaClear(147);
    EXPECT_EQ(StorageGlobals().record_set_lookups, lookups + 2);
    AreaSelectBuffer(1);
    EXPECT_EQ(GetRecordSet(1, 147, 0)->NumBuffer(), 1);
}

TEST_F(AreasTest, AreaNewPlacesTheFormedPrefix) {
    // Key 1 of table 36 starts at byte 2: the record keeps its "I".
    AreaNewWithPrefix(36, "ACCOUNT00001");
    EXPECT_EQ(AreaGet(36).substr(0, 13), "IACCOUNT00001");
    // Table 70 (file 160) has its key at byte 1: the prefix "070" overwrites the "I".
    AreaNewWithPrefix(70, "070");
    EXPECT_EQ(AreaGet(70).substr(0, 4), std::string("070") + '\0');
    EXPECT_EQ(StorageGlobals().g_Ilin, 70);
    // A line table: company + "00" + table + counter lands on its own fields.
    AreaNewWithPrefix(130, "0007001300042");
    EXPECT_EQ(FieldText(130, 5), "0007");
    EXPECT_EQ(FieldText(130, 6), "00");
    EXPECT_EQ(FieldText(130, 7), "130");
    EXPECT_EQ(FieldText(130, 8), "0042");
    // Table 11: a 31-character key (company, account, sub-account) must not reach the
    // description at offset 28; the sub-account is written to its own field by the transfer.
    // Nothing of the record the area held before survives.
    AreaPut(11, std::string(200, 'x'));
    AreaResetChanged(11);
    AreaNewWithPrefix(11, "0007" + std::string("CONTO0000001") + "SOTTO0000000001");
    const std::string a = AreaGet(11);
    ASSERT_EQ(a.size(), 200u);
    EXPECT_EQ(a.substr(0, 28), "I" + std::string(11, '\0') + "0007CONTO0000001");
    EXPECT_EQ(a.substr(28, 52), std::string(52, '\0'));
    EXPECT_EQ(a.substr(80), std::string(120, '\0'));
    EXPECT_FALSE(AreaIsChanged(11));  // the change flags are not touched
}

TEST_F(AreasTest, PutGetAndPositions) {
    AreaPut(803, "short");
    EXPECT_EQ(boxes_->Numbers(), (std::vector<int32_t>{90004}));
    EXPECT_EQ(AreaLength(803), 5);  // the data length; Value still gives the table's bytes
    EXPECT_EQ(AreaGet(803).substr(0, 5), "short");
    AreaPutPadded(803, "short", 40);
    EXPECT_EQ(boxes_->Numbers().size(), 1u);
    EXPECT_EQ(AreaGet(803), "short" + std::string(35, '\0'));
    EXPECT_EQ(AreaGetPart(803, 2, 3), "hor");
    AreaPutPart(803, 1, 2, "XY");
    EXPECT_EQ(AreaGetPart(803, 1, 5), "XYort");
    AreaPutPart(803, 3, 4, "ab");     // blank-padded
    AreaPutPart(803, 1, 1, "QRS");    // cut
    AreaPutPart(803, 38, 4, "ZZZZ");  // beyond the record: nothing
    EXPECT_EQ(AreaGet(803), "QYab  " + std::string(34, '\0'));
    EXPECT_EQ(AreaLength(803), 40);
    AreaClear(803);
    AreaPutPart(803, 2, 2, "ab");  // an empty buffer is zeros first
    EXPECT_EQ(AreaGet(803), std::string(1, '\0') + "ab" + std::string(37, '\0'));
    EXPECT_FALSE(AreaHasPosition(803));
    AreaSetPosition(803, "\x01\x02\x03\x04");
    EXPECT_TRUE(AreaHasPosition(803));
    AreaSetNoPosition(803);
    EXPECT_FALSE(AreaHasPosition(803));
    AreaSetKeyMov(130, 42);
    EXPECT_EQ(AreaGetKeyMov(130), "0042");
    AreaClearKeys(130);
    EXPECT_TRUE(AreaGetKeyMov(130).empty());
}

TEST_F(AreasTest, FieldValuesByNumber) {
    AreaNewWithPrefix(5, "0007");
    SetFieldValue(5, 607, 1234.0, "");
    EXPECT_EQ(FieldText(5, 607), "1234");
    EXPECT_TRUE(AreaIsChanged(5));
    SetFieldValue(5, 608, 1, "");
    EXPECT_EQ(platform::CVI(AreaGetPart(5, 4784, 2)), 1);
    SetFieldValue(5, 613, 0, "DESCRIZIONE");
    EXPECT_EQ(FieldText(5, 613), "DESCRIZIONE                   ");
    SetFieldValue(5, 610, -0.5, "");
    EXPECT_EQ(FieldNumber(5, 610), 0);  // 0 decimals: the decimal rule truncates
    EXPECT_EQ(FieldText(5, 610), "");
    AreaNewWithPrefix(12, "0007");
    SetFieldValue(12, 9, -0.25, "");
    EXPECT_EQ(FieldText(12, 9), "-0.25");
    SetFieldValue(12, 9, 0.5, "");
    EXPECT_EQ(FieldText(12, 9), "0.5");
    EXPECT_EQ(GroupFieldText(12, 9, 2, 0), "0.5");
    // An integer field cannot hold the value: 90008, and the text goes in unconverted.
    SetFieldValue(5, 608, 1e6, "99");
    EXPECT_EQ(boxes_->Numbers(), (std::vector<int32_t>{90008}));
    EXPECT_EQ(AreaGetPart(5, 4784, 2), "99");
    // A combo field gets the admitted-value check: 7 is not a balance-sheet type.
    AreaNewWithPrefix(88, "0007");
    SetFieldValue(88, 7, 7, "");
    EXPECT_EQ(FieldNumber(88, 7), 0);
    SetFieldValue(88, 151, 2, "");
    EXPECT_EQ(FieldNumber(88, 151), 2);
    // Beyond the table's fields: 90004.
    StorageGlobals().g_Ilin = 88;
    FieldDescriptor beyond;
    beyond.number = 999;
    beyond.len = 1;
    EXPECT_EQ(FieldValue(beyond).text, "");
    EXPECT_EQ(boxes_->Numbers().back(), 90004);
}

// A field number outside 1 .. FieldCount never reaches another table's fields.
TEST_F(AreasTest, FieldNumbersOutsideTheTableGive90004) {
    const int16_t t = 130;
    const int count = FieldCount(t);
    ASSERT_GT(count, 0);
    AreaNewWithPrefix(t, "0001");
    const std::string before = AreaGet(t);
    for (const int n : {0, -1, count + 1, count + 31, 32767}) {
        const size_t seen = boxes_->boxes().size();
        EXPECT_EQ(FieldDescriptorOf(t, n).len, 0) << n;
        EXPECT_EQ(FieldText(t, n), "") << n;
        EXPECT_EQ(FieldNumber(t, n), 0) << n;
        SetFieldValue(t, n, 1, std::string(60, 'X'));
        EXPECT_EQ(AreaGet(t), before) << n;
        const std::vector<int32_t> all = boxes_->Numbers();
        EXPECT_EQ(std::vector<int32_t>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()),
                  (std::vector<int32_t>{90004, 90004, 90004}))
            << n;
    }
    const size_t seen = boxes_->boxes().size();
    EXPECT_NE(FieldDescriptorOf(t, count).len, 0);  // the last field is still there
    EXPECT_EQ(boxes_->boxes().size(), seen);
}

TEST(RegisteredNumbers, Normalise) {
    const struct {
        const char* in;
        int dec;
        const char* out;
    } cases[] = {{"1,50", 2, "1.5"},
                 {"10,00", 2, "10"},
                 {"12,30", 2, "12.3"},
                 {"12,30", 0, "12,30"},
                 {"7", 2, "7"}};
    for (const auto& c : cases) EXPECT_EQ(NormaliseRegisteredNumber(c.in, c.dec), c.out) << c.in;
}

// A register copy that holds table 5 field 101 as "500" and the snapshot read before the
// transfer.
class FakeRegister : public ForcedDataSource {
  public:
    bool SwitchesOn() const override { return on; }
    void MarkApplied() override { ++applied; }
    std::optional<std::string> Snapshot(int16_t t) const override {
        return t == 5 ? snapshot : std::nullopt;
    }
    std::vector<std::pair<int, std::string>> RegisteredValues(int16_t t) const override {
        return t == 5 ? values : std::vector<std::pair<int, std::string>>{};
    }
    bool on = true;
    int applied = 0;
    std::optional<std::string> snapshot;
    std::vector<std::pair<int, std::string>> values = {{101, "500"}, {102, "600"}};
};

TEST_F(AreasTest, ForcedDataKeepsValuesChangedByHand) {
    // As read: the user changed field 101 to 550 by hand; field 102 is still the 600 imported.
    AreaNewWithPrefix(5, "0007");
    SetFieldValue(5, 101, 550, "");
    SetFieldValue(5, 102, 600, "");
    FakeRegister reg;
    reg.snapshot = AreaGet(5);
    // The transfer writes new amounts into both.
    SetFieldValue(5, 101, 800, "");
    SetFieldValue(5, 102, 900, "");
    SetForcedDataSource(&reg);
    EXPECT_TRUE(AreaIsChanged(5));
    EXPECT_EQ(reg.applied, 1);
    EXPECT_EQ(FieldText(5, 101), "550");
    EXPECT_EQ(FieldText(5, 102), "900");
    // Nothing new beyond the hand-kept value: the area is not changed.
    SetFieldValue(5, 102, 600, "");
    EXPECT_FALSE(AreaIsChanged(5));
    reg.on = false;
    SetFieldValue(5, 101, 800, "");
    EXPECT_TRUE(AreaIsChanged(5));
    EXPECT_EQ(FieldText(5, 101), "800");
    SetForcedDataSource(nullptr);
}

// A file engine that knows one record of table 88 for company 0007.
class FakeEngine : public StorageEngine {
  public:
    std::string FormKeyPrefix(int k) override { return k == 1 ? "0007" : ""; }
    std::string KeyParentPart(std::string_view key) override {
        return std::string(key.substr(0, 4));
    }
    bool GetKeyRecord(int) override { return true; }
    int16_t BtrGetDirect(std::string_view) override { return 0; }
    int16_t BtrGetEqual(std::string* position, int, std::string* key) override {
        if (key->substr(0, 4) != stored) return 4;
        *position = "\x00\x00\x00\x09";
        AreaPutPadded(StorageGlobals().g_Ilin, "I" + std::string(11, '\0') + stored, 1800);
        return 0;
    }
    int16_t BtrGetGreaterOrEqual(std::string* p, int k, std::string_view in,
                                 std::string*) override {
        std::string key(in);
        return BtrGetEqual(p, k, &key);
    }
    int16_t BtrKeyGetEqual(int, std::string* key) override { return *key == stored ? 0 : 4; }
    int16_t BtrKeyGetGreaterOrEqual(int k, std::string* key) override {
        return BtrKeyGetEqual(k, key);
    }
    int16_t TabInsert() override { return ++inserts, 0; }
    bool FileOpen(int) override { return open; }
    int16_t BtrCreate(int) override { return 0; }
    int16_t BtrOpen(int, int) override { return open = true, ++opens, 0; }
    int16_t BtrClose(int) override { return open = false, 0; }
    std::string stored = "0007";
    int inserts = 0, opens = 0;
    bool open = false;
};

TEST_F(AreasTest, LoadTableRecordAndFormBuffers) {
    EXPECT_EQ(LoadTableRecord(88), kNoEngine);
    FakeEngine engine;
    SetStorageEngine(&engine);
    EXPECT_EQ(LoadTableRecord(88), 0);
    EXPECT_TRUE(AreaHasPosition(88));
    EXPECT_EQ(engine.opens, 1);
    EXPECT_FALSE(engine.open);          // opened for the read only
    EXPECT_EQ(LoadTableRecord(88), 0);  // holds its record: not read again
    EXPECT_EQ(engine.opens, 1);

    FrmRidotto host;
    host.Load();
    ClsFrm frm;
    frm.ColTabDb()->assign({5, 0, 88});
    frm.BufState(1);
    EXPECT_EQ(LoadFormBuffers(), 0);
    EXPECT_EQ(AreaGet(5).substr(12, 4), "0007");
    frm.BufState(2);
    engine.stored = "0008";  // not found: a new record is made and inserted
    EXPECT_EQ(LoadFormBuffers(), 0);
    EXPECT_EQ(engine.inserts, 1);
    frm.BufState(3);
    LoadFormBuffers();
    EXPECT_EQ(boxes_->Numbers(), (std::vector<int32_t>{90043}));
    host.Unload();
    SetStorageEngine(nullptr);
}

}  // namespace
}  // namespace ctb
