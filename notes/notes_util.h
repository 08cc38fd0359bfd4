// Small area helpers shared by the notes modules: byte-offset access to the control fields of
// the headers and lines, and keeping the current table across a procedure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ctb {

// True when the 1-character field at the 0-based offset of the table's area is "X".
bool AreaFlagSet(int16_t table, int offset);
// Writes a 1-character flag ("X" or blank) at the 0-based offset.
void SetAreaFlag(int16_t table, int offset, bool on);
// 2-byte integer at the 0-based offset.
int16_t AreaInteger(int16_t table, int offset);
void SetAreaInteger(int16_t table, int offset, int16_t value);
// Text at the 0-based offset (zero bytes read as blanks).
std::string AreaText(int16_t table, int offset, int width);

// The company number of the registry area (table 1, offset 12, 4 characters).
std::string CurrentCompany();

// The notes type held in the period header's area (combo field 151 of table 88): the type the
// notes sections hand to MarkNotesSection.
int16_t PeriodNotesType();

// Blanks the table's area with no record position and no pending change, so that the next
// read by key reads the record again and nothing stale is written.
void ClearRecordArea(int16_t table);

// Restores g_Ilin when it goes out of scope; optionally makes `table` current meanwhile.
class KeepCurrentTable {
  public:
    KeepCurrentTable();
    explicit KeepCurrentTable(int16_t table);
    ~KeepCurrentTable();
    KeepCurrentTable(const KeepCurrentTable&) = delete;
    KeepCurrentTable& operator=(const KeepCurrentTable&) = delete;

  private:
    int16_t saved_;
};

}  // namespace ctb
