// Vector tables: for every table number the list of its fields (number, type, length,
// decimals, offset), loaded from VET_<family>.TAB (8-byte field records) and
// ILI_<family>.TAB (999 entries of first record and field count).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ctb {

struct FieldDescriptor {
    int16_t number = 0;
    int16_t type = 0;  // with modifier; BaseType removes it
    int16_t len = 0;
    int16_t dec = 0;
    int16_t offset = 0;  // 0-based byte offset in the record
};

// Loads the family's VET and ILI files from drive + program folder + "\" (an empty drive
// gives a path relative to the current folder). A missing or empty file, or a table that an
// earlier family already defines, shows its text with the critical icon and ends the program.
void LoadVectorTables(std::string_view family, std::string_view drive);

// The loader proper: returns false with the fatal text in *error, changing nothing.
bool LoadVectorTablesFrom(std::string_view folder, std::string_view family, std::string* error);

bool VectorTablesLoaded();

// Field n of the current table g_Ilin into the shared descriptor slot.
void GetFieldDescriptor(int n);
const FieldDescriptor& CurrentFieldDescriptor();
// Field n of a table; a zero descriptor when the table is unknown or n is not one of its
// fields (1 to FieldCount).
FieldDescriptor FieldDescriptorOf(int table, int n);

// The table's field count; 0 for a table no index defines.
int FieldCount(int table);

// Type code without modifier: above 50 and below 100 minus 50, above 100 and below 200 minus
// 100, above 200 minus 200; exactly 50, 100 or 200 give 0.
int BaseType(int type);

// Calculated (in-memory) tables do not exist in this program: always false.
inline bool IsCalculatedTable(int /*table*/) {
    return false;
}

}  // namespace ctb
