// The line writers of the asset notes (tables 126-147 from NOTA-AT2 ... NOTA-AT6), their
// identity across runs, and the carry-forward of the previous year's closing values.
#include <gtest/gtest.h>

#include <set>

#include "notes/assets.h"
#include "notes/movements.h"
#include "platform/numimage.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "tests/notes/notes_fixture.h"
#include "transfer/periods.h"
#include "transfer/shared_helpers.h"

namespace ctb {
namespace {

using test::AmountAt;
using test::Part;

// Text of a record with zero bytes as blanks, trimmed.
std::string TextAt(const std::string& record, int offset, int width) {
    // Zero bytes are turned into blanks before trimming, so an unwritten field reads as "".
    std::string s = Part(record, offset, width);
    for (char& c : s)
        if (c == '\0') c = ' ';
    return platform::Trim(s);
}

class MovementsTest : public test::NotesTest {
  protected:
    void PutFixedAsset(int16_t section, char selector, const std::string& description,
                       long long first, long long second) {
        PutSource(section, {{21, std::string(1, selector)},
                            {22, description},
                            {102, Amount12(first)},
                            {114, Amount12(second)}});
    }
    // The existing lines of the table are registered before the line is written, as the run does.
    LineOutcome SendFixedAsset(int16_t section, char selector, const std::string& description,
                               long long first, long long second) {
        // AssetLineTable returns 0 for a selector its section does not have.
        const int16_t table = AssetLineTable(section, selector);
        Prepare(table);
        PutFixedAsset(section, selector, description, first, second);
        return TransferFixedAssetLine(ctx_, section, table);
    }
    // The (M) fields are the name at 41, the code at 101, the code at 106 and the capital at 122.
    // They are written only when the line's marker condition holds.
    void PutHolding(int16_t section, char selector, bool marker, const std::string& name,
                    long long capital, long long value) {
        PutSource(section, {{20, marker ? "X" : " "},
                            {22, std::string(1, selector)},
                            {23, "123456789"},
                            {32, "987654321"},
                            {41, name},
                            {101, "H501 "},
                            {106, "01234567890ABCDE"},
                            {122, Amount12(capital)},
                            {134, Amount12(2000)},
                            {146, Amount12(300)},
                            {158, Amount12(value)},
                            {170, "51.255"},
                            {176, Amount12(9)}});
    }
    // The code at 22 and the date at 42 vary per call. The other fields are fixed.
    void PutIntangible(const std::string& code, const std::string& date, long long cost) {
        PutSource(841, {{20, "X"},
                        {22, code},
                        {32, "SUB01"},
                        {42, date},
                        {50, "SOFTWARE GESTIONALE"},
                        {110, "LICENZE"},
                        {170, "00000001"},
                        {202, "x"},
                        {203, Amount12(cost)},
                        {251, Amount12(20)}});
    }
};

TEST_F(MovementsTest, SelectorsNameTheTablesOfTheirSection) {
    EXPECT_EQ(AssetLineTable(842, 'C'), 136);
    EXPECT_EQ(AssetLineTable(842, 'F'), 0);  // NOTA-AT3 has no F table
    EXPECT_EQ(AssetLineTable(843, 'F'), 144);
    EXPECT_EQ(AssetLineTable(844, '1'), 135);
    EXPECT_EQ(AssetLineTable(845, '0'), 126);
    EXPECT_EQ(AssetLineTable(845, '2'), 0);
}

TEST_F(MovementsTest, ExclusionAt6613WritesNoLineOfTheNineTables) {
    // Byte 6613 of the notes header excludes the nine tables of NOTA-AT3 and NOTA-AT4.
    EditHeader([] { AreaPutPart(5, 6613 + 1, 1, "X"); });
    const std::pair<int16_t, char> selectors[] = {{842, 'C'}, {842, 'D'}, {842, 'E'},
                                                  {843, 'A'}, {843, 'B'}, {843, 'C'},
                                                  {843, 'D'}, {843, 'E'}, {843, 'F'}};
    for (const auto& [section, selector] : selectors) {
        const int16_t table = AssetLineTable(section, selector);
        EXPECT_EQ(SendFixedAsset(section, selector, "TERRENI", 10, 20), LineOutcome::kExcluded)
            << table;
        EXPECT_TRUE(Lines(table).empty()) << table;
    }
    // An excluded line also leaves the N18 flag at 572 of the period header unset.
    EXPECT_NE(PeriodHeaderFlag(572), "X");  // N18 not marked
}

// While the run keeps the notes header of the company it holds, the later lines find it without
// a read; a header changed since the last line left its area is read again.
TEST_F(MovementsTest, AKeptNotesHeaderIsReadAgainOnceItsAreaWasLeft) {
    ctx_.KeepLinesHeader = true;
    // The first line inserts the notes header that the run then keeps.
    EXPECT_EQ(SendFixedAsset(842, 'C', "TERRENI", 10, 20), LineOutcome::kWritten);  // inserts it
    EXPECT_EQ(SendFixedAsset(842, 'C', "FABBRICATI", 30, 40), LineOutcome::kWritten);
    EXPECT_EQ(SendFixedAsset(842, 'C', "IMPIANTI", 50, 60), LineOutcome::kWritten);
    // The header is changed in the storage engine, outside the run's area. The fourth line must
    // read it again to see the exclusion and return kExcluded.
    EditHeader([] { AreaPutPart(5, 6613 + 1, 1, "X"); });
    EXPECT_EQ(SendFixedAsset(842, 'C', "MACCHINARI", 70, 80), LineOutcome::kExcluded);
    // The three lines written before the exclusion stay stored.
    EXPECT_EQ(Lines(136).size(), 3u);
}

// A line sent again is updated in place; a line of an earlier transfer that is not sent again
// is deleted at the end of the run, not before; a line entered by hand stays.
TEST_F(MovementsTest, ReTransferUpdatesInPlaceDeletesStaleLinesAtTheEndAndKeepsHandLines) {
    ASSERT_TRUE(Header().empty());
    EXPECT_EQ(SendFixedAsset(842, 'C', "TERRENI", 10, 20), LineOutcome::kWritten);
    EXPECT_FALSE(Header().empty());  // the first changed line creates the notes header
    EXPECT_EQ(SendFixedAsset(842, 'C', "FABBRICATI", 30, 40), LineOutcome::kWritten);
    EXPECT_EQ(PeriodHeaderFlag(572), "X");
    DeleteStaleRows(ctx_);
    // Counter 50 places the hand line after the two transferred lines.
    InsertHandLine(136, 50, "MANUALE");
    const auto first = Lines(136);
    ASSERT_EQ(first.size(), 3u);

    NewRun();
    // Only TERRENI is sent again, with a new first amount of 11. FABBRICATI becomes stale.
    EXPECT_EQ(SendFixedAsset(842, 'C', "TERRENI", 11, 20), LineOutcome::kWritten);
    EXPECT_EQ(Lines(136).size(), 3u);  // nothing deleted before the end of the run
    DeleteStaleRows(ctx_);
    const auto after = Lines(136);
    ASSERT_EQ(after.size(), 2u);
    // The updated line keeps the stored position of the first run.
    EXPECT_EQ(after[0].position, first[0].position);
    EXPECT_EQ(TextAt(after[0].record, 25, 80), "TERRENI");
    EXPECT_EQ(AmountAt(after[0].record, 105), 11);
    EXPECT_EQ(AmountAt(after[0].record, 113), 20);
    // The X at 121 marks the line as transferred. The hand line has none.
    EXPECT_EQ(Part(after[0].record, 121, 1), "X");
    EXPECT_EQ(TextAt(after[1].record, 25, 80), "MANUALE");
    // DeleteStaleRows removed FABBRICATI but kept the hand line at its position.
    EXPECT_EQ(after[1].position, first[2].position);
}

// The (M) fields of a holdings line need the record's FirstColumnMarker and a single previous
// period; the amounts and the percentage are always written.
TEST_F(MovementsTest, HoldingsMarkerCondition) {
    struct Case {
        int16_t section;
        char selector;
        bool marker;
        bool has_one_previous_period;
    };
    // The three cases are marker with a previous period, no marker, and marker without a previous
    // period. Only the first writes the (M) fields.
    const Case cases[] = {{844, '0', true, true}, {844, '1', false, true}, {845, '0', true, false}};
    for (const Case& c : cases) {
        const int16_t table = AssetLineTable(c.section, c.selector);
        SCOPED_TRACE(table);
        Prepare(table);
        PutHolding(c.section, c.selector, c.marker, "ALFA SPA", 1000, 400);
        EXPECT_EQ(TransferHoldingLine(ctx_, c.section, table, c.has_one_previous_period),
                  LineOutcome::kWritten);
        const auto lines = Lines(table);
        ASSERT_EQ(lines.size(), 1u);
        const std::string& r = lines[0].record;
        // The non-(M) fields below are expected in every case.
        const bool m = c.marker && c.has_one_previous_period;
        EXPECT_EQ(TextAt(r, 25, 80), m ? "ALFA SPA" : "");
        EXPECT_EQ(TextAt(r, 123, 4), m ? "H501" : "");
        EXPECT_EQ(TextAt(r, 127, 28), m ? "Roma" : "");
        EXPECT_EQ(TextAt(r, 155, 16), m ? "01234567890ABCDE" : "");
        EXPECT_EQ(AmountAt(r, 171), m ? 1000 : 0);
        EXPECT_EQ(TextAt(r, 105, 9), "123456789");
        EXPECT_EQ(TextAt(r, 114, 9), "987654321");
        EXPECT_EQ(AmountAt(r, 179), 2000);
        EXPECT_EQ(AmountAt(r, 195), 400);
        EXPECT_DOUBLE_EQ(AmountAt(r, 203), 51.255);
        EXPECT_EQ(AmountAt(r, 211), 9);
        EXPECT_EQ(Part(r, 219, 1), "X");
    }
    // The same holding sent again without the marker: the (M) fields keep the archived values.
    PutHolding(844, '0', false, "BETA SRL", 5000, 450);
    // Table 137 holds the line the first case wrote for section 844, selector '0'. That line is
    // rewritten rather than joined by a second one.
    EXPECT_EQ(TransferHoldingLine(ctx_, 844, 137, true), LineOutcome::kWritten);
    const auto lines = Lines(137);
    ASSERT_EQ(lines.size(), 1u);
    // The description, town and capital stay those of ALFA SPA, while the value at 195 takes the
    // new 450.
    EXPECT_EQ(TextAt(lines[0].record, 25, 80), "ALFA SPA");
    EXPECT_EQ(TextAt(lines[0].record, 127, 28), "Roma");
    EXPECT_EQ(AmountAt(lines[0].record, 171), 1000);
    EXPECT_EQ(AmountAt(lines[0].record, 195), 450);
}

// The same NOTA-AT1 ... NOTA-AT6 records transferred twice leave every table as the first
// transfer left it, and the writers identify their lines with the keys RegisterExistingRows
// gives the stored lines.
TEST_F(MovementsTest, TwoTransfersOfTheSameRecordsLeaveEveryTableAsOneDoes) {
    // Table 5 is the notes header and is compared as one record. The others are line tables.
    const std::vector<int16_t> tables = {5, 130, 131, 134, 136, 146, 142, 144, 137, 135, 126, 127};
    std::vector<LineOutcome> outcomes;
    // Each run starts a fresh registry and registers tables 130 and 131 before NOTA-AT1 is
    // transferred. DeleteStaleRows runs last, so both runs end alike.
    auto run = [&] {
        NewRun();
        outcomes.clear();
        Prepare(130);
        Prepare(131);
        PutAt1(true, {{7, 11},
                      {27, 100},
                      {38, 1},
                      {39, 2},
                      {41, 4},
                      {65, 5},
                      {70, 6},
                      {132, 42},
                      {188, 5},
                      {224, 9},
                      {227, 8},
                      {240, 6}});
        TransferNotesAssets(ctx_, true, 0);
        // The second intangible has a blank date.
        for (const auto& [code, date] : {std::pair{"IMM001", "15032023"}, {"IMM002", "        "}}) {
            Prepare(134);
            PutIntangible(code, date, 500);
            outcomes.push_back(TransferIntangibleMovementLine(ctx_));
        }
        outcomes.push_back(SendFixedAsset(842, 'C', "TERRENI", 10, 20));
        outcomes.push_back(SendFixedAsset(842, 'C', "FABBRICATI", 30, 40));
        outcomes.push_back(SendFixedAsset(842, 'D', "RIVALUTAZIONE", 1, 2));
        outcomes.push_back(SendFixedAsset(843, 'A', "CREDITI", 3, 4));
        outcomes.push_back(SendFixedAsset(843, 'F', "TITOLI", 5, 6));
        for (const auto& [section, selector] :
             {std::pair<int16_t, char>{844, '0'}, {844, '1'}, {845, '0'}, {845, '1'}}) {
            const int16_t table = AssetLineTable(section, selector);
            Prepare(table);
            PutHolding(section, selector, true, "ALFA SPA", 1000, 400);
            outcomes.push_back(TransferHoldingLine(ctx_, section, table, true));
        }
        DeleteStaleRows(ctx_);
    };

    run();
    const auto once = Tables(tables);
    for (LineOutcome o : outcomes) EXPECT_EQ(o, LineOutcome::kWritten);
    EXPECT_EQ(once.at(130).size(), 1u);
    EXPECT_EQ(once.at(131).size(), 2u);
    EXPECT_EQ(once.at(134).size(), 2u);
    EXPECT_EQ(once.at(136).size(), 2u);
    std::set<std::string> written;
    // These are the keys the writers used for the lines of the first run.
    for (const auto& [key, row] : ctx_.RowRegistry.InOrder()) written.insert(key);

    NewRun();
    // Registering the stored lines in a fresh run must yield the same keys. Otherwise a second run
    // would see its lines as new and the stored ones as stale.
    for (int16_t t : tables)
        if (t != 5) Prepare(t);
    std::set<std::string> registered;
    for (const auto& [key, row] : ctx_.RowRegistry.InOrder()) registered.insert(key);
    EXPECT_EQ(registered, written);

    run();
    // The same records again change no line, so every outcome is kUnchanged.
    for (LineOutcome o : outcomes) EXPECT_EQ(o, LineOutcome::kUnchanged);
    EXPECT_NE(PeriodHeaderFlag(564), "X");  // an unchanged line marks no prospect (N10)
    const auto twice = Tables(tables);
    // Every table, the header included, compares equal record by record and position by position.
    for (int16_t t : tables) EXPECT_EQ(twice.at(t), once.at(t)) << "table " << t;
}

class CarryForwardTest : public test::NotesTest {
  protected:
    // A record of a header or line table in the current archive; lines get the counter, the
    // description and a double at `amount_offset`.
    void Insert(int16_t table, long counter, const std::string& description = "",
                int amount_offset = 0, double amount = 0, int lock_offset = 0, int16_t lock = 0) {
        // BtrInsert works on the table in g_Ilin, so the table is selected first. The area is
        // cleared before and after, so no field of a previous record leaks into the next.
        StorageGlobals().g_Ilin = table;
        AreaClear(table);
        AreaSetKeyMov(table, counter);
        AreaNew(table);
        ClsRs* rs = AreaRecordSet(table);
        if (!description.empty()) rs->CampoString(25, 80, false, description);
        if (amount_offset > 0) rs->CampoDouble(amount_offset, 0, true, amount);
        if (lock_offset > 0) rs->CampoInteger(lock_offset, lock);
        std::string position, key;
        // On failure, the message boxes raised are shown.
        ASSERT_EQ(BtrInsert(&position, 1, &key), 0) << BoxTexts();
        AreaClear(table);
    }
};

TEST_F(CarryForwardTest, OpeningColumnTakesLastYearsClosingUnlessLockedOrExcluded) {
    // Both periods exist, and 2023 is the current archive.
    EnsurePeriod(ctx_, "0001", false, "01012022", "31122022", "B", 0, 0, 0, "");
    EnsurePeriod(ctx_, "0001", false, "01012023", "31122023", "B", 0, 0, 0, "");
    const std::string current = ctx_.ArchiveNumber;
    // Archive 2022 receives headers 15 and 18 and the closing lines of tables 453, 454 and 495.
    SetNumArc("B-01012022-31122022");
    Insert(15, 0);
    Insert(453, 1, "COSTI DI COSTITUZIONE", 138, 100);
    Insert(453, 2, "SPESE VARIE", 138, 0);
    Insert(453, 3, "Bloccata  ", 138, 50);
    Insert(453, 4, "NUOVA VOCE", 138, 30);
    Insert(454, 1, "SVILUPPO", 138, 80);
    Insert(18, 0);
    Insert(495, 1, "INTERESSI", 123, 70);
    // Closing every file before switching back keeps the previous archive's files from staying
    // open under the current one.
    BtrCloseAll();
    SetNumArc(current);
    // Byte 6935 of the current notes header excludes table 131, so the 454 line is not carried.
    EditHeader([] { AreaPutPart(5, 6935 + 1, 1, "X"); });  // table 131 excluded
    // The first line matches the 453 description despite case and leading blanks. The second has
    // lock 1 at 147.
    Insert(130, 1, "  costi di costituzione", 106, 0, 147, 0);
    Insert(130, 2, "BLOCCATA", 106, 7, 147, 1);

    CarryForwardPreviousYear(ctx_);

    EXPECT_EQ(GetNumArc(), current);
    EXPECT_FALSE(FileIsOpen(81));
    const auto costs = Lines(130);
    ASSERT_EQ(costs.size(), 3u);
    // The matching line takes the 100 from last year and is marked at 149. The 0 line of SPESE
    // VARIE adds no line.
    EXPECT_EQ(AmountAt(costs[0].record, 106), 100);
    EXPECT_EQ(Part(costs[0].record, 149, 1), "X");
    EXPECT_EQ(TextAt(costs[0].record, 25, 80), "costi di costituzione");
    EXPECT_EQ(AmountAt(costs[1].record, 106), 7);  // locked
    EXPECT_NE(Part(costs[1].record, 149, 1), "X");
    // A closing line with no match in the current table is added, with its amount.
    EXPECT_EQ(TextAt(costs[2].record, 25, 80), "NUOVA VOCE");
    EXPECT_EQ(AmountAt(costs[2].record, 106), 30);
    EXPECT_EQ(Part(costs[2].record, 149, 1), "X");
    EXPECT_TRUE(Lines(131).empty());
    const auto charges = Lines(203);
    ASSERT_EQ(charges.size(), 1u);
    EXPECT_EQ(TextAt(charges[0].record, 25, 80), "INTERESSI");
    EXPECT_EQ(AmountAt(charges[0].record, 107), 70);
    EXPECT_EQ(Part(charges[0].record, 132, 1), "X");
    // The current header of table 8 is created by the carry-forward, since no line of 203 existed
    // before.
    EXPECT_FALSE(ReadRecord(8, 1, "0001").empty());  // the missing current header is inserted

    // A company without a previous period carries nothing.
    AddCompany("0002", "VRDLGU70B02F205Z0");
    MakeCurrent("0002");
    CarryForwardPreviousYear(ctx_);
    // No line of table 130 exists under prefix "000200130", and the archive stays the current one.
    EXPECT_EQ(CountRecords(130, 1, "000200130"), 0);
    EXPECT_EQ(GetNumArc(), current);
}

}  // namespace
}  // namespace ctb
