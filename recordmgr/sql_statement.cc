/*
 * Turns calls that describe a query over record tables named "Tnnn" into SQLite text plus a list
 * of bound values. ResolveColumn maps a table and a column (a Sys_ column, a "Tnnn.fff" reference
 * or a code looked up in the schema) to an SQL expression, for fields a ctb_ call that reads the
 * table alias's rec BLOB. SqlSelectColumns gathers the select list and update assignments;
 * SqlStatement gathers conditions, joins, ordering, grouping and having, each appended as text
 * with its values in placeholder order. Both keep only the first error, and most calls do nothing
 * once one is set; CreateSQL builds text_ and params_ from that state and returns empty text on
 * error. SqlFieldImage and SqlFieldRead convert values to and from field bytes.
 */
#include "recordmgr/sql_statement.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/numimage.h"
#include "platform/text.h"
#include "recordmgr/sqlite_db.h"

namespace ctb::recordmgr {
namespace {

bool IsDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Field references are "Tnnn.fff".
bool ParseFieldRef(std::string_view s, int* table, int* field) {
    // e.g. "T012.034" gives table 12 and field 34; the table part goes through TableOfName, so it
    // must start with 'T', and field 0 is refused.
    if (s.size() != 8 || s[4] != '.') return false;
    *table = TableOfName(s.substr(0, 4));
    if (*table == 0 || !IsDigits(s.substr(5))) return false;
    *field = std::atoi(std::string(s.substr(5)).c_str());
    return *field > 0;
}

// The kind picks the ctb_ function that reads a field and how BindFor converts values for it; any
// code not listed is handled as text.
SqlColumn::Kind KindOfType(int type) {
    switch (type) {
        case 6:
        case 9:
            return SqlColumn::Kind::kInteger;
        case 7:
        case 8:
        case 28:
            return SqlColumn::Kind::kReal;
        default:
            return SqlColumn::Kind::kText;
    }
}

// e.g. alias T012, offset 10, length 4, a text type and width 6 give "ctb_txt(T012.rec, 10, 4,
// 6)"; the width is used only for text.
std::string FieldExpr(const std::string& alias, const SqlFieldSpec& f, int width) {
    const std::string args =
        alias + ".rec, " + std::to_string(f.offset) + ", " + std::to_string(f.len);
    switch (KindOfType(f.type)) {
        case SqlColumn::Kind::kInteger:
            return "ctb_int(" + args + ")";
        case SqlColumn::Kind::kReal:
            return "ctb_real(" + args + ")";
        default:
            return "ctb_txt(" + args + ", " + std::to_string(width) + ")";
    }
}

const char* ComparisonOf(int32_t code) {
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    // Codes 0 to 5 index the operators; anything else gives null, which callers report as an
    // unknown comparison code.
    return code >= 0 && code < 6 ? kOps[code] : nullptr;
}

std::string NumberText(double v) {
    char buf[40];
    // Renders a double bound against a text column, e.g. 2.5 as "2.5" and 3.0 as "3".
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

}  // namespace

int TableOfName(std::string_view name) {
    // Only 'T' followed by three digits is accepted, e.g. "T007" gives 7; any other shape gives 0,
    // which callers treat as unknown, and so does "T000".
    if (name.size() != 4 || name[0] != 'T' || !IsDigits(name.substr(1))) return 0;
    return std::atoi(std::string(name.substr(1)).c_str());
}

std::string TableName(int table) {
    char buf[8];
    // The modulo keeps the alias at four characters so TableOfName reads it back, e.g. 7 becomes
    // "T007".
    std::snprintf(buf, sizeof buf, "T%03d", table % 1000);
    return buf;
}

bool ResolveColumn(const SqlSchema& schema, std::string_view table, std::string_view column,
                   SqlColumn* out, std::string* error) {
    const int t = TableOfName(table);
    SqlTableInfo info;
    // DescribeTable may write its own message; the generic one only fills an error that is still
    // empty.
    if (t == 0 || !schema.DescribeTable(t, &info, error)) {
        if (error->empty()) *error = "unknown table \"" + std::string(table) + "\"";
        return false;
    }
    const std::string alias = TableName(t);
    const std::string col = platform::Trim(column);
    *out = SqlColumn{};
    out->table = t;
    // These two are plain SQL columns of the table, allowed only when the table info says it has
    // them; Sys_NumArc reads as text, Sys_UserNumber as an integer.
    if (col == "Sys_NumArc" || col == "Sys_UserNumber") {
        const bool has = col == "Sys_NumArc" ? info.has_num_arc : info.has_user_number;
        if (!has) {
            *error = "table " + alias + " has no column " + col;
            return false;
        }
        out->expr = alias + "." + col;
        out->kind = col == "Sys_NumArc" ? SqlColumn::Kind::kText : SqlColumn::Kind::kInteger;
        return true;
    }
    // These resolve to an empty string literal, not a field, so field stays false and they can
    // never be update targets.
    if (col == "Sys_Storico" || col == "Sys_NumDic") {
        out->expr = "''";
        return true;
    }
    int ref_table = 0;
    int field = 0;
    // A "Tnnn.fff" reference must name this same table; any other text is looked up as a field
    // code.
    if (ParseFieldRef(col, &ref_table, &field)) {
        if (ref_table != t) {
            *error = "column " + col + " does not belong to table " + alias;
            return false;
        }
    } else {
        field = schema.FieldOfCode(t, col);
    }
    // FindField fills the layout; a field of zero or negative length is refused like an unknown
    // one.
    if (field <= 0 || !schema.FindField(t, field, &out->layout) || out->layout.len <= 0) {
        *error = "unknown column \"" + col + "\" of table " + alias;
        return false;
    }
    out->field = true;
    out->kind = KindOfType(out->layout.type);
    // The width equals the field length, so a text field reads back without padding.
    out->expr = FieldExpr(alias, out->layout, out->layout.len);
    return true;
}

// ---- custom expressions ----------------------------------------------------------------

bool TranslateExpression(const SqlSchema& schema, std::string_view text, bool allow_logic,
                         std::string* sql, std::string* error) {
    // Rebuilds the text token by token with single spaces: words are aggregate names (and AND, OR,
    // NOT when allow_logic) upper-cased, or field references rewritten to their ctb_ expression;
    // numbers, parentheses, + - * / and commas pass through. e.g. "sum(T001.002)+1" becomes "SUM (
    // <field expression> ) + 1".
    static const char* const kFunctions[] = {"COUNT", "SUM", "MIN", "MAX", "AVG"};
    static const char* const kLogic[] = {"AND", "OR", "NOT"};
    sql->clear();
    size_t i = 0;
    int depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ') {
            ++i;
            continue;
        }
        std::string token;
        if (std::isalpha(static_cast<unsigned char>(c))) {
            size_t j = i;
            // Dots belong to the word so that "Tnnn.fff" stays one token.
            while (j < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '.'))
                ++j;
            const std::string word(text.substr(i, j - i));
            i = j;
            const std::string upper = platform::Upper(word);
            bool keyword = false;
            for (const char* f : kFunctions) keyword = keyword || upper == f;
            if (allow_logic)
                for (const char* l : kLogic) keyword = keyword || upper == l;
            if (keyword) {
                token = upper;
            } else {
                SqlColumn col;
                // Only eight-character words can be field references; the first four characters
                // name the table and ResolveColumn parses the whole word as "Tnnn.fff", so Sys_
                // columns and field codes cannot appear here.
                if (word.size() != 8 ||
                    !ResolveColumn(schema, word.substr(0, 4), word, &col, error)) {
                    if (error->empty()) *error = "not allowed in an expression: \"" + word + "\"";
                    return false;
                }
                token = col.expr;
            }
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.'))
                ++j;
            token = std::string(text.substr(i, j - i));
            // More than one dot, as in "1.2.3", is refused.
            if (token.find('.') != token.rfind('.')) {
                *error = "bad number in an expression: " + token;
                return false;
            }
            i = j;
        } else if (c == '(' || c == ')' || c == '+' || c == '-' || c == '*' || c == '/' ||
                   c == ',') {
            token = std::string(1, c);
            // A ')' before its '(' fails at once; a surplus of '(' is caught after the loop.
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            if (depth < 0) {
                *error = "unbalanced parentheses in an expression";
                return false;
            }
            ++i;
        } else if (allow_logic && (c == '=' || c == '<' || c == '>')) {
            size_t j = i + 1;
            // "<=", ">=", "<>" and a doubled "=" are taken as one token; comparisons are allowed
            // only with allow_logic.
            if (j < text.size() && (text[j] == '=' || (c == '<' && text[j] == '>'))) ++j;
            token = std::string(text.substr(i, j - i));
            i = j;
        } else {
            *error = "character not allowed in an expression: '" + std::string(1, c) + "'";
            return false;
        }
        if (!sql->empty()) *sql += ' ';
        *sql += token;
    }
    // A text of only blanks gives no tokens and is refused as empty.
    if (depth != 0 || sql->empty()) {
        *error = depth != 0 ? "unbalanced parentheses in an expression" : "empty expression";
        return false;
    }
    return true;
}

// ---- column list -------------------------------------------------------------------------

bool SqlSelectColumns::Resolve(std::string_view table, std::string_view column, SqlColumn* out) {
    // Unlike SqlStatement::Resolve, any table of the schema is accepted here; after the first
    // error no further column is resolved.
    if (!error_.empty()) return false;
    return ResolveColumn(*schema_, table, column, out, &error_);
}

void SqlSelectColumns::AddColumn(std::string_view table, std::string_view column) {
    SqlColumn c;
    if (Resolve(table, column, &c)) items_.push_back(c.expr);
}

void SqlSelectColumns::AddColumn_3(std::string_view table, std::string_view column,
                                   std::string_view alias) {
    SqlColumn c;
    if (Resolve(table, column, &c)) items_.push_back(c.expr + " AS " + QuoteIdent(alias));
}

void SqlSelectColumns::AddCustomColumn_2(std::string_view expression, std::string_view alias) {
    if (!error_.empty()) return;
    std::string sql;
    // allow_logic is false, so select expressions take no comparisons or AND, OR, NOT.
    if (!TranslateExpression(*schema_, expression, false, &sql, &error_)) return;
    items_.push_back(alias.empty() ? sql : sql + " AS " + QuoteIdent(alias));
}

void SqlSelectColumns::AddUpdateColumn(std::string_view table, std::string_view column,
                                       const SqlValue& value) {
    Assignment a;
    if (!Resolve(table, column, &a.target)) return;
    // Sys_ columns resolve to plain SQL columns or literals and cannot be assigned.
    if (!a.target.field) {
        error_ = "only record fields can be updated";
        return;
    }
    a.value = value;
    assignments_.push_back(std::move(a));
}

void SqlSelectColumns::AddUpdateColumnFromColumn(std::string_view target_table,
                                                 std::string_view target_column,
                                                 std::string_view source_table,
                                                 std::string_view source_column) {
    Assignment a;
    // The flag is set before resolving, but a failed resolve drops the whole assignment.
    a.from_column = true;
    if (!Resolve(target_table, target_column, &a.target) ||
        !Resolve(source_table, source_column, &a.source))
        return;
    // e.g. copying T001.002 into T001.005 is accepted; a source in T002 or a Sys_ column is
    // refused.
    if (!a.target.field || !a.source.field || a.source.table != a.target.table) {
        error_ = "an update copies fields within the records of one table";
        return;
    }
    assignments_.push_back(std::move(a));
}

// ---- statement ---------------------------------------------------------------------------

SqlStatement::SqlStatement(const SqlSchema* schema, int table, bool distinct, int32_t top,
                           const SqlSelectColumns* columns)
    : schema_(schema), distinct_(distinct), top_(top), columns_(columns) {
    // The first of DescribeTable's message, the generic unknown-table text or the column list's
    // error is kept, so a statement built on a failed column list makes CreateSQL return empty
    // text.
    if (!schema_->DescribeTable(table, &main_, &error_) && error_.empty())
        error_ = "unknown table " + std::to_string(table);
    if (columns_ != nullptr && !columns_->LastError().empty() && error_.empty())
        error_ = columns_->LastError();
}

bool SqlStatement::Fail(std::string text) {
    // Keeps the first message only and returns false so callers can return its result; the join
    // methods pair it with a comma to return 0.
    if (error_.empty()) error_ = std::move(text);
    return false;
}

bool SqlStatement::Known(std::string_view table) const {
    const int t = TableOfName(table);
    if (t != 0 && t == main_.table) return true;
    for (const Join& j : joins_)
        if (j.info.table == t) return true;
    return false;
}

bool SqlStatement::Resolve(std::string_view table, std::string_view column, SqlColumn* out) {
    if (!error_.empty()) return false;
    // Columns may only come from the main table or a table already joined, so joins must be added
    // before conditions, ordering or grouping that use their columns.
    if (!Known(table)) return Fail("table \"" + std::string(table) + "\" is not in the statement");
    std::string e;
    // The message goes through Fail so an earlier error is never replaced.
    if (!ResolveColumn(*schema_, table, column, out, &e)) return Fail(e);
    return true;
}

// Operator and closing texts: only parentheses and AND / OR / NOT, rewritten as tokens.
bool SqlStatement::Operator(std::string_view text, std::string* out) {
    // e.g. " and ( " becomes "AND ("; empty text gives an empty string, and any other character
    // yields an empty word, which is refused.
    out->clear();
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        std::string token;
        if (c == ' ') {
            ++i;
            continue;
        }
        if (c == '(' || c == ')') {
            token = std::string(1, c);
            ++i;
        } else {
            size_t j = i;
            while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
            token = platform::Upper(text.substr(i, j - i));
            if (token != "AND" && token != "OR" && token != "NOT")
                return Fail("operator not allowed: \"" + std::string(text) + "\"");
            i = j;
        }
        if (!out->empty()) *out += ' ';
        *out += token;
    }
    return true;
}

void SqlStatement::AddCondition(std::string_view op, std::string_view cond, std::string_view close,
                                std::vector<SqlValue> values) {
    // If either operator text is refused nothing is appended, so where_ and where_params_ stay in
    // step; parenthesis balance is only checked by CreateSQL.
    std::string o, c;
    if (!Operator(op, &o) || !Operator(close, &c)) return;
    for (std::string_view part : {std::string_view(o), cond, std::string_view(c)}) {
        if (part.empty()) continue;
        if (!where_.empty()) where_ += ' ';
        where_ += part;
    }
    // Values go on in call order, matching the order of their placeholders in where_.
    for (SqlValue& v : values) where_params_.push_back(std::move(v));
}

// The value as the column compares it: text padded to a text field's width, numbers as
// numbers (a text that is not a number is refused).
bool SqlStatement::BindFor(const SqlColumn& c, const SqlValue& v, SqlValue* out) {
    // A value that holds nothing cannot be bound and fails the condition.
    if (std::holds_alternative<std::monostate>(v)) return Fail("a condition needs a value");
    if (c.kind == SqlColumn::Kind::kText) {
        std::string text;
        if (const auto* s = std::get_if<std::string>(&v))
            text = *s;
        else if (const auto* n = std::get_if<int64_t>(&v))
            text = std::to_string(*n);
        else
            text = NumberText(std::get<double>(v));
        // Only record fields are padded, to match ctb_txt at the field's own width, e.g. "AB" for
        // a 5-byte field becomes "AB   "; a longer text is not cut.
        if (c.field && text.size() < static_cast<size_t>(c.layout.len))
            text = platform::PadRight(text, c.layout.len);
        *out = std::move(text);
        return true;
    }
    // A text for a numeric column is trimmed and must parse whole, e.g. " 12.5 " binds 12.5 while
    // "12x" is refused.
    if (const auto* s = std::get_if<std::string>(&v)) {
        const std::string t = platform::Trim(*s);
        char* end = nullptr;
        const double d = std::strtod(t.c_str(), &end);
        if (t.empty() || end != t.c_str() + t.size())
            return Fail("not a number for a numeric column: \"" + *s + "\"");
        *out = d;
        return true;
    }
    *out = v;
    return true;
}

void SqlStatement::AddConfCampoValore_2(std::string_view op, std::string_view table,
                                        std::string_view column, int32_t code,
                                        const SqlValue& value, std::string_view close) {
    SqlColumn c;
    SqlValue v;
    if (!Resolve(table, column, &c)) return;
    const char* cmp = ComparisonOf(code);
    if (cmp == nullptr) {
        Fail("unknown comparison code " + std::to_string(code));
        return;
    }
    // The value is converted before any text is built, so a refused value adds nothing.
    if (!BindFor(c, value, &v)) return;
    // Text fields compare as bytes: the value goes in as a BLOB like the field.
    const std::string rhs = c.field && c.kind == SqlColumn::Kind::kText ? "CAST(? AS BLOB)" : "?";
    AddCondition(op, c.expr + " " + cmp + " " + rhs, close, {std::move(v)});
}

void SqlStatement::AddConfCampoValore(std::string_view op, std::string_view table,
                                      std::string_view column, int32_t code,
                                      const SqlValue& value) {
    AddConfCampoValore_2(op, table, column, code, value, "");
}

void SqlStatement::AddConfLikeValore_2(std::string_view op, std::string_view table,
                                       std::string_view column, std::string_view pattern,
                                       std::string_view close) {
    SqlColumn c;
    if (!Resolve(table, column, &c)) return;
    // The pattern is bound as plain text in the first argument; ctb_like folds both sides to upper
    // case.
    AddCondition(op, "ctb_like(?, " + c.expr + ")", close, {std::string(pattern)});
}

void SqlStatement::AddConfLikeValore(std::string_view op, std::string_view table,
                                     std::string_view column, std::string_view pattern) {
    AddConfLikeValore_2(op, table, column, pattern, "");
}

void SqlStatement::AddConfCampoIsNull_2(std::string_view op, std::string_view table,
                                        std::string_view column, std::string_view close) {
    SqlColumn c;
    if (!Resolve(table, column, &c)) return;
    std::string cond = c.expr + " IS NULL";
    // For a field, "null" means only blanks and zero bytes; for Sys_ columns the real SQL NULL
    // test is kept, which for the empty literal of Sys_Storico or Sys_NumDic never matches.
    if (c.field) {
        cond = "ctb_empty(" + TableName(c.table) + ".rec, " + std::to_string(c.layout.offset) +
               ", " + std::to_string(c.layout.len) + ")";
    }
    AddCondition(op, cond, close, {});
}

void SqlStatement::AddConfCampoIsNull(std::string_view op, std::string_view table,
                                      std::string_view column) {
    AddConfCampoIsNull_2(op, table, column, "");
}

void SqlStatement::AddConfCampoCampo_2(std::string_view op, std::string_view table,
                                       std::string_view column, int32_t code,
                                       std::string_view table2, std::string_view column2,
                                       std::string_view close) {
    SqlColumn a, b;
    if (!Resolve(table, column, &a) || !Resolve(table2, column2, &b)) return;
    const char* cmp = ComparisonOf(code);
    if (cmp == nullptr) {
        Fail("unknown comparison code " + std::to_string(code));
        return;
    }
    // Text fields of different widths compare padded to the wider one.
    if (a.field && b.field && a.kind == SqlColumn::Kind::kText &&
        b.kind == SqlColumn::Kind::kText) {
        // e.g. a 4-byte field against a 6-byte field reads both with width 6, so "AB" padded
        // equals "AB" padded.
        const int w = std::max(a.layout.len, b.layout.len);
        a.expr = FieldExpr(TableName(a.table), a.layout, w);
        b.expr = FieldExpr(TableName(b.table), b.layout, w);
    }
    AddCondition(op, a.expr + " " + cmp + " " + b.expr, close, {});
}

void SqlStatement::AddConfCampoCampo(std::string_view op, std::string_view table,
                                     std::string_view column, int32_t code, std::string_view table2,
                                     std::string_view column2) {
    AddConfCampoCampo_2(op, table, column, code, table2, column2, "");
}

void SqlStatement::AddConfBetweenValori_2(std::string_view op, std::string_view table,
                                          std::string_view column, const SqlValue& low,
                                          const SqlValue& high, std::string_view close) {
    SqlColumn c;
    SqlValue lo, hi;
    // Both bounds are converted like the column; if either fails no condition is added.
    if (!Resolve(table, column, &c) || !BindFor(c, low, &lo) || !BindFor(c, high, &hi)) return;
    const std::string p = c.field && c.kind == SqlColumn::Kind::kText ? "CAST(? AS BLOB)" : "?";
    AddCondition(op, c.expr + " BETWEEN " + p + " AND " + p, close, {std::move(lo), std::move(hi)});
}

void SqlStatement::AddConfBetweenValori(std::string_view op, std::string_view table,
                                        std::string_view column, const SqlValue& low,
                                        const SqlValue& high) {
    AddConfBetweenValori_2(op, table, column, low, high, "");
}

void SqlStatement::AddConfCampoInValori_3(std::string_view op, std::string_view table,
                                          std::string_view column,
                                          const std::vector<SqlValue>& values,
                                          std::string_view close) {
    SqlColumn c;
    if (!Resolve(table, column, &c)) return;
    if (values.empty()) {  // an empty list matches nothing
        AddCondition(op, "1 = 0", close, {});
        return;
    }
    const std::string p = c.field && c.kind == SqlColumn::Kind::kText ? "CAST(? AS BLOB)" : "?";
    std::string cond = c.expr + " IN (";
    std::vector<SqlValue> bound;
    for (const SqlValue& v : values) {
        SqlValue b;
        // One refused value abandons the whole condition, with the error recorded.
        if (!BindFor(c, v, &b)) return;
        cond += (bound.empty() ? "" : ", ") + p;
        bound.push_back(std::move(b));
    }
    AddCondition(op, cond + ")", close, std::move(bound));
}

void SqlStatement::AddConfCampoInValori_4(std::string_view op, std::string_view table,
                                          std::string_view column,
                                          const std::vector<SqlValue>& values) {
    AddConfCampoInValori_3(op, table, column, values, "");
}

// ---- joins -------------------------------------------------------------------------------

int32_t SqlStatement::AddJoin(int32_t type, std::string_view joined_table) {
    if (!error_.empty()) return 0;
    // Types index kJoin in From: 0 inner, 1 left, 2 cross; the returned join number is 1-based and
    // 0 means failure.
    if (type < 0 || type > 2) return Fail("unknown join type " + std::to_string(type)), 0;
    // Known also covers the main table, so it cannot be joined to itself.
    if (Known(joined_table)) return Fail("table " + std::string(joined_table) + " joined twice"), 0;
    Join j;
    j.type = type;
    const int t = TableOfName(joined_table);
    if (t == 0 || !schema_->DescribeTable(t, &j.info, &error_))
        return Fail("unknown table \"" + std::string(joined_table) + "\""), 0;
    joins_.push_back(std::move(j));
    return static_cast<int32_t>(joins_.size());
}

void SqlStatement::AddJoinOtherCondition_2(int32_t statement, std::string_view preceding_table,
                                           std::string_view preceding_column,
                                           std::string_view joined_column) {
    if (!error_.empty()) return;
    // Cross joins take no ON condition; repeated calls on one join are combined with AND.
    if (statement < 1 || statement > static_cast<int32_t>(joins_.size()) ||
        joins_[statement - 1].type == 2) {
        Fail("no join statement " + std::to_string(statement));
        return;
    }
    Join& j = joins_[statement - 1];
    SqlColumn a, b;
    if (!Resolve(preceding_table, preceding_column, &a) ||
        !Resolve(TableName(j.info.table), joined_column, &b))
        return;
    j.on += (j.on.empty() ? "" : " AND ") + a.expr + " = " + b.expr;
}

int32_t SqlStatement::NewJoinStatement_7(int32_t join_type, std::string_view joined_table,
                                         std::string_view preceding_table,
                                         std::string_view preceding_column,
                                         std::string_view joined_column) {
    if (join_type == 2) return Fail("a cross join has no join columns"), 0;
    const int32_t n = AddJoin(join_type, joined_table);
    if (n != 0) AddJoinOtherCondition_2(n, preceding_table, preceding_column, joined_column);
    // The join stays added even when its ON condition fails, but 0 is returned and the error is
    // kept.
    return error_.empty() ? n : 0;
}

int32_t SqlStatement::NewJoinStatement_8(std::string_view joined_table,
                                         std::string_view preceding_table,
                                         std::string_view preceding_column,
                                         std::string_view joined_column) {
    return NewJoinStatement_7(0, joined_table, preceding_table, preceding_column, joined_column);
}

int32_t SqlStatement::NewJoinStatement_3(int32_t join_type, std::string_view joined_table) {
    if (join_type == 2) return Fail("use AddCrossJoin for a cross join"), 0;
    return AddJoin(join_type, joined_table);
}

int32_t SqlStatement::NewJoinStatement_4(std::string_view joined_table) {
    return AddJoin(0, joined_table);
}

int32_t SqlStatement::AddCrossJoin(std::string_view joined_table) {
    return AddJoin(2, joined_table);
}

// ---- ordering and grouping ---------------------------------------------------------------

void SqlStatement::AddOrderBy(std::string_view table, std::string_view column, int32_t order_type) {
    SqlColumn c;
    if (!Resolve(table, column, &c)) return;
    // Order type 1 gives DESC; every other value gives ASC.
    order_.push_back(c.expr + (order_type == 1 ? " DESC" : " ASC"));
}

void SqlStatement::AddOrderByValue(std::string_view table, std::string_view column,
                                   const std::vector<SqlValue>& values) {
    SqlColumn c;
    if (!Resolve(table, column, &c) || values.empty()) return;
    const std::string p = c.field && c.kind == SqlColumn::Kind::kText ? "CAST(? AS BLOB)" : "?";
    // Rows whose value is listed sort by list position, the rest after them; e.g. values {"B",
    // "A"} give B rows 0, A rows 1 and others 2.
    std::string e = "CASE " + c.expr;
    for (size_t i = 0; i < values.size(); ++i) {
        SqlValue b;
        if (!BindFor(c, values[i], &b)) return;
        e += " WHEN " + p + " THEN " + std::to_string(i);
        // These values follow the WHERE values in params_, matching ORDER BY's place after WHERE
        // in the text.
        order_params_.push_back(std::move(b));
    }
    order_.push_back(e + " ELSE " + std::to_string(values.size()) + " END");
}

void SqlStatement::AddOrderByCustom(std::string_view expression, int32_t order_type) {
    if (!error_.empty()) return;
    std::string sql;
    if (!TranslateExpression(*schema_, expression, false, &sql, &error_)) return;
    order_.push_back(sql + (order_type == 1 ? " DESC" : " ASC"));
}

void SqlStatement::AddGroupBy(std::string_view table, std::string_view column) {
    SqlColumn c;
    if (Resolve(table, column, &c)) group_.push_back(c.expr);
}

void SqlStatement::AddHaving(std::string_view text) {
    if (!error_.empty()) return;
    std::string sql;
    if (!TranslateExpression(*schema_, text, true, &sql, &error_)) return;
    // Each call is wrapped in parentheses and ANDed to the previous ones; the text is emitted only
    // when the statement groups.
    having_ += (having_.empty() ? "" : " AND ") + ("(" + sql + ")");
}

// ---- text --------------------------------------------------------------------------------

std::string SqlStatement::From() const {
    // Every table is aliased by TableName so the ctb_ expressions built from "alias.rec" find
    // their record column.
    std::string s = QuoteIdent(main_.sql_name) + " AS " + TableName(main_.table);
    for (const Join& j : joins_) {
        static const char* const kJoin[] = {" INNER JOIN ", " LEFT JOIN ", " CROSS JOIN "};
        s += kJoin[j.type] + QuoteIdent(j.info.sql_name) + " AS " + TableName(j.info.table);
        // A non-cross join with no join columns gets an always-true ON.
        if (j.type != 2) s += " ON " + (j.on.empty() ? std::string("1 = 1") : j.on);
    }
    return s;
}

std::string SqlStatement::CreateSQL() {
    // Text and params are rebuilt from scratch on every call, so it can be called repeatedly.
    text_.clear();
    params_.clear();
    if (!error_.empty()) return text_;
    int depth = 0;
    // A ')' before its '(' stops the scan with a negative depth, which also fails below.
    for (char c : where_) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (depth < 0) break;
    }
    if (depth != 0) {
        Fail("unbalanced parentheses in the conditions: " + where_);
        return text_;
    }
    const std::string alias = TableName(main_.table);
    std::string tail = where_.empty() ? "" : " WHERE " + where_;
    std::vector<SqlValue> tail_params = where_params_;
    if (Delete || Update) {
        // One statement shape for every case, joins included: the rows are chosen by position.
        text_ = (Delete ? "DELETE" : "SELECT pos, rec, ver") + std::string(" FROM ") +
                QuoteIdent(main_.sql_name) + " WHERE pos IN (SELECT " + alias + ".pos FROM " +
                From() + tail + ")";
        // Only the WHERE values are bound here; ordering, grouping, columns and the top limit play
        // no part in delete or update.
        params_ = std::move(tail_params);
        return text_;
    }
    // Without a column list only the main table's columns are selected, not those of joined
    // tables.
    std::string list = alias + ".*";
    if (columns_ != nullptr && !columns_->Items().empty()) {
        list.clear();
        for (const std::string& item : columns_->Items()) list += (list.empty() ? "" : ", ") + item;
    }
    if (!group_.empty()) {
        tail += " GROUP BY ";
        for (size_t i = 0; i < group_.size(); ++i) tail += (i ? ", " : "") + group_[i];
        // HAVING is emitted only together with GROUP BY.
        if (!having_.empty()) tail += " HAVING " + having_;
    }
    std::string select =
        "SELECT " + std::string(distinct_ ? "DISTINCT " : "") + list + " FROM " + From() + tail;
    params_ = std::move(tail_params);
    if (Count) {
        // DISTINCT, a top limit or grouping change the row count, so the full select is counted as
        // a subquery; otherwise rows are counted directly and ordering is skipped.
        if (distinct_ || top_ > 0 || !group_.empty()) {
            text_ = "SELECT COUNT(*) FROM (" + select +
                    (top_ > 0 ? " LIMIT " + std::to_string(top_) : "") + ")";
        } else {
            text_ = "SELECT COUNT(*) FROM " + From() + (where_.empty() ? "" : " WHERE " + where_);
        }
        return text_;
    }
    if (!order_.empty()) {
        select += " ORDER BY ";
        for (size_t i = 0; i < order_.size(); ++i) select += (i ? ", " : "") + order_[i];
        // ORDER BY comes after WHERE, so its values follow the WHERE values in params_.
        for (const SqlValue& v : order_params_) params_.push_back(v);
    }
    // A top of zero or less means no limit.
    if (top_ > 0) select += " LIMIT " + std::to_string(top_);
    text_ = std::move(select);
    return text_;
}

// ---- field images ------------------------------------------------------------------------

// The bytes a value takes in a field of the given place and type.
std::string SqlFieldImage(const SqlFieldSpec& f, const SqlValue& v) {
    // The number comes from the integer, the double or the text parsed with strtod (a text that is
    // not a number gives 0); the text is the string itself or the number printed with %.15g, and
    // an empty value leaves it empty.
    double number = 0;
    std::string text;
    if (const auto* n = std::get_if<int64_t>(&v))
        number = static_cast<double>(*n);
    else if (const auto* d = std::get_if<double>(&v))
        number = *d;
    else if (const auto* s = std::get_if<std::string>(&v))
        number = std::strtod(s->c_str(), nullptr);
    if (const auto* s = std::get_if<std::string>(&v)) {
        text = *s;
    } else if (!std::holds_alternative<std::monostate>(v)) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.15g", number);
        text = buf;
    }
    switch (f.type) {
        case 6:
            // The number is rounded in the current rounding mode before narrowing; with the
            // default mode 2.5 becomes 2.
            return platform::MKI(static_cast<int16_t>(std::nearbyint(number)));
        case 9:
            return platform::MKL(static_cast<int32_t>(std::nearbyint(number)));
        case 7:
            return platform::MKS(static_cast<float>(number));
        case 8:
        case 28:
            return platform::MKD(number);
        default:
            // Text is padded with blanks or cut to the field length, e.g. "ABCDEF" in a 4-byte
            // field gives "ABCD".
            text.resize(static_cast<size_t>(f.len), ' ');
            return text;
    }
}

// A field's value read back from record bytes (the inverse of SqlFieldImage).
SqlValue SqlFieldRead(const SqlFieldSpec& f, std::string_view rec) {
    // substr throws std::out_of_range for an offset past the record's end; a record that ends
    // inside the field gives fewer bytes.
    const std::string bytes(rec.substr(f.offset, f.len));
    // Blank or zero-byte fields read as 0, as ctb_int and ctb_real read them in SQL.
    const bool empty = platform::CSNull(bytes);
    switch (f.type) {
        case 6:
            return static_cast<int64_t>(empty ? 0 : platform::CVI(bytes));
        case 9:
            return static_cast<int64_t>(empty ? 0 : platform::CVL(bytes));
        case 7:
            // Unlike ctb_real, the single is widened as it is, without rounding to 7 digits.
            return empty ? 0.0 : static_cast<double>(platform::CVS(bytes));
        case 8:
        case 28:
            return empty ? 0.0 : platform::CVD(bytes);
        default: {
            // Zero bytes become blanks as in ctb_txt, but the text is not padded to any width.
            std::string s = bytes;
            for (char& c : s)
                if (c == '\0') c = ' ';
            return s;
        }
    }
}

}  // namespace ctb::recordmgr
