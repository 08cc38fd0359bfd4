// The row registry that lets the notes rewrite their line tables run after run, and the shared
// operations on the period header.
#include <gtest/gtest.h>

#include <map>

#include "platform/numimage.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "storage/tables.h"
#include "tests/transfer/transfer_fixture.h"
#include "transfer/field_copier.h"
#include "transfer/shared_helpers.h"

namespace ctb {
namespace {

// Company 0001 + "00" + the table in three digits: how line keys begin.
std::string LinePrefix(int16_t table) {
    std::string t = std::to_string(table);
    return "000100" + std::string(3 - t.size(), '0') + t;
}

class RowRegistryTest : public test::TransferTest {
  protected:
    // Inserts a line of a table for company 0001 with a description and a provenance; returns
    // its position.
    std::string InsertLine(int16_t table, const std::string& description,
                           const std::string& provenance, int provenance_offset) {
        StorageGlobals().g_Ilin = table;
        AreaSetKeyPadre(1, "0001");
        AreaSetNoPosition(table);
        AreaNew(table);
        NextLineNumber(table);
        AreaPutPart(table, 26, static_cast<int>(description.size()), description);
        AreaPutPart(table, provenance_offset + 1, 1, provenance);
        std::string position, key;
        EXPECT_EQ(BtrInsert(&position, 1, &key), 0) << BoxTexts();
        return position;
    }

    // What a line writer of the notes does for one line sent by the export: reuse the line
    // registered under its key, or write a new one and register it.
    std::string WriteLine(int16_t table, const std::string& description, double amount) {
        const std::string key = LinePrefix(table) + description;
        StorageGlobals().g_Ilin = table;
        if (ReuseRow(ctx_, key, table)) {
            AreaRecordSet(table)->CampoDouble(123, 0, true, amount);
            std::string position = AreaGetPosition(table), out;
            EXPECT_EQ(BtrUpdate(&position, 1, &out), 0) << BoxTexts();
            return position;
        }
        const std::string position = InsertLine(table, description, "X", 131);
        RegisterNewRow(ctx_, key, position);
        return position;
    }

    // Descriptions of the company's lines of a table with their count.
    std::map<std::string, int> Lines(int16_t table) {
        std::map<std::string, int> out;
        const std::string prefix = LinePrefix(table);
        StorageGlobals().g_Ilin = table;
        std::string position, key;
        int16_t status = BtrGetGreaterOrEqual(&position, 1, prefix, &key);
        while (status == 0 && key.compare(0, prefix.size(), prefix) == 0) {
            ++out[platform::Trim(ZeroToBlank(AreaGetPart(table, 26, 80)))];
            const std::string at = key;
            status = BtrGetNext(&position, 1, at, &key);
        }
        return out;
    }
};

// Every income-statement line table keys its lines by description and keeps a provenance: a
// second transfer of the same lines leaves each once, a line not sent again goes at the end of
// the run, a line entered by hand stays.
TEST_F(RowRegistryTest, ReRunOfTheIncomeStatementLinesLeavesEachLineOnce) {
    for (int16_t table = 203; table <= 210; ++table) {
        SCOPED_TRACE(table);
        ctx_ = {};
        RegisterExistingRows(ctx_, "0001", table);
        const std::string first = WriteLine(table, "INTERESSI PASSIVI", 10);
        WriteLine(table, "SPESE BANCARIE", 20);
        InsertLine(table, "VOCE INSERITA A MANO", " ", 131);
        DeleteStaleRows(ctx_);

        TransferContext second;
        ctx_ = second;
        RegisterExistingRows(ctx_, "0001", table);
        EXPECT_EQ(ctx_.RowRegistry.size(), 3u);
        EXPECT_EQ(WriteLine(table, "INTERESSI PASSIVI", 11), first);  // updated in place
        // "SPESE BANCARIE" is not sent again: still there until the end of the run.
        EXPECT_EQ(Lines(table).count("SPESE BANCARIE"), 1u);
        DeleteStaleRows(ctx_);
        const std::map<std::string, int> expected = {{"INTERESSI PASSIVI", 1},
                                                     {"VOCE INSERITA A MANO", 1}};
        EXPECT_EQ(Lines(table), expected);
        StorageGlobals().g_Ilin = table;
        ASSERT_EQ(BtrGetDirect(first, 1), 0);
        EXPECT_EQ(platform::CVD(AreaGetPart(table, 124, 8)), 11);
    }
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

TEST_F(RowRegistryTest, KeysWithoutSuffixKeepTheFirstRowOnly) {
    // Table 14 is a line table the row bookkeeping has no suffix for.
    const std::string first = InsertLine(14, "PRIMA", "X", 137);
    InsertLine(14, "SECONDA", "X", 137);
    RegisterExistingRows(ctx_, "0001", 14);
    ASSERT_EQ(ctx_.RowRegistry.size(), 1u);
    const ClsRecordChild* child = ctx_.RowRegistry.Find("000100014");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->sRecidx(), first);
    EXPECT_EQ(child->sProvCont(), "");  // no provenance field: nothing is ever deleted
    EXPECT_TRUE(ReuseRow(ctx_, "  000100014  ", 14));
    EXPECT_EQ(AreaGetPosition(14), first);
    EXPECT_EQ(AreaGetKeyPadre(14), "0001");
    ClsFrm frm;
    EXPECT_EQ(frm.BufState(), 2);
    EXPECT_EQ(*frm.ColTabDb(), std::vector<int>{14});
    EXPECT_FALSE(ReuseRow(ctx_, "000100014X", 14));
    DeleteStaleRows(ctx_);
    EXPECT_EQ(Lines(14).size(), 2u);
    RegisterExistingRows(ctx_, "0001", 0);  // nothing
    EXPECT_EQ(ctx_.RowRegistry.size(), 1u);
}

TEST_F(RowRegistryTest, ImportedDebtLinesAreDeletedOnlyForTheirSection) {
    InsertLine(161, "01012023", "X", 49);
    InsertLine(161, "02012023", " ", 49);
    InsertLine(161, "03012023", "X", 49);
    DeleteImportedRows("0001", 850);
    EXPECT_EQ(Lines(161).size(), 3u);
    DeleteImportedRows("1", 851);  // the company number is zero-padded
    EXPECT_EQ(Lines(161), (std::map<std::string, int>{{"02012023", 1}}));
}

class PeriodHeaderTest : public test::TransferTest {
  protected:
    void SetUp() override {
        TransferTest::SetUp();
        AreaSetKeyPadre(1, "0001");
        StorageGlobals().g_Ilin = 88;
        AreaNew(88);
    }
    // Zero bytes shown as blanks, as the archive stores text fields.
    std::string Header() { return ZeroToBlank(AreaGet(88)); }
    int16_t Integer(int offset) { return platform::CVI(test::Part(AreaGet(88), offset, 2)); }
};

TEST_F(PeriodHeaderTest, DefaultsOfANewHeader) {
    int carried = 0;
    ctx_.CarryForward = [&] { ++carried; };
    UsePeriod("01072023", "31122023", "S");
    PreparePeriodHeader(ctx_, "RSSMRA80A01H501U ");
    const std::string h = Header();
    EXPECT_EQ(Integer(546), 3);
    EXPECT_EQ(Integer(544), 2);
    EXPECT_EQ(Integer(20), 1);
    EXPECT_EQ(test::Part(h, 292, 1), "X");
    EXPECT_EQ(test::Part(h, 19, 1), "X");
    EXPECT_EQ(test::Part(h, 22, 16), "0107202331122023");
    EXPECT_EQ(test::Part(h, 471, 6), "X    X");
    EXPECT_EQ(Integer(539), 1);
    EXPECT_EQ(carried, 1);
    EXPECT_TRUE(ctx_.NewPeriodCompanies.Contains("RSSMRA80A01H501U "));
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

TEST_F(PeriodHeaderTest, SchemeFlagOnlyForPeriodsEndingAfter2016) {
    const struct {
        const char* start;
        const char* end;
        int16_t expected;
    } cases[] = {{"01012016", "31122016", 0}, {"02012016", "01012017", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        AreaNew(88);
        UsePeriod(c.start, c.end, "B");
        PreparePeriodHeader(ctx_, "K");
        EXPECT_EQ(Integer(539), c.expected);
        EXPECT_EQ(test::Part(Header(), 19, 1), " ");
    }
}

TEST_F(PeriodHeaderTest, NotesSectionFlagsAndImportMarks) {
    MarkNotesSection("N34", 2, false);
    EXPECT_EQ(test::Part(Header(), 552, 1), " ");
    EXPECT_EQ(test::Part(Header(), 591, 1), "X");
    MarkNotesSection("N34", 0, true);
    EXPECT_EQ(test::Part(Header(), 552, 1), "X");
    EXPECT_EQ(test::Part(Header(), 591, 1), " ");
    const std::string before = Header();
    MarkNotesSection("N99", 2, false);  // not a notes code
    EXPECT_EQ(Header(), before);

    AreaPutPart(88, 465, 6, "101010");  // a calculation time
    AreaPutPart(88, 473, 2, "XX");
    MarkPeriodImported();
    const std::string h = Header();
    for (int offset : {337, 328, 342, 470, 471}) EXPECT_EQ(test::Part(h, offset, 1), "X") << offset;
    EXPECT_EQ(test::Part(h, 472, 2), "  ");
    EXPECT_EQ(test::Part(h, 217, 8), TodayText());
    EXPECT_EQ(test::Part(h, 225, 6).size(), 6u);
    AreaNew(88);
    MarkPeriodImported();
    EXPECT_EQ(test::Part(Header(), 470, 1), " ");  // no calculation: unchanged
}

TEST_F(PeriodHeaderTest, VectorRangeSeesNumbersAndTexts) {
    AreaSetKeyPadre(1, "0001");
    StorageGlobals().g_Ilin = 203;
    AreaNew(203);
    // Table 203: field 9 the description (text at 25), 11 and 12 amounts (107, 115).
    EXPECT_FALSE(VectorRangeHasData(203, 9, 13));
    AreaRecordSet(203)->CampoDouble(115, 0, true, 5);
    EXPECT_TRUE(VectorRangeHasData(203, 9, 13));
    EXPECT_TRUE(VectorRangeHasData(203, 12, 12));
    EXPECT_FALSE(VectorRangeHasData(203, 11, 11));
    AreaPutPart(203, 26, 3, "ABC");
    EXPECT_TRUE(VectorRangeHasData(203, 9, 9));
}

}  // namespace
}  // namespace ctb
