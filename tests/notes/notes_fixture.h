// The notes sections over a real installation: company 0001 current in the registry area,
// a blank period header in its area, and helpers that build section records, read the stored
// notes header and lines, and run the asset sections the way the transfer run does.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/transfer/transfer_fixture.h"

namespace ctb::test {

// A stored line: its position and record.
struct StoredLine {
    std::string position;
    std::string record;
    bool operator==(const StoredLine&) const = default;
};

class NotesTest : public TransferTest {
  protected:
    void SetUp() override;

    // A 12-character amount as the export writes it: zero-padded, "-" first when negative.
    static std::string Amount12(long long value);
    // The NOTA-AT1 record (table 840) with the first-column marker and amounts by field number.
    void PutAt1(bool marker, const std::vector<std::pair<int, long long>>& amounts);

    // The stored notes header of company 0001 (empty when none), a field of it by number, and
    // a change made by hand in the balance-sheet program (`edit` works on the area of table 5).
    std::string Header();
    double HeaderAmount(int field);
    void EditHeader(const std::function<void()>& edit);

    // Every stored line of a table of company 0001, in key order.
    std::vector<StoredLine> Lines(int16_t table);
    // Every stored record of a file's tables for company 0001 (notes header, line tables).
    std::map<int16_t, std::vector<StoredLine>> Tables(const std::vector<int16_t>& tables);
    // A line entered by hand (provenance blank) with a description at offset 25.
    void InsertHandLine(int16_t table, long counter, const std::string& description);

    // The 1-character field of the period header's area at the offset.
    std::string PeriodHeaderFlag(int offset);

    // Starts a new run: a fresh context (row registry) and a blank period header area.
    void NewRun();
    // Registers the existing lines of the table once per run, as the run prepares it.
    void Prepare(int16_t table);

    std::vector<int16_t> prepared_;
};

double AmountAt(const std::string& record, int offset);

}  // namespace ctb::test
