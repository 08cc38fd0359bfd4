// The SQL statement object of the record manager: builds SELECT / COUNT / DELETE / UPDATE
// statements over the record files' tables, reaching fields through the record bytes.
//
// Names. A table is named "Tnnn" (its table number in three digits, as GetTabCompleteName
// gives it) and becomes the alias of its file's SQL table, so two tables of one file can be
// joined. A column is one of:
//   - a field reference "Tnnn.fff" (table, field number; the table must be the one named);
//   - an alternative field code loaded from TABTRAK.XML for that table;
//   - a partition column: "Sys_NumArc" (archive files), "Sys_UserNumber" (temporary files);
//   - "Sys_Storico" or "Sys_NumDic": this record manager keeps no history and no declaration
//     numbers, so both read as the empty text on every table.
// Anything else is refused (LastError), so no name from outside input ever reaches the text.
//
// Field expressions (functions registered on the connection, see sql_functions.h): text
// kinds compare as the field's bytes with zero bytes read as blanks, against the value
// padded with blanks to the field width; 2- and 4-byte integers and 4- and 8-byte IEEE
// numbers are decoded little-endian (a field of blanks or zero bytes reads 0); dates compare
// as stored ("yyyymmdd").
//
// Comparison codes: 0 =, 1 <>, 2 <, 3 <=, 4 >, 5 >=. Join types: 0 INNER, 1 LEFT. Order
// types: 0 ascending, 1 descending. LIKE patterns use % and _ and ignore case (Windows-1252
// table), as the case-insensitive keys do. "IsNull" of a field means the field holds only
// blanks or zero bytes.
//
// Safety. Every value is kept in Params() and bound by the executing bridge; operator and
// closing texts may hold only "(", ")", AND, OR, NOT; custom expressions (order, HAVING,
// custom columns) are a small grammar of column references, numbers, arithmetic, comparisons
// and the aggregates COUNT, SUM, MIN, MAX, AVG. The first error sticks: later calls do
// nothing and CreateSQL gives the empty text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ctb::recordmgr {

using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

// A field's place in the record: 0-based offset, length, and the base type of the vector
// tables (6 int16, 9 int32, 7 single, 8 and 28 double, anything else text).
struct SqlFieldSpec {
    int offset = 0;
    int len = 0;
    int type = 0;
};

// The definitions the statements need, given by the file engine (tables and fields).
class SqlDefinitionSource {
  public:
    virtual ~SqlDefinitionSource() = default;
    // The file that holds a table; 0 when the table is unknown.
    virtual int FileOfTable(int table) const = 0;
    virtual bool FindField(int table, int field, SqlFieldSpec* layout) const = 0;
};

// What a statement learns of a table from its record manager.
struct SqlTableInfo {
    int table = 0;
    std::string sql_name;  // the file's SQL table
    bool has_num_arc = false;
    bool has_user_number = false;
};

// Implemented by the bridge; must outlive the statements it hands out.
class SqlSchema {
  public:
    virtual ~SqlSchema() = default;
    virtual bool DescribeTable(int table, SqlTableInfo* info, std::string* error) const = 0;
    virtual bool FindField(int table, int field, SqlFieldSpec* layout) const = 0;
    // The field an alternative code names in a table; 0 when none.
    virtual int FieldOfCode(int table, std::string_view code) const = 0;
};

// A column resolved into its SQL expression.
struct SqlColumn {
    enum class Kind { kText, kInteger, kReal };
    int table = 0;
    std::string expr;
    Kind kind = Kind::kText;
    bool field = false;   // a field of the record (else a partition or constant column)
    SqlFieldSpec layout;  // for fields
};

// "Tnnn" -> nnn; 0 when the text is not such a name.
int TableOfName(std::string_view name);
std::string TableName(int table);

// The rows of a query: column names and values (BLOBs as bytes in std::string).
struct SqlRows {
    std::vector<std::string> columns;
    std::vector<std::vector<SqlValue>> rows;
};

// The column list of a statement (and the assignments of an UPDATE).
class SqlSelectColumns {
  public:
    explicit SqlSelectColumns(const SqlSchema* schema) : schema_(schema) {}
    void AddColumn(std::string_view table, std::string_view column);
    void AddColumn_3(std::string_view table, std::string_view column, std::string_view alias);
    void AddCustomColumn_2(std::string_view expression, std::string_view alias);
    void AddUpdateColumn(std::string_view table, std::string_view column, const SqlValue& value);
    void AddUpdateColumnFromColumn(std::string_view target_table, std::string_view target_column,
                                   std::string_view source_table, std::string_view source_column);
    const std::string& LastError() const { return error_; }

    struct Assignment {
        SqlColumn target;
        bool from_column = false;
        SqlColumn source;
        SqlValue value;
    };
    const std::vector<std::string>& Items() const { return items_; }
    const std::vector<Assignment>& Assignments() const { return assignments_; }

  private:
    bool Resolve(std::string_view table, std::string_view column, SqlColumn* out);
    const SqlSchema* schema_;
    std::vector<std::string> items_;  // select-list texts
    std::vector<Assignment> assignments_;
    std::string error_;
};

class SqlStatement {
  public:
    // `columns` (may be null: every column) must outlive the statement.
    SqlStatement(const SqlSchema* schema, int table, bool distinct, int32_t top,
                 const SqlSelectColumns* columns);

    void AddConfCampoValore(std::string_view op, std::string_view table, std::string_view column,
                            int32_t code, const SqlValue& value);
    void AddConfCampoValore_2(std::string_view op, std::string_view table, std::string_view column,
                              int32_t code, const SqlValue& value, std::string_view close);
    void AddConfLikeValore(std::string_view op, std::string_view table, std::string_view column,
                           std::string_view pattern);
    void AddConfLikeValore_2(std::string_view op, std::string_view table, std::string_view column,
                             std::string_view pattern, std::string_view close);
    void AddConfCampoIsNull(std::string_view op, std::string_view table, std::string_view column);
    void AddConfCampoIsNull_2(std::string_view op, std::string_view table, std::string_view column,
                              std::string_view close);
    void AddConfCampoCampo(std::string_view op, std::string_view table, std::string_view column,
                           int32_t code, std::string_view table2, std::string_view column2);
    void AddConfCampoCampo_2(std::string_view op, std::string_view table, std::string_view column,
                             int32_t code, std::string_view table2, std::string_view column2,
                             std::string_view close);
    void AddConfBetweenValori(std::string_view op, std::string_view table, std::string_view column,
                              const SqlValue& low, const SqlValue& high);
    void AddConfBetweenValori_2(std::string_view op, std::string_view table,
                                std::string_view column, const SqlValue& low, const SqlValue& high,
                                std::string_view close);
    void AddConfCampoInValori_4(std::string_view op, std::string_view table,
                                std::string_view column, const std::vector<SqlValue>& values);
    void AddConfCampoInValori_3(std::string_view op, std::string_view table,
                                std::string_view column, const std::vector<SqlValue>& values,
                                std::string_view close);

    // Joins return their statement number (1, 2, ...), 0 on error. The preceding table is
    // named with its column (it can be any table joined before, or the main table).
    int32_t NewJoinStatement_8(std::string_view joined_table, std::string_view preceding_table,
                               std::string_view preceding_column, std::string_view joined_column);
    int32_t NewJoinStatement_7(int32_t join_type, std::string_view joined_table,
                               std::string_view preceding_table, std::string_view preceding_column,
                               std::string_view joined_column);
    int32_t NewJoinStatement_3(int32_t join_type, std::string_view joined_table);
    int32_t NewJoinStatement_4(std::string_view joined_table);
    int32_t AddCrossJoin(std::string_view joined_table);
    void AddJoinOtherCondition_2(int32_t statement, std::string_view preceding_table,
                                 std::string_view preceding_column, std::string_view joined_column);

    void AddOrderBy(std::string_view table, std::string_view column, int32_t order_type);
    void AddOrderByValue(std::string_view table, std::string_view column,
                         const std::vector<SqlValue>& values);
    void AddOrderByCustom(std::string_view expression, int32_t order_type);
    void AddGroupBy(std::string_view table, std::string_view column);
    void AddHaving(std::string_view text);

    bool Count = false;
    bool Delete = false;
    bool Update = false;

    // The statement text ("?" for every value); empty after an error.
    std::string CreateSQL();
    const std::vector<SqlValue>& Params() const { return params_; }
    // The text of the last CreateSQL: the only text the bridge executes for this object.
    const std::string& Text() const { return text_; }
    const std::string& LastError() const { return error_; }
    int MainTable() const { return main_.table; }
    const SqlTableInfo& MainInfo() const { return main_; }
    const SqlSelectColumns* Columns() const { return columns_; }

  private:
    struct Join {
        int32_t type = 0;  // 0 inner, 1 left, 2 cross
        SqlTableInfo info;
        std::string on;
    };
    bool Fail(std::string text);
    bool Known(std::string_view table) const;
    bool Resolve(std::string_view table, std::string_view column, SqlColumn* out);
    bool Operator(std::string_view text, std::string* out);
    bool AddTable(std::string_view name, SqlTableInfo* info);
    void AddCondition(std::string_view op, std::string_view cond, std::string_view close,
                      std::vector<SqlValue> values);
    bool BindFor(const SqlColumn& c, const SqlValue& v, SqlValue* out);
    int32_t AddJoin(int32_t type, std::string_view joined_table);
    std::string From() const;

    const SqlSchema* schema_;
    SqlTableInfo main_;
    bool distinct_;
    int32_t top_;
    const SqlSelectColumns* columns_;
    std::vector<Join> joins_;
    std::string where_;
    std::vector<SqlValue> where_params_;
    std::vector<std::string> order_;
    std::vector<SqlValue> order_params_;
    std::vector<std::string> group_;
    std::string having_;
    std::string text_;
    std::vector<SqlValue> params_;
    std::string error_;
};

// Checks a custom expression against the small grammar above and rewrites its column
// references into SQL; false with *error otherwise.
bool TranslateExpression(const SqlSchema& schema, std::string_view text, bool allow_logic,
                         std::string* sql, std::string* error);

// The bytes a value takes in a field of the given place and type (Update statements).
std::string SqlFieldImage(const SqlFieldSpec& f, const SqlValue& v);
// A field's value read back from record bytes (the inverse of SqlFieldImage).
SqlValue SqlFieldRead(const SqlFieldSpec& f, std::string_view rec);

// Resolves a table name and column as described above.
bool ResolveColumn(const SqlSchema& schema, std::string_view table, std::string_view column,
                   SqlColumn* out, std::string* error);

}  // namespace ctb::recordmgr
