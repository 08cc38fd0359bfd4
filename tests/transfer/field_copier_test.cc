// The shared field copier and the run collections, on the compiled definitions (no archive).
#include <gtest/gtest.h>

#include <cmath>

#include "platform/numimage.h"
#include "storage/areas.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "tests/storage/storage_fixture.h"
#include "transfer/context.h"
#include "transfer/field_copier.h"

namespace ctb {
namespace {

// Empty or blank text gives 0, and a comma counts as the decimal point. Leading zeros and a sign
// set apart by a blank are accepted. Text that is not wholly a number, such as "12abc" or "1.2.3",
// gives 0.
TEST(NumericTextValue, ExportNumbers) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"", 0},    {"      ", 0}, {"12", 12},           {"  -1234.567", -1234.567},
        {"+3", 3},  {"1,5", 1.5},  {"0000012.50", 12.5}, {"- 7", -7},
        {"abc", 0}, {"12abc", 0},  {"1.2.3", 0},         {"  5  ", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumericTextValue(c.text), c.value) << '"' << c.text << '"';
}

// Turns ddmmyyyy into yyyymmdd, so plain string comparison orders dates: "20161231" sorts before
// "20170101". Input shorter than eight characters gives an empty string.
TEST(DateOrderKey, YearMonthDay) {
    EXPECT_EQ(DateOrderKey("31122023"), "20231231");
    EXPECT_EQ(DateOrderKey("0101"), "");
    EXPECT_LT(DateOrderKey("31122016"), DateOrderKey("01012017"));
}

TEST(RunCollections, FirstItemWinsAndReRegisteringMovesToTheEnd) {
    KeyedCollection c;
    EXPECT_TRUE(c.Add("A", "1"));
    // A second Add under the same key returns false and keeps the first item.
    EXPECT_FALSE(c.Add("A", "2"));
    EXPECT_EQ(c.Item("A"), "1");
    // A missing key reads as empty text.
    EXPECT_EQ(c.Item("B"), "");
    c.Remove("A");
    EXPECT_FALSE(c.Contains("A"));

    RowCollection rows;
    for (const char* key : {"K1", "K2", "K3"}) {
        ClsRecordChild child;
        child.sRecidx(key);
        EXPECT_TRUE(rows.Add(key, child));
    }
    EXPECT_FALSE(rows.Add("K1", ClsRecordChild()));
    ClsRecordChild moved;
    moved.bDelete(true);
    // Replace swaps the item and moves its key to the end of the order, so K1 now follows K2 and
    // K3 while the count stays 3.
    rows.Replace("K1", moved);
    std::vector<std::string> order;
    for (const auto& [key, child] : rows.InOrder()) order.push_back(key);
    EXPECT_EQ(order, (std::vector<std::string>{"K2", "K3", "K1"}));
    EXPECT_TRUE(rows.Find("K1")->bDelete());
    EXPECT_EQ(rows.size(), 3u);
}

class FieldCopierTest : public test::StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        // AreaRecordSet needs the compiled record definitions for lengths and fields.
        LoadRecordSets();
    }
};

TEST_F(FieldCopierTest, ReadsWritesAndRules) {
    // Source: a NOTA-EC3 record (882); target: a line of table 203.
    std::string record(static_cast<size_t>(AreaRecordSet(882)->Length()), ' ');
    record.replace(20, 12, "  abc def   ");
    record.replace(40, 10, "  -12.5   ");
    AreaPut(882, record);
    AreaSetKeyPadre(1, "0001");
    StorageGlobals().g_Ilin = 203;
    AreaNew(203);
    AreaResetChanged(203);

    int after = 0;
    std::string last;
    CopyOptions options;
    // The caller's test is asked only for rows marked When::kCaller1, and it refuses target 115.
    options.when = [](const FieldMap& row) { return row.target != 115; };
    options.after = [&](const FieldMap&, std::string_view written) {
        ++after;
        last = written;
    };
    // Each row gives the source offset and length, how to read, the target table, offset and
    // length, how to write, and optionally a condition. Target offsets count from 0 while
    // AreaGetPart counts from 1, so 25 reads back at 26.
    const FieldMap map[] = {
        {20, 12, Read::kTrimmed, 203, 25, 80, Write::kText},
        {40, 10, Read::kNumericText, 203, 107, 8, Write::kDouble},
        {40, 10, Read::kNumericText, 203, 115, 8, Write::kDouble, 0, When::kCaller1},
        {60, 5, Read::kText, 203, 123, 8, Write::kDouble, 0, When::kOnlyWhenNotEmpty},
        {20, 12, Read::kFlagX, 203, 131, 1, Write::kText},
    };
    // Set to another table so the test can see that CopyFields restores the one it found.
    StorageGlobals().g_Ilin = 5;
    CopyFields(map, 882, options);
    EXPECT_EQ(StorageGlobals().g_Ilin, 5);  // the current table is kept
    EXPECT_EQ(AreaGetPart(203, 26, 10), "abc def   ");
    EXPECT_EQ(platform::CVD(AreaGetPart(203, 108, 8)), -12.5);
    EXPECT_EQ(platform::CVD(AreaGetPart(203, 116, 8)), 0);  // the caller said no
    // Only the three rows actually written call after: the caller refused the third row, and the
    // fourth read blank text and was skipped.
    EXPECT_EQ(after, 3);
    EXPECT_EQ(last, " ");  // "abc def" is not "X"
    EXPECT_TRUE(AreaIsChanged(203));

    // By field number, both sides: field 11 of 203 (the opening amount) into field 12. The
    // field accessor reads it with the field's decimals (none).
    const FieldMap by_field[] = {{11, 0, Read::kField, 203, 12, 0, Write::kField}};
    CopyFields(by_field, 203);
    // -12.5 read with no decimals comes back as -12 and lands at 115, the spot the refused row had
    // left at 0.
    EXPECT_EQ(platform::CVD(AreaGetPart(203, 116, 8)), -12);
}

}  // namespace
}  // namespace ctb
