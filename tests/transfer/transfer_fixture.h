// The transfer modules over a real installation: compiled definitions, record sets, the file
// engine on the installation's SQLite archives, the hidden host form, the shared tables, and
// a TransferContext for the period 01/01/2023-31/12/2023 (kind "B").
#pragma once

#include <string>

#include "env/formstate.h"
#include "tests/storage/storage_fixture.h"
#include "transfer/context.h"

namespace ctb::test {

class TransferTest : public StorageTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the run's period current (archive number, SetNumArc) in ctx_.
    void UsePeriod(const std::string& start, const std::string& end, const std::string& kind);

    // Inserts a registry record (table 1) for the company with its source key and makes it the
    // current company, as the run does once it has found it.
    void AddCompany(const std::string& company, const std::string& source_key,
                    const std::string& name = "DITTA DI PROVA");
    void MakeCurrent(const std::string& company);

    // Puts a section record into the area of its table: blanks to the table's length, then
    // the given texts at their 0-based offsets.
    void PutSource(int16_t table, std::initializer_list<std::pair<int, std::string>> fields);
    // A record of a source table as text, blank-padded.
    static void Place(std::string* record, int offset, const std::string& text);

    // The stored record of a table for a key read by key number k; empty when not found.
    std::string ReadRecord(int16_t table, int k, const std::string& key);
    // The number of records of the table whose key k begins with the prefix.
    int CountRecords(int16_t table, int k, const std::string& prefix);

    // Boxes shown so far, one per line.
    std::string BoxTexts() const;

    TransferContext ctx_;
    FrmRidotto host_;
};

// Bytes of a record (0-based offset).
std::string Part(const std::string& record, int offset, int length);

}  // namespace ctb::test
