// A disconnected result set: the field descriptions and every row of a query, held in memory
// after the connection that produced them is closed. Field types are numbered as the firm's
// code numbers them (integer 3, numeric 131, boolean 11, tiny integer 16, byte array 128,
// timestamp 135, variable text 200 and 202, ...), so callers and the null rules can test them.
// Text values hold Windows-1252 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ctb {

enum AdoType : int16_t {
    adEmpty = 0,
    adSmallInt = 2,
    adInteger = 3,
    adSingle = 4,
    adDouble = 5,
    adBoolean = 11,
    adTinyInt = 16,
    adUnsignedTinyInt = 17,
    adBigInt = 20,
    adGUID = 72,
    adBinary = 128,
    adChar = 129,
    adWChar = 130,
    adNumeric = 131,
    adDBDate = 133,
    adDBTime = 134,
    adDBTimeStamp = 135,
    adVarChar = 200,
    adLongVarChar = 201,
    adVarWChar = 202,
    adLongVarWChar = 203,
    adVarBinary = 204,
    adLongVarBinary = 205,
};

// Attribute bits of a field.
inline constexpr int32_t adFldIsNullable = 0x20;

struct FieldDef {
    std::string Name;
    int16_t Type = adEmpty;   // AdoType
    int32_t DefinedSize = 0;  // characters or bytes
    int32_t Attributes = 0;
    uint8_t Precision = 0;
    int8_t NumericScale = 0;
};

struct DateTime {
    int16_t year = 1899, month = 12, day = 30;
    int16_t hour = 0, minute = 0, second = 0;
    bool operator==(const DateTime&) const = default;
};

struct Bytes {
    std::string data;
    bool operator==(const Bytes&) const = default;
};

// monostate is the null value.
using ColumnValue =
    std::variant<std::monostate, bool, int64_t, double, std::string, Bytes, DateTime>;

inline bool IsNull(const ColumnValue& v) {
    return std::holds_alternative<std::monostate>(v);
}

// The value as text: numbers in plain decimal form, booleans "True"/"False", dates
// "dd/mm/yyyy hh:nn:ss", null and bytes empty.
std::string ValueText(const ColumnValue& v);

class Recordset {
  public:
    const std::vector<FieldDef>& Fields() const { return fields_; }
    size_t RecordCount() const { return rows_.size(); }

    // Index of the first field of that name (ignoring case), or -1.
    int FieldIndex(std::string_view name) const;

    // The cursor: a row index; at the end when it equals RecordCount().
    bool AtEnd() const { return position_ >= rows_.size(); }
    void MoveFirst() { position_ = 0; }
    void MoveNext() {
        if (!AtEnd()) ++position_;
    }

    // Fields of the current row; nullptr when at the end or no such field.
    const ColumnValue* Value(std::string_view name) const;
    // The current row's field as text (ValueText); empty at the end or for a missing field.
    std::string Text(std::string_view name) const;

    const ColumnValue& At(size_t row, size_t field) const { return rows_[row][field]; }
    ColumnValue& At(size_t row, size_t field) { return rows_[row][field]; }

    // Building: fields first, then rows with one value per field.
    void AppendField(FieldDef field) { fields_.push_back(std::move(field)); }
    void AppendRow(std::vector<ColumnValue> row) { rows_.push_back(std::move(row)); }

  private:
    std::vector<FieldDef> fields_;
    std::vector<std::vector<ColumnValue>> rows_;
    size_t position_ = 0;
};

}  // namespace ctb
