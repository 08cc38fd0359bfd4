// The query builder the file engine hands to the record manager: clsSQLHelper turns table
// and field numbers of the definitions into the statement object's names, normalises the
// operator of the first condition and adds on its own the conditions that confine a
// statement to the archive (and history key) its file was opened on. clsSelectColumns is the
// optional column list. Every value reaches SQL bound (see recordmgr/sql_statement.h).
//
// Fields are given by number (the column "Tnnn.fff" of the table) or by name (an alternative
// field code, or one of Sys_NumArc, Sys_UserNumber, Sys_Storico, Sys_NumDic). Table 0 means
// the main table. Comparison codes: 0 =, 1 <>, 2 <, 3 <=, 4 >, 5 >=.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recordmgr/dbbridge.h"
#include "sql/odbc.h"

namespace ctb {

using recordmgr::SqlValue;

// A field by number or by name.
struct SqlField {
    SqlField(int n) : number(static_cast<int16_t>(n)) {}  // NOLINT: numbers read naturally
    SqlField(const char* n) : name(n) {}                  // NOLINT
    SqlField(std::string n) : name(std::move(n)) {}       // NOLINT
    int16_t number = 0;
    std::string name;
};

// The definitions the statement object reads: tables of the catalogue, fields of the vector
// tables. Installed on a bridge by clsSQLHelper::InitProperties when it has none.
const recordmgr::SqlDefinitionSource& CatalogueSqlDefinitions();

class clsSelectColumns {
  public:
    void InitProperties(recordmgr::DbBridge* bridge);
    void AddColumn(int16_t table, const SqlField& field, bool alias = false);
    void AddCustomColumn(std::string_view expression, std::string_view alias);
    void AddUpdateColumn(int16_t table, const SqlField& field, const SqlValue& value);
    void AddUpdateColumnFromColumn(int16_t target_table, const SqlField& target_field,
                                   int16_t source_table, const SqlField& source_field);
    recordmgr::SqlSelectColumns* SelectColumns() { return columns_.get(); }

  private:
    std::unique_ptr<recordmgr::SqlSelectColumns> columns_;
};

class clsSQLHelper {
  public:
    // `columns` (may be null) must outlive the builder.
    void InitProperties(recordmgr::DbBridge* bridge, int16_t table, bool distinct, int32_t top,
                        clsSelectColumns* columns);

    int16_t ILIN() const { return ilin_; }
    recordmgr::SqlStatement* SQLHelperObject() { return statement_.get(); }
    recordmgr::DbBridge* Bridge() { return bridge_; }
    bool AutomaticSys_NumArc() const { return auto_num_arc_; }
    void AutomaticSys_NumArc(bool v) { auto_num_arc_ = v; }
    bool AutomaticSys_StoricoF24() const { return auto_storico_; }
    void AutomaticSys_StoricoF24(bool v) { auto_storico_ = v; }
    void Count(bool v) { statement_->Count = v; }
    void Delete(bool v) { statement_->Delete = v; }
    void Update(bool v) { statement_->Update = v; }

    void AddConfCampoValore(std::string_view op, int16_t table, const SqlField& field, int32_t code,
                            const SqlValue& value, std::string_view close = "");
    void AddConfLikeValore(std::string_view op, int16_t table, const SqlField& field,
                           std::string_view pattern, std::string_view close = "");
    void AddConfCampoIsNull(std::string_view op, int16_t table, const SqlField& field,
                            std::string_view close = "");
    void AddConfCampoCampo(std::string_view op, int16_t table, const SqlField& field, int32_t code,
                           int16_t table2, const SqlField& field2, std::string_view close = "");
    void AddConfBetweenValori(std::string_view op, int16_t table, const SqlField& field,
                              const SqlValue& low, const SqlValue& high,
                              std::string_view close = "");
    void AddConfCampoInValori(std::string_view op, int16_t table, const SqlField& field,
                              const std::vector<SqlValue>& values, std::string_view close = "");

    // Joins: the statement number, 0 on error. Preceding table 0 is the main table.
    int32_t NewJoinStatement(int16_t joined_table, const SqlField& joined_field,
                             int16_t preceding_table, const SqlField& preceding_field);
    int32_t NewJoinStatement_7(int32_t join_type, int16_t joined_table,
                               const SqlField& joined_field, int16_t preceding_table,
                               const SqlField& preceding_field);
    int32_t NewJoinStatement_3(int32_t join_type, int16_t joined_table);
    int32_t NewJoinStatement_4(int16_t joined_table);
    int32_t AddCrossJoin(int16_t joined_table);
    void AddJoinOtherCondition(int32_t statement, int16_t joined_table,
                               const SqlField& joined_field, int16_t preceding_table,
                               const SqlField& preceding_field);

    void AddOrderBy(int16_t table, const SqlField& field, int32_t order_type = 0);
    void AddOrderByValue(int16_t table, const SqlField& field, const std::vector<SqlValue>& values);
    void AddOrderByCustom(std::string_view expression, int32_t order_type = 0);
    void AddGroupBy(int16_t table, const SqlField& field);
    void AddHaving(std::string_view text);

    // The statement with the automatic conditions; empty (after the report) when the main
    // table's file has no position block, or when the statement object refused a call.
    std::string CreateSQL();
    // The statement with an explicit archive group instead of the automatic conditions.
    std::string CreateSQLCond(const std::optional<std::string>& num_arc,
                              const std::optional<std::string>& num_dic,
                              const std::optional<std::string>& storico);

  private:
    int16_t Table(int16_t t) const { return t == 0 ? ilin_ : t; }
    std::string TableText(int16_t t);
    static std::string Column(int16_t table, const SqlField& field);
    bool ArchiveApplies() const;
    bool HistoryApplies() const;
    std::string Normalise(std::string_view op, const std::string& column);

    recordmgr::DbBridge* bridge_ = nullptr;
    int16_t ilin_ = 0;
    std::unique_ptr<recordmgr::SqlStatement> statement_;
    std::vector<std::pair<int16_t, std::string>> table_names_;  // table -> complete name
    bool first_condition_ = true;
    bool group_open_ = false;       // the first condition opened a group for the automatic ones
    bool user_num_arc_ = false;     // the caller's first condition names Sys_NumArc
    bool automatic_added_ = false;  // CreateSQL added the automatic conditions
    bool auto_num_arc_ = true;
    bool auto_storico_ = true;
};

// The file engine's SQL wrappers.
std::unique_ptr<clsSQLHelper> NewSqlHelper(recordmgr::DbBridge* bridge, int16_t table,
                                           bool distinct, int32_t top, clsSelectColumns* columns);
// The count, or -1. A non-blank `text` must be the builder's own statement text.
int64_t SqlGetCount(clsSQLHelper& builder, bool report, std::string_view text = "");
bool SqlDelete(clsSQLHelper& builder, bool report);
// The rows of the builder's statement; nothing on error.
std::optional<recordmgr::SqlRows> SqlGetRecordset(clsSQLHelper& builder, bool report);
// Message 90016 with the table, the method and the error text (not while g_NoBtrError).
void ReportSqlError(int16_t table, std::string_view method, std::string_view error);

// True when the count of a table's records failed, or with `at_least_one` when there are
// none. Archive "TAB" keeps the automatic archive condition; any other name counts that
// archive. Temporary files count the current user's records.
bool CountRecordsSql(recordmgr::DbBridge* bridge, int16_t table, std::string_view archive,
                     bool at_least_one);

// The named field of the first row of a direct query (program key 37) as text; empty when
// there is no row. Values go in `params`, bound to the "?" of `sql`.
std::string QueryScalar(std::string_view sql, std::string_view field,
                        const std::vector<SqlParam>& params = {});

// Start-up step 12: the test count on table 1 without the archive condition. False after
// message 375 when it fails.
bool StartupTestQuery(recordmgr::DbBridge* bridge);

}  // namespace ctb
