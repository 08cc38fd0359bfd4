// The liabilities, income-statement, other-information and rendiconto notes over a real
// installation: company 0001 is current and its period header (table 88) is in its area with
// the notes type, as the run holds it while a notes section is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/transfer/transfer_fixture.h"

namespace ctb::test {

class NotesRestTest : public TransferTest {
  protected:
    static constexpr const char* kCompany = "0001";

    void SetUp() override;

    // The period header of the company read into its area (a blank one with its key when
    // missing) with the notes type and balance-sheet kind set.
    void LoadPeriodHeader(int16_t notes_type = 1, int16_t kind = 0);
    // Writes the period header's area back (insert or update), as the run does at the end of
    // the company.
    void SavePeriodHeader();

    // The company's stored record of a header table (key 1 = company); empty when none.
    std::string Header(int16_t table) { return ReadRecord(table, 1, kCompany); }
    // The company's stored lines of a line table, in key 1 order.
    std::vector<std::string> Lines(int16_t table);
    // Every stored record of the table whose key 1 begins with the prefix, in key order.
    std::vector<std::string> Records(int16_t table, const std::string& prefix);

    // Stores a new record of the company: the blank record with its key (line number `line`
    // for line tables, 0 for headers) with the given bytes at their 0-based offsets.
    void StoreRecord(int16_t table, long line, const std::vector<std::pair<int, std::string>>& at);

    // A field of table `table` by field number, read from a stored record.
    static double Number(int16_t table, const std::string& record, int field);
    static double Double(const std::string& record, int offset);
    static int16_t Integer(const std::string& record, int offset);
    // The 8-byte image of a double, for StoreRecord.
    static std::string DoubleBytes(double v);
    static std::string IntegerBytes(int16_t v);
    // A numeric text of `width` characters, right-aligned.
    static std::string Num(double v, int width = 12);
};

}  // namespace ctb::test
