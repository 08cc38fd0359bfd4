// A real installation with the compiled definitions, record sets and the file engine open on
// the period's archive, plus writers of section files and registry records for the tests of
// the transfer. Records are built by field offset over the table's length from the
// definitions, so no test hard-codes a record length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "env/formstate.h"
#include "tests/support/test_home.h"

namespace ctb::test {

inline constexpr const char* kTestArchive = "B-01012023-31122023";

// One record of a table: blanks over the table's length (NRTABLEN).
class SectionRecord {
  public:
    explicit SectionRecord(int16_t table);
    // Writes text at a 0-based offset; what passes the record's end is cut.
    SectionRecord& Set(int offset, std::string_view text);
    // The company key every section record carries: tax code at 3 (16), subject at 19 (1).
    SectionRecord& Company(std::string_view tax_code, std::string_view subject = " ");
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

// The lines of a section file: each record followed by CR LF.
std::string SectionText(const std::vector<SectionRecord>& records);

class ArchiveTest : public HomeTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Opens this process's connection to the archives and loads the host form. SetUp does it
    // unless a test that forks children clears `connect_in_setup_` (children make their own
    // connection after the fork; the parent connects after forking them).
    void Connect();
    bool connect_in_setup_ = true;

    // Writes the file `code` into the import folder C:\EXPORT\ (created by SetUp).
    void WriteSection(const std::string& code, const std::string& text);
    void WriteSection(const std::string& code, const std::vector<SectionRecord>& records) {
        WriteSection(code, SectionText(records));
    }
    // Inserts a registry record (table 1): number at 12, name at 16, source key at 56.
    void InsertCompany(const std::string& number, const std::string& tax_code,
                       const std::string& subject, const std::string& name);
    // Bytes of a file of drive C given by its Windows path; empty when missing.
    std::string ReadFile(const std::string& win_path) const;

    std::string import_folder_;  // native path of C:\EXPORT
    FrmRidotto host_;
};

}  // namespace ctb::test
