/*
 * Reads values out of an in-memory Recordset. ValueText formats any column value as text,
 * FieldIndex finds a field by name ignoring case, and Value and Text read that field from the row
 * under the cursor, giving nullptr or empty text at the end or for an unknown name.
 */
#include "sql/recordset.h"

#include <fmt/format.h>

#include "platform/text.h"

namespace ctb {

std::string ValueText(const ColumnValue& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return ""; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(int64_t n) const { return std::to_string(n); }
        // fmt's "{}" gives the shortest text that reads back as the same double: 0.1 prints as
        // "0.1" and 1e20 as "1e+20".
        std::string operator()(double d) const { return fmt::format("{}", d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const Bytes&) const { return ""; }
        std::string operator()(const DateTime& t) const {
            // Day comes first, then month and year, zero-padded to 2, 2 and 4 digits, and then the
            // time.
            return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", t.day, t.month, t.year,
                               t.hour, t.minute, t.second);
        }
    };
    return std::visit(Visitor{}, v);
}

int Recordset::FieldIndex(std::string_view name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (platform::IEquals(fields_[i].Name, name)) return static_cast<int>(i);
    return -1;
}

const ColumnValue* Recordset::Value(std::string_view name) const {
    const int i = FieldIndex(name);
    if (i < 0 || AtEnd()) return nullptr;
    // AtEnd keeps position_ in range, and rows built with one value per field keep the field index
    // in range.
    return &rows_[position_][static_cast<size_t>(i)];
}

std::string Recordset::Text(std::string_view name) const {
    const ColumnValue* v = Value(name);
    return v != nullptr ? ValueText(*v) : "";
}

}  // namespace ctb
