// Transferring the same NOTA-PA*, NOTA-EC*, NOTA-INF, RELG and NOTA-REN records twice leaves
// every table as one transfer leaves it.
#include <gtest/gtest.h>

#include <map>

#include "notes/income.h"
#include "notes/liabilities.h"
#include "notes/other_info.h"
#include "notes/rendiconto.h"
#include "storage/areas.h"
#include "tests/notes/notes_rest_fixture.h"
#include "transfer/shared_helpers.h"

namespace ctb {
namespace {

// Runs every section in one call, so two calls over the same source records can be compared table
// by table.
class NotesRerunTest : public test::NotesRestTest {
  protected:
    // One run over the sections in the run's order, as the run calls them.
    void TransferAll() {
        // Each run starts with an empty row registry, so registrations from the previous run carry
        // nothing into this one.
        ctx_.RowRegistry.Clear();
        LoadPeriodHeader(1, 0);

        PutSource(850, {});
        // Each 12-character field holds its own number: n = 6 starts at 1-based byte 22, n = 187
        // at 21 + 12 * 181 + 1 = 2194.
        for (int n = 6; n <= 187; ++n) AreaPutPart(850, 21 + 12 * (n - 6) + 1, 12, Num(n));
        TransferNotesLiabilities(ctx_);
        PutSource(870, {{52, Num(1)}, {148, Num(9)}});
        TransferOtherInformation(ctx_, 0);
        PutSource(880, {{20, "1"}, {45, Num(45)}, {957, Num(957)}, {933, Num(933)}});
        TransferRendiconto(ctx_);
        PutSource(881, {{21, "X"}, {22, "     1"}, {52, "X"}, {54, "     2"}, {60, "        3"}});
        TransferManagementReport(ctx_, 0);

        // The movement lines are cleared first and the same record is then written twice, so table
        // 161 ends with two lines after every run.
        DeleteImportedRows(kCompany, 851);
        for (int i = 0; i < 2; ++i) {
            PutSource(851, {{21, "20230115"}, {29, Num(1500)}, {41, Num(-20)}});
            TransferLiabilityMovementLine(ctx_);
        }
        // The rows already in table 165 are registered before its lines are written; the test
        // expects the line stored by hand to stay beside the two transferred ones.
        RegisterExistingRows(ctx_, kCompany, 165);
        for (const char* description : {"RISERVA LEGALE", "UTILI A NUOVO"}) {
            PutSource(853, {{21, description}, {101, Num(100)}});
            TransferEquityLine(ctx_);
        }
        RegisterExistingRows(ctx_, kCompany, 196);
        PutSource(861, {{21, "VENDITE"}, {101, Num(5000)}});
        TransferIncomeRevenueLine(ctx_);
        // Eight sections with two lines each; the test expects three lines in table 203, because
        // one is stored by hand, and two in each of tables 204 to 210.
        for (int16_t section = 882; section <= 889; ++section) {
            RegisterExistingRows(ctx_, kCompany, IncomeLineTable(section));
            for (const char* description : {"PRIMA VOCE", "SECONDA VOCE"}) {
                PutSource(
                    section,
                    {{20, "X"}, {21, description}, {101, "0000000000100"}, {114, "-000000000200"}});
                TransferIncomeDetailLine(ctx_, section, true);
            }
        }
        // Stale rows are deleted only after every line section has registered its rows, and the
        // header is saved last.
        DeleteStaleRows(ctx_);
        SavePeriodHeader();
    }

    // Every record of the company in every table the sections write; the period header
    // without the date and time of the import.
    std::map<int, std::vector<std::string>> Archive() {
        std::map<int, std::vector<std::string>> out;
        for (int16_t t : {6, 167, 8, 12, 188, 189}) out[t] = Records(t, kCompany);
        for (int16_t t : {161, 165, 196, 203, 204, 205, 206, 207, 208, 209, 210}) out[t] = Lines(t);
        std::string header = Header(88);
        // Blanks bytes 217 to 230, so two runs made at different moments compare equal.
        header.replace(217, 14, 14, ' ');
        out[88] = {header};
        return out;
    }
};

TEST_F(NotesRerunTest, SecondTransferOfTheSameRecordsChangesNothing) {
    StoreRecord(165, 1, {{25, "VOCE INSERITA A MANO"}, {105, DoubleBytes(3)}});
    StoreRecord(203, 1, {{25, "VOCE INSERITA A MANO"}, {107, DoubleBytes(4)}});
    TransferAll();
    const auto first = Archive();
    // Checks that the first run wrote every table, so that equal archives do not pass by both
    // being empty.
    for (const auto& [table, records] : first)
        EXPECT_FALSE(records.empty() || records[0].empty()) << "table " << table;
    EXPECT_EQ(first.at(161).size(), 2u);
    EXPECT_EQ(first.at(165).size(), 3u);
    EXPECT_EQ(first.at(203).size(), 3u);
    for (int16_t t = 204; t <= 210; ++t) EXPECT_EQ(first.at(t).size(), 2u) << "table " << t;

    TransferAll();
    const auto second = Archive();
    for (const auto& [table, records] : first)
        EXPECT_EQ(second.at(table), records) << "table " << table;
    // Neither run may raise a message box.
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

}  // namespace
}  // namespace ctb
