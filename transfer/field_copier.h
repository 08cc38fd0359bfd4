// The one field copier of the transfer. A mapping from a section record onto target tables is
// a constant table of FieldMap rows (source field, how it is read, target table and field, how
// it is written, rule); CopyFields walks it in order. What is special about a section (a
// look-up, a computed value) is a named function beside its table, never a second copier.
//
// The source is the current record of a table's record set (the section's record table); the
// target is the area of the row's table. Writes go through the record set's accessors, so a
// value equal to the stored one changes nothing and an area is marked changed only when a
// byte differs.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace ctb {

class ClsRs;

// How the source field is taken.
enum class Read : uint8_t {
    kText,         // the bytes through the record set (upper-cased when it upper-cases)
    kCaseKept,     // the same with upper-casing off for this read
    kTrimmed,      // kText without blanks at both ends
    kNumericText,  // kText read with the numeric flag
    kNumber,       // the decimal value of numeric text; blank or not a number reads 0
    kLeading,      // the leading decimal number of the text, 0 when none ("12A" reads 12)
    kFlagX,        // "X" when the text, in capitals and trimmed, is "X"; otherwise blank
    kField,        // `src` is a field number of the source table (vector tables), its value
    kFieldNumber,  // kField whose text is an amount: its leading decimal number (0 when none)
};

// How the target field is written.
enum class Write : uint8_t {
    kText,          // text of `width` bytes, padded or cut
    kNumericText,   // text of `width` bytes with the numeric flag (NoWriteZero applies)
    kComboText,     // combo text of `width` bytes, combo item `aux`
    kComboInteger,  // 16-bit combo, combo item `aux`, the numeric value
    kInteger,       // 16-bit integer, the numeric value
    kLong,          // 32-bit integer, the numeric value
    kDouble,        // 8-byte double (`aux` decimals as the layout gives them), the number
    kDate,          // date of `width` bytes ("ddmmyyyy" shown)
    kField,         // `target` is a field number of the target table (vector tables)
};

// A condition named by a row; the caller's CopyOptions::when decides it.
enum class When : uint8_t { kAlways, kOnlyWhenNotEmpty, kCaller1, kCaller2, kCaller3 };

struct FieldMap {
    int16_t src;        // byte offset in the source record, or field number (Read::kField)
    int16_t src_width;  // bytes read (unused for Read::kField)
    Read read;
    int16_t table;   // target table
    int16_t target;  // byte offset in the target record, or field number (Write::kField)
    int16_t width;   // bytes written for text kinds; unused otherwise
    Write write;
    int16_t aux = 0;  // combo item, or decimals of a double
    When when = When::kAlways;
};

struct CopyOptions {
    // Decides the rows whose `when` is a caller condition (kCaller1..3); absent: they apply.
    std::function<bool(const FieldMap&)> when;
    // Called after each row that was applied, with the text that was written (the forced-data
    // register of the notes records it).
    std::function<void(const FieldMap&, std::string_view written)> after;
};

// The value of one source field as text and number.
struct SourceValue {
    std::string text;
    double number = 0;
};

// Reads the row's source field from the record set of `source_table`.
SourceValue ReadSource(int16_t source_table, const FieldMap& row);
// Writes a value into the row's target field of the target table's area.
void WriteTarget(const FieldMap& row, const SourceValue& value);
// Applies every row of the map, in order, from the record of `source_table`.
void CopyFields(std::span<const FieldMap> map, int16_t source_table,
                const CopyOptions& options = {});

// The decimal value of a numeric text of the export ("  -1234.567", "1.234,5" is not one):
// blanks are ignored, a comma counts as the decimal point, anything else reads 0.
double NumericTextValue(std::string_view text);

// Today as "ddmmyyyy" and the time as "hhnnss", local time.
std::string TodayText();
std::string TimeText();

// "ddmmyyyy" as "yyyymmdd" for comparison; a text shorter than 5 characters gives "".
std::string DateOrderKey(std::string_view ddmmyyyy);

}  // namespace ctb
