/*
 * Implements reading one field of a section record into a text-and-number value and writing it
 * into a target area field, driven row by row by a FieldMap table. CopyFields reuses one
 * SourceValue across rows, works out the number only for write kinds that take it, tests the row's
 * condition on the value just read, and sets the current table (g_Ilin) to the row's target before
 * each write, putting the caller's table back at the end. Vector-table rows (kField) go through
 * field descriptors instead of the record set. The numeric-text parser and the local date and time
 * texts live here too.
 */
#include "transfer/field_copier.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/process.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/numtext.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "storage/vectors.h"

namespace ctb {
namespace {

// The row's source text into *text (its buffer is reused from row to row).
void ReadText(ClsRs& rs, const FieldMap& row, std::string* text) {
    switch (row.read) {
        case Read::kCaseKept: {
            // Upper-casing is a setting of the record set, so it is saved, switched off for this
            // one read and restored, and later reads still see the caller's choice.
            const bool upper = rs.UcaseString();
            rs.UcaseString(false);
            rs.CampoStringInto(row.src, row.src_width, text);
            rs.UcaseString(upper);
            return;
        }
        case Read::kTrimmed:
            *text = platform::Trim(rs.CampoString(row.src, row.src_width));
            return;
        case Read::kFlagX:
            *text = platform::Upper(platform::Trim(rs.CampoString(row.src, row.src_width))) == "X"
                        ? "X"
                        : " ";
            return;
        default:  // kNumericText reads the same bytes: the flag changes nothing in a read
            rs.CampoStringInto(row.src, row.src_width, text);
            return;
    }
}

int16_t ToInt16(double v) {
    // Rounds to the nearest integer in the current rounding mode, then clamps: 40000.4 gives
    // 32767, and with the default mode 2.5 gives 2.
    const double r = std::nearbyint(v);
    if (r > 32767) return 32767;
    if (r < -32768) return -32768;
    return static_cast<int16_t>(r);
}

int32_t ToInt32(double v) {
    const double r = std::nearbyint(v);
    if (r > 2147483647.0) return 2147483647;
    // The minimum is written as -2147483647 - 1 so that every literal stays within int.
    if (r < -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(r);
}

bool Applies(const FieldMap& row, const CopyOptions& options, const SourceValue& value) {
    switch (row.when) {
        case When::kAlways:
            return true;
        case When::kOnlyWhenNotEmpty:
            // A text of blanks only counts as empty, so the row is skipped and the target keeps
            // its bytes.
            return !platform::Trim(value.text).empty();
        default:
            // Rows with a caller condition (kCaller1..3) apply when no `when` callback is given.
            return !options.when || options.when(row);
    }
}

}  // namespace

double NumericTextValue(std::string_view text) {
    // Read for every amount of every record: the digits go into a buffer on the stack unless
    // the text is unusually long.
    char small[64];
    std::string large;
    char* digits = small;
    // Only a text longer than 64 bytes uses the heap; since blanks and NULs are dropped, n never
    // exceeds text.size(), so either buffer is big enough.
    if (text.size() > sizeof small) {
        large.resize(text.size());
        digits = large.data();
    }
    size_t n = 0;
    for (char c : text) {
        if (c == ' ' || c == '\0') continue;
        // " -12,5 " becomes "-12.5" here and reads -12.5.
        digits[n++] = c == ',' ? '.' : c;
    }
    if (n == 0) return 0;
    // from_chars does not accept a leading '+', so it is skipped: "+3" reads 3.
    const size_t from = digits[0] == '+' ? 1 : 0;
    double v = 0;
    const auto [end, ec] = std::from_chars(digits + from, digits + n, v);
    // Any byte left over after the number makes the whole text read 0: "12A" does, and so does
    // "1.234,5", which becomes "1.234.5".
    if (ec != std::errc() || end != digits + n) return 0;
    // from_chars also parses "inf" and "nan"; such values read 0.
    return std::isfinite(v) ? v : 0;
}

namespace {

// Whether the row's write takes the number of the source value rather than its text.
bool WritesNumber(const FieldMap& row) {
    // Text, numeric-text, combo-text and date writes take the text; every other kind takes the
    // number.
    switch (row.write) {
        case Write::kText:
        case Write::kNumericText:
        case Write::kComboText:
        case Write::kDate:
            return false;
        default:
            return true;
    }
}

// ReadSource into *value, whose text buffer is reused; without `number` the value's number of a
// text read stays 0 (a text write never takes it, and reading the digits of every text costs
// as much as copying it).
void ReadValue(int16_t source_table, const FieldMap& row, bool number, SourceValue* value) {
    value->text.clear();
    value->number = 0;
    if (row.read == Read::kField || row.read == Read::kFieldNumber) {
        // The current table is set to the source for the field read; CopyFields sets it to the
        // target before each write and restores the caller's table after the loop.
        StorageGlobals().g_Ilin = source_table;
        FieldRead read = FieldValue(FieldDescriptorOf(source_table, row.src));
        value->text = std::move(read.text);
        value->number = read.number;
        // For kFieldNumber the text's leading decimal replaces the number the field read gave,
        // unless the text is empty.
        if (row.read == Read::kFieldNumber && !value->text.empty())
            value->number = LeadingDecimal(value->text);
        return;
    }
    ClsRs* rs = AreaRecordSet(source_table);
    // With no record set, or none with a current value, the value stays empty text and 0.
    if (rs == nullptr || !rs->HasValue()) return;
    ReadText(*rs, row, &value->text);
    if (!number) return;
    // kLeading takes the leading number and every other read parses the whole text, so "12A" gives
    // 12 with kLeading and 0 otherwise.
    value->number =
        row.read == Read::kLeading ? LeadingDecimal(value->text) : NumericTextValue(value->text);
}

}  // namespace

SourceValue ReadSource(int16_t source_table, const FieldMap& row) {
    SourceValue value;
    // Unlike CopyFields, ReadSource always works out the number, whatever the row's write kind.
    ReadValue(source_table, row, true, &value);
    return value;
}

void WriteTarget(const FieldMap& row, const SourceValue& value) {
    // A vector-table write passes both the number and the text to the field.
    if (row.write == Write::kField) {
        SetFieldValue(row.table, row.target, value.number, value.text);
        return;
    }
    ClsRs* rs = AreaRecordSet(row.table);
    // A table without an area gets nothing written.
    if (rs == nullptr) return;
    switch (row.write) {
        case Write::kText:
            rs->CampoString(row.target, row.width, false, value.text);
            break;
        case Write::kNumericText:
            rs->CampoString(row.target, row.width, true, value.text);
            break;
        case Write::kComboText:
            rs->CampoComboString(row.aux, row.target, row.width, false, value.text);
            break;
        case Write::kComboInteger: {
            int16_t v = ToInt16(value.number);
            rs->CampoComboInteger(row.aux, row.target, &v);
            break;
        }
        case Write::kInteger:
            rs->CampoInteger(row.target, ToInt16(value.number));
            break;
        case Write::kLong:
            rs->CampoLong(row.target, ToInt32(value.number));
            break;
        case Write::kDouble:
            rs->CampoDouble(row.target, row.aux, true, value.number);
            break;
        case Write::kDate:
            rs->CampoDate(row.target, row.width, value.text);
            break;
        case Write::kField:
            break;
    }
}

void CopyFields(std::span<const FieldMap> map, int16_t source_table, const CopyOptions& options) {
    // The caller's current table is saved because every row below switches it to the row's target.
    const int16_t keep = StorageGlobals().g_Ilin;
    SourceValue value;
    for (const FieldMap& row : map) {
        // Only rows whose write takes a number pay for parsing the digits.
        ReadValue(source_table, row, WritesNumber(row), &value);
        // The condition sees the value just read, so kOnlyWhenNotEmpty tests the source text, not
        // the target.
        if (!Applies(row, options, value)) continue;
        StorageGlobals().g_Ilin = row.table;
        WriteTarget(row, value);
        // `after` runs only for rows that were applied, with the text read from the source.
        if (options.after) options.after(row, value.text);
    }
    StorageGlobals().g_Ilin = keep;
}

std::string TodayText() {
    const platform::LocalTime t = platform::Now();
    char buf[16];
    // Each part is zero-padded to its width, so a single-digit day or month still gives eight
    // characters.
    std::snprintf(buf, sizeof buf, "%02d%02d%04d", t.day, t.month, t.year);
    return buf;
}

std::string TimeText() {
    const platform::LocalTime t = platform::Now();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.hour, t.minute, t.second);
    return buf;
}

std::string DateOrderKey(std::string_view ddmmyyyy) {
    // A text of fewer than five characters gives an empty key.
    if (ddmmyyyy.size() < 5) return {};
    const std::string_view year = ddmmyyyy.size() >= 4 ? ddmmyyyy.substr(ddmmyyyy.size() - 4) : "";
    // The last four characters come first as the year, then characters 3 and 4, then 1 and 2, so
    // "ddmmyyyy" texts compare as strings in calendar order.
    return std::string(year) + std::string(ddmmyyyy.substr(2, 2)) +
           std::string(ddmmyyyy.substr(0, 2));
}

}  // namespace ctb
