// ClsRs field accessors and encodings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "env/globals.h"
#include "platform/numimage.h"
#include "platform/text.h"
#include "storage/recordset.h"
#include "tests/storage/storage_fixture.h"

namespace ctb {
namespace {

// Fixture over an 80-byte block holding two 40-byte buffers: rs_ works on the first, and the
// second lies just beyond the record, so overruns show up there.
class RecordSetTest : public test::StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        std::memset(storage_, 0, sizeof storage_);
        rs_.Init(storage_, 40, 900, 0, 0);
    }
    // Clears both change flags, so the assertions that follow see only the writes made after this
    // call.
    void Reset() { rs_.AreaUpd(false), rs_.AreaIns(false); }
    char storage_[80];
    ClsRs rs_;
};

TEST_F(RecordSetTest, TextWritesOnlyWhenChanged) {
    rs_.CampoString(0, 5, false, "ABC  ");
    Reset();
    // The field is blank-padded to 5, so "ABC" equals the stored "ABC  " and nothing is flagged.
    rs_.CampoString(0, 5, false, "ABC");
    EXPECT_FALSE(rs_.AreaUpd());
    rs_.CampoString(0, 5, false, "ABD");
    EXPECT_TRUE(rs_.AreaUpd());
    // A real change raises both flags, not just AreaUpd.
    EXPECT_TRUE(rs_.AreaIns());
    // Zero bytes read as blanks: blanks written over them change nothing.
    Reset();
    rs_.CampoString(10, 4, false, "");
    EXPECT_FALSE(rs_.AreaUpd());
    EXPECT_EQ(rs_.CampoString(10, 4), "    ");
    EXPECT_EQ(std::string(storage_ + 10, 4), std::string(4, '\0'));
    std::memcpy(storage_ + 10, "AB", 2);
    rs_.CampoString(10, 4, false, "AB  ");
    EXPECT_FALSE(rs_.AreaUpd());
    // The trailing zero bytes still read as blanks, so "AB  " leaves the storage untouched instead
    // of turning them into spaces.
    EXPECT_EQ(std::string(storage_ + 10, 4), std::string("AB\0\0", 4));
    rs_.CampoString(10, 4, false, "AB C");
    EXPECT_EQ(std::string(storage_ + 10, 4), "AB C");
    EXPECT_TRUE(rs_.AreaUpd());
    Reset();
    // A longer value is cut to the field, a zero byte in it is written as a blank.
    rs_.CampoString(30, 3, false, std::string("A\0BCD", 5));
    // "A\0BCD" is cut to the 3-byte field as "A\0B", and the zero byte becomes a blank; byte 33
    // lies outside the field and keeps its zero.
    EXPECT_EQ(std::string(storage_ + 30, 4), std::string("A B\0", 4));
    // With upper-casing on, the CP1252 "città" is stored as "CITTÀ" padded to 6. The accented
    // letter is upper-cased as well.
    rs_.UcaseString(true);
    rs_.CampoString(20, 6, false, platform::Utf8ToCp1252("città"));
    EXPECT_EQ(rs_.CampoString(20, 6), platform::Utf8ToCp1252("CITTÀ "));
}

TEST_F(RecordSetTest, NoWriteZeroBlanksNumericZeroTexts) {
    rs_.NoWriteZero(true);
    // The true flag marks the text as numeric, so a zero amount is stored as blanks. The same text
    // sent as plain text (false) is written as it is, and a non-zero number such as "0.5" is
    // always written.
    rs_.CampoString(0, 6, true, "0,00");
    EXPECT_EQ(rs_.CampoString(0, 6), "      ");
    rs_.CampoString(0, 6, false, "0,00");
    EXPECT_EQ(rs_.CampoString(0, 6), "0,00  ");
    rs_.CampoString(0, 6, true, "0.5");
    EXPECT_EQ(rs_.CampoString(0, 6), "0.5   ");
}

TEST_F(RecordSetTest, DatesAreStoredYearFirst) {
    const struct {
        int len;
        const char *shown, *stored;
    } cases[] = {{8, "31122024", "20241231"}, {6, "311224", "241231"}, {4, "1224", "2412"}};
    for (const auto& c : cases) {
        rs_.CampoDate(0, c.len, c.shown);
        EXPECT_EQ(std::string(storage_, c.len), c.stored);
        EXPECT_EQ(rs_.CampoDate(0, c.len), c.shown);
    }
}

TEST_F(RecordSetTest, NumbersAndTheDecimalRule) {
    rs_.CampoDouble(0, 2, true, 0.3);
    Reset();
    // 0.1 + 0.2 at 2 decimals yields the same 8-byte image as the 0.3 already stored, so the write
    // is skipped.
    rs_.CampoDouble(0, 2, true, 0.1 + 0.2);
    EXPECT_FALSE(rs_.AreaUpd());
    EXPECT_EQ(std::string(storage_, 8), platform::MKD(0.3));
    const struct {
        double v;
        int dec;
        double want;
    } rule[] = {{12.345, 3, 12.34}, {12.349, 3, 12.35}, {-12.349, 3, -12.35},
                {7.9, 0, 7},        {-7.9, 0, -7},      {5, 3, 5}};
    for (const auto& c : rule) {
        EXPECT_DOUBLE_EQ(ApplyDecimalRule(c.v, c.dec), c.want) << c.v << "/" << c.dec;
        rs_.CampoDouble(8, c.dec, true, c.v);
        EXPECT_DOUBLE_EQ(rs_.CampoDouble(8, c.dec, false), c.want);
        rs_.CampoSingle(16, c.dec, static_cast<float>(c.v));
        EXPECT_FLOAT_EQ(rs_.CampoSingle(16, c.dec), static_cast<float>(c.want));
    }
    rs_.CampoInteger(20, -2);
    rs_.CampoLong(22, 70000);
    // The integer -2 is stored as two little-endian bytes, FE FF.
    EXPECT_EQ(std::string(storage_ + 20, 2), "\xfe\xff");
    EXPECT_EQ(rs_.CampoLong(22), 70000);
    // GetDato returns the two raw bytes at offset 20, the same image that MKI gives for -2.
    EXPECT_EQ(rs_.GetDato(20, 6, 2), platform::MKI(-2));
    Dato d;
    d.number = 3.5;
    rs_.LetDato(26, d, 8, 8, 0);
    EXPECT_DOUBLE_EQ(rs_.CampoDouble(26, 0, true), 3.5);
}

TEST_F(RecordSetTest, ASingleKeepsTheDecimalsTheRuleGivesIt) {
    // A float cannot hold 123456.78 exactly. Reading it back through the decimal rule still yields
    // the double 123456.78, and 12.345f comes back as 12.34.
    rs_.CampoSingle(0, 3, 123456.78f);
    EXPECT_DOUBLE_EQ(rs_.CampoSingleValue(0, 3), 123456.78);
    rs_.CampoSingle(0, 3, 12.345f);
    EXPECT_DOUBLE_EQ(rs_.CampoSingleValue(0, 3), 12.34);
    rs_.CampoSingle(0, 3, 0.1f);
    EXPECT_DOUBLE_EQ(rs_.CampoSingleValue(0, 3), 0.1);
}

// Whatever offset and length a caller gives, nothing outside the 40-byte record is read or
// written: 90004 instead, and the bytes beyond the record (the second buffer here) stay.
TEST_F(RecordSetTest, AccessOutsideTheRecordIsRefused) {
    struct Case {
        const char* what;
        std::function<void(ClsRs&)> access;
    };
    const Case cases[] = {
        {"text past the end", [](ClsRs& rs) { rs.CampoString(36, 10, false, "ABCDEFGHIJ"); }},
        {"text read past the end", [](ClsRs& rs) { EXPECT_EQ(rs.CampoString(30, 20), ""); }},
        {"negative offset", [](ClsRs& rs) { rs.CampoString(-4, 4, false, "XXXX"); }},
        {"negative length", [](ClsRs& rs) { EXPECT_EQ(rs.CampoMemo(0, -1), ""); }},
        {"integer at the last byte", [](ClsRs& rs) { rs.CampoInteger(39, 7); }},
        {"long past the end", [](ClsRs& rs) { EXPECT_EQ(rs.CampoLong(38), 0); }},
        {"double past the end", [](ClsRs& rs) { rs.CampoDouble(36, 2, true, 1.5); }},
        {"date past the end", [](ClsRs& rs) { rs.CampoDate(35, 8, "31122024"); }},
        {"memo past the end", [](ClsRs& rs) { rs.CampoMemo(39, 2, "ZZ"); }},
        {"huge offset", [](ClsRs& rs) { EXPECT_EQ(rs.GetDato(1 << 30, 8, 8), ""); }},
        {"length overflowing", [](ClsRs& rs) { rs.CampoMemo(10, 0x7fffffff, "Q"); }},
    };
    for (const Case& c : cases) {
        // Each case starts from a zeroed record and a guard of 'G's, so any byte written out of
        // range is caught.
        std::memset(storage_, 0, sizeof storage_);
        std::memset(storage_ + 40, 'G', 40);  // the second buffer, as a guard
        Reset();
        // Only the messages raised by this case count, and exactly one 90004 is expected per
        // refused access.
        const size_t seen = boxes_->boxes().size();
        c.access(rs_);
        EXPECT_EQ(std::string(storage_ + 40, 40), std::string(40, 'G')) << c.what;
        EXPECT_EQ(std::string(storage_, 40), std::string(40, '\0')) << c.what;
        EXPECT_FALSE(rs_.AreaUpd()) << c.what;
        const std::vector<int32_t> all = boxes_->Numbers();
        EXPECT_EQ(std::vector<int32_t>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()),
                  std::vector<int32_t>{90004})
            << c.what;
    }
    // The last bytes of the record are still reachable.
    rs_.CampoInteger(38, 7);
    // A 2-byte integer at 38 ends exactly at byte 40. So the bound is inclusive of the last byte,
    // unlike the refused write at 39.
    EXPECT_EQ(rs_.CampoInteger(38), 7);
}

TEST_F(RecordSetTest, BuffersAndValue) {
    EXPECT_TRUE(rs_.Value().empty());
    EXPECT_TRUE(rs_.ValueEquals(""));
    rs_.Value(std::string(40, 'x'));
    EXPECT_EQ(rs_.LenBuffer(), 40);
    EXPECT_TRUE(rs_.ValueEquals(std::string(40, 'x')));
    EXPECT_FALSE(rs_.ValueEquals(std::string(39, 'x') + 'y'));
    EXPECT_FALSE(rs_.ValueEquals(std::string(39, 'x')));
    EXPECT_FALSE(rs_.ValueEquals(""));
    rs_.KeyPadre("0007");
    rs_.NumBuffer(2);
    EXPECT_TRUE(rs_.Value().empty());
    // The parent key and the value belong to the current buffer. Buffer 2 shows neither, and
    // switching back to buffer 1 restores "0007".
    EXPECT_TRUE(rs_.KeyPadre().empty());
    rs_.NumBuffer(1);
    EXPECT_EQ(rs_.KeyPadre(), "0007");
    rs_.Value("");
    EXPECT_TRUE(rs_.Value().empty());  // cleared: empty although the storage holds zero bytes
    EXPECT_EQ(std::string(storage_, 40), std::string(40, '\0'));
    rs_.BtrRecIdx("AB");
    // The record index is blank-padded to 4 bytes.
    EXPECT_EQ(rs_.BtrRecIdx(), "AB  ");
}

// A part of the record is that part of Value(), across the fixed and the variable part, cut at
// its end; nothing from an empty buffer or from beyond the end.
TEST_F(RecordSetTest, ValuePartIsThatPartOfTheValue) {
    char block[2 * 40] = {};
    ClsRs doc;
    doc.Init(block, 40, 900, 0, 36);  // the length of the variable part at 36
    EXPECT_EQ(doc.ValuePart(0, 5), "");
    // The 40-byte fixed part ends in four zero bytes at 36, so the variable length starts at 0.
    doc.Value(std::string(36, 'f') + std::string(4, '\0'));
    doc.LenDoc(6);
    // After LenDoc(6), the 6 appended bytes make Value() 46 long: 40 fixed plus "var456".
    doc.Value(doc.Value() + "var456");
    const std::string value = doc.Value();
    ASSERT_EQ(value.size(), 46u);
    const std::pair<size_t, size_t> parts[] = {{0, 5},  {30, 10}, {34, 12}, {35, 20}, {40, 3},
                                               {44, 9}, {45, 1},  {46, 1},  {3, 0},   {90, 4}};
    for (const auto& [at, n] : parts)
        EXPECT_EQ(doc.ValuePart(at, n), at < value.size() ? value.substr(at, n) : "")
            << at << "," << n;
    rs_.Value(std::string(40, 'x'));
    // Without a variable part, the part is cut at byte 40: 38 plus 5 gives only "xx".
    EXPECT_EQ(rs_.ValuePart(38, 5), "xx");
    EXPECT_EQ(rs_.ValuePart(40, 1), "");
}

TEST_F(RecordSetTest, ComboValuesAreChecked) {
    LoadCompiledDefinitions();
    char block[2 * 1800] = {};
    ClsRs header;
    header.Init(block, 1800, 88, 200, 0);
    int16_t v = 7;
    header.CampoComboInteger(7, 17, &v);
    // The value 7 is outside what field 7 admits, so both the stored field and the caller's
    // variable get 0.
    EXPECT_EQ(v, 0);  // outside 0|1|2: the first admitted value, returned to the caller
    EXPECT_EQ(header.CampoInteger(17), 0);
    EXPECT_TRUE(boxes_->boxes().empty());  // debug messages are off
    v = 2;
    header.CampoComboInteger(7, 17, &v);
    EXPECT_EQ(header.CampoInteger(17), 2);

    EnvGlobals().debug_messages = true;
    header.CampoComboString(8, 19, 1, false, "Q");
    EXPECT_EQ(header.CampoString(19, 1), " ");
    header.CampoComboInteger(12, 40, &v);  // no descriptor for field 12
    // The first message (90073) comes from the rejected "Q", which is replaced by a blank and
    // quoted in the text. The second (90072) comes from field 12, which has no descriptor.
    EXPECT_EQ(boxes_->Numbers(), (std::vector<int32_t>{90073, 90072}));
    EXPECT_NE(boxes_->boxes()[0].text.find("088.INFRANNUALE"), std::string::npos);
    EXPECT_NE(boxes_->boxes()[0].text.find("\"Q\""), std::string::npos);
}

}  // namespace
}  // namespace ctb
