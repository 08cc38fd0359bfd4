/*
 * Adapts the file engine's numbered tables and fields to the record manager's SQL statement
 * objects. CatalogueDefinitions answers the statement object's questions about files and field
 * layouts from the storage catalogue, and it is installed on a bridge only when the bridge has
 * none. clsSelectColumns and clsSQLHelper turn table and field numbers into complete table names
 * and column texts before they forward each call. clsSQLHelper also tracks the first condition: it
 * strips that condition's leading operator and may open a group, which CreateSQL later closes with
 * the automatic archive and history conditions. InitProperties must run before any other call on a
 * builder, and the free wrappers run a finished builder through its bridge and report failures.
 */
#include "sql/query_builder.h"

#include <cstdio>

#include "env/messages.h"
#include "env/user_access.h"
#include "platform/text.h"
#include "sql/access.h"
#include "storage/catalogue.h"
#include "storage/engine_seam.h"
#include "storage/state.h"
#include "storage/vectors.h"

namespace ctb {
namespace {

// Holds no state: every answer is read afresh from StorageGlobals, so the one shared instance
// serves every bridge.
class CatalogueDefinitions : public recordmgr::SqlDefinitionSource {
  public:
    int FileOfTable(int table) const override {
        const auto& tree = StorageGlobals().tree;
        // Table 0 and numbers past the tree give file 0; FileOf and the opening loop in CreateSQL
        // treat that as no file by testing file > 0.
        if (table < 1 || table >= static_cast<int>(tree.size())) return 0;
        return tree[table].FILE;
    }
    bool FindField(int table, int field, recordmgr::SqlFieldSpec* layout) const override {
        // Fields are numbered from 1, so a number outside 1..FieldCount(table) is refused before
        // the descriptor is looked up.
        if (field < 1 || field > FieldCount(table)) return false;
        const FieldDescriptor d = FieldDescriptorOf(table, field);
        *layout = {d.offset, d.len, BaseType(d.type)};
        // The layout is written even for a zero-length descriptor, but the false result tells the
        // caller not to use it.
        return d.len > 0;
    }
};

// The catalogue's description of the file holding a table; nullptr when none.
const DesFile* FileOf(int16_t table) {
    // Goes through the same definitions the statement object uses, so both agree on the file; file
    // 0 and out-of-range numbers give nullptr instead of an index past the end of files.
    const int file = CatalogueSqlDefinitions().FileOfTable(table);
    const auto& files = StorageGlobals().files;
    return file > 0 && file < static_cast<int>(files.size()) ? &files[file] : nullptr;
}

}  // namespace

const recordmgr::SqlDefinitionSource& CatalogueSqlDefinitions() {
    // Constructed once, on the first call, and it lives until the program ends, so the address
    // handed to SetSqlDefinitions stays valid for as long as a bridge holds it.
    static const CatalogueDefinitions kDefinitions;
    return kDefinitions;
}

// ---- clsSelectColumns --------------------------------------------------------------------

void clsSelectColumns::InitProperties(recordmgr::DbBridge* bridge) {
    // A definition source that was set elsewhere is left in place.
    if (bridge->SqlDefinitions() == nullptr) bridge->SetSqlDefinitions(&CatalogueSqlDefinitions());
    // The column list comes from the bridge; clsSQLHelper::InitProperties passes on its raw
    // pointer, so this object must outlive any builder that was given it.
    columns_ = bridge->SQLHelperSelectColumns_GetObject();
}

namespace {

// A named field is used by its trimmed name, and a numbered one gets a generated column name. For
// example, table 12 with field 7 gives "T012.007", and table 1234 with field 5 gives "T234.005",
// because each part keeps only its last three digits.
std::string FieldColumn(int16_t table, const SqlField& field) {
    if (!field.name.empty()) return platform::Trim(field.name);
    char buf[16];
    std::snprintf(buf, sizeof buf, "T%03d.%03d", table % 1000, field.number % 1000);
    return buf;
}

}  // namespace

// With alias set, the column is exposed as the table name, "_" and the column; table 12 with field
// 7 is aliased as its table name followed by "_T012.007".
void clsSelectColumns::AddColumn(int16_t table, const SqlField& field, bool alias) {
    const std::string name = recordmgr::TableName(table);
    const std::string column = FieldColumn(table, field);
    if (alias)
        columns_->AddColumn_3(name, column, name + "_" + column);
    else
        columns_->AddColumn(name, column);
}

void clsSelectColumns::AddCustomColumn(std::string_view expression, std::string_view alias) {
    columns_->AddCustomColumn_2(expression, alias);
}

void clsSelectColumns::AddUpdateColumn(int16_t table, const SqlField& field,
                                       const SqlValue& value) {
    columns_->AddUpdateColumn(recordmgr::TableName(table), FieldColumn(table, field), value);
}

// Both table numbers are used as given: 0 is not mapped to a main table here.
void clsSelectColumns::AddUpdateColumnFromColumn(int16_t target_table, const SqlField& target_field,
                                                 int16_t source_table,
                                                 const SqlField& source_field) {
    columns_->AddUpdateColumnFromColumn(
        recordmgr::TableName(target_table), FieldColumn(target_table, target_field),
        recordmgr::TableName(source_table), FieldColumn(source_table, source_field));
}

// ---- clsSQLHelper ------------------------------------------------------------------------

void clsSQLHelper::InitProperties(recordmgr::DbBridge* bridge, int16_t table, bool distinct,
                                  int32_t top, clsSelectColumns* columns) {
    // The bridge is borrowed. TableText, CreateSQL and the wrappers all use it, so it must outlive
    // the builder.
    bridge_ = bridge;
    if (bridge_->SqlDefinitions() == nullptr)
        bridge_->SetSqlDefinitions(&CatalogueSqlDefinitions());
    // ilin_ is the main table: Table() maps table 0 to it, and ArchiveApplies and HistoryApplies
    // look at its file.
    ilin_ = table;
    // Clearing the list and then registering the main table discards the names from an earlier use
    // and makes the main table the first file CreateSQL opens.
    table_names_.clear();
    TableText(table);
    // A fresh statement replaces any earlier one, and the column list, if any, is passed on as a
    // pointer that is not owned.
    statement_ = bridge_->SQLHelper_GetObject(
        table, distinct, top, columns != nullptr ? columns->SelectColumns() : nullptr);
    // Condition state starts over: the next condition is again the first, and both automatic
    // conditions are switched back on.
    first_condition_ = true;
    group_open_ = false;
    automatic_added_ = false;
    auto_num_arc_ = true;
    auto_storico_ = true;
}

// The registered complete name of a table (registering it on first use).
std::string clsSQLHelper::TableText(int16_t t) {
    // A linear search over a list kept in order of first use, which is also the order in which
    // CreateSQL opens files.
    t = Table(t);
    for (const auto& [table, name] : table_names_)
        if (table == t) return name;
    // The bridge is asked once per table; later calls reuse the stored name.
    std::string name = bridge_->GetTabCompleteName(t);
    table_names_.emplace_back(t, name);
    return name;
}

std::string clsSQLHelper::Column(int16_t table, const SqlField& field) {
    return FieldColumn(table, field);
}

bool clsSQLHelper::ArchiveApplies() const {
    const DesFile* f = FileOf(ilin_);
    // Reads the catalogue on each call; the file must have trimmed PATH "ARC" and DB 1, and the
    // automatic switch must be on.
    return auto_num_arc_ && f != nullptr && platform::Trim(f->PATH) == "ARC" && f->DB == 1;
}

bool clsSQLHelper::HistoryApplies() const {
    const DesFile* f = FileOf(ilin_);
    // Works like ArchiveApplies, but it tests the file's trimmed PREFIX_TAB against "F24" and uses
    // the history switch.
    return auto_storico_ && f != nullptr && platform::Trim(f->PREFIX_TAB) == "F24";
}

// The first condition's operator: a leading AND / OR is dropped ("(" and NOT stay), and a
// group opens that CreateSQL closes before the automatic conditions.
std::string clsSQLHelper::Normalise(std::string_view op, const std::string& column) {
    // Only the first condition is rewritten; later operators pass through untouched, spacing
    // included.
    if (!first_condition_) return std::string(op);
    first_condition_ = false;
    // Records that the caller restricted the archive, which makes CreateSQL leave out its own
    // Sys_NumArc condition.
    if (column == "Sys_NumArc") user_num_arc_ = true;
    std::string o = platform::Upper(platform::Trim(op));
    // The operator is trimmed and uppercased first. Examples: " and " and "OR" become "", "("
    // keeps its text, and "NOT" stays.
    if (!o.empty() && o[0] != '(' && o != "NOT") o.clear();
    // No group opens when the only automatic condition that applies is on the column being
    // compared. For example, an archive file whose first condition is on Sys_NumArc, with history
    // off, gets no "(".
    if ((ArchiveApplies() && column != "Sys_NumArc") ||
        (HistoryApplies() && column != "Sys_Storico")) {
        // The "(" is appended to whatever operator was kept, so "NOT" becomes "NOT(" and ""
        // becomes "(".
        o += "(";
        group_open_ = true;
    }
    return o;
}

void clsSQLHelper::AddConfCampoValore(std::string_view op, int16_t table, const SqlField& field,
                                      int32_t code, const SqlValue& value, std::string_view close) {
    // Every AddConf method follows the same steps: map table 0 to the main table, build the
    // column, normalise the operator against that column, and register the table name while
    // passing it on.
    const int16_t t = Table(table);
    const std::string col = Column(t, field);
    // Normalise must see the column before the condition is added, so that a first condition on
    // Sys_NumArc is recorded.
    const std::string o = Normalise(op, col);
    statement_->AddConfCampoValore_2(o, TableText(t), col, code, value, close);
}

void clsSQLHelper::AddConfLikeValore(std::string_view op, int16_t table, const SqlField& field,
                                     std::string_view pattern, std::string_view close) {
    const int16_t t = Table(table);
    const std::string col = Column(t, field);
    const std::string o = Normalise(op, col);
    statement_->AddConfLikeValore_2(o, TableText(t), col, pattern, close);
}

void clsSQLHelper::AddConfCampoIsNull(std::string_view op, int16_t table, const SqlField& field,
                                      std::string_view close) {
    const int16_t t = Table(table);
    const std::string col = Column(t, field);
    const std::string o = Normalise(op, col);
    statement_->AddConfCampoIsNull_2(o, TableText(t), col, close);
}

void clsSQLHelper::AddConfCampoCampo(std::string_view op, int16_t table, const SqlField& field,
                                     int32_t code, int16_t table2, const SqlField& field2,
                                     std::string_view close) {
    const int16_t t = Table(table);
    const int16_t t2 = Table(table2);
    const std::string col = Column(t, field);
    // Only the left-hand column decides the group. The right-hand table is still registered
    // through TableText, so CreateSQL opens its file too.
    const std::string o = Normalise(op, col);
    statement_->AddConfCampoCampo_2(o, TableText(t), col, code, TableText(t2), Column(t2, field2),
                                    close);
}

void clsSQLHelper::AddConfBetweenValori(std::string_view op, int16_t table, const SqlField& field,
                                        const SqlValue& low, const SqlValue& high,
                                        std::string_view close) {
    const int16_t t = Table(table);
    const std::string col = Column(t, field);
    const std::string o = Normalise(op, col);
    statement_->AddConfBetweenValori_2(o, TableText(t), col, low, high, close);
}

void clsSQLHelper::AddConfCampoInValori(std::string_view op, int16_t table, const SqlField& field,
                                        const std::vector<SqlValue>& values,
                                        std::string_view close) {
    const int16_t t = Table(table);
    const std::string col = Column(t, field);
    const std::string o = Normalise(op, col);
    statement_->AddConfCampoInValori_3(o, TableText(t), col, values, close);
}

int32_t clsSQLHelper::NewJoinStatement(int16_t joined_table, const SqlField& joined_field,
                                       int16_t preceding_table, const SqlField& preceding_field) {
    // Shorthand for NewJoinStatement_7 with join type 0.
    return NewJoinStatement_7(0, joined_table, joined_field, preceding_table, preceding_field);
}

int32_t clsSQLHelper::NewJoinStatement_7(int32_t join_type, int16_t joined_table,
                                         const SqlField& joined_field, int16_t preceding_table,
                                         const SqlField& preceding_field) {
    // Each name is resolved through TableText, which also registers the table so that CreateSQL
    // opens its file.
    const int16_t p = Table(preceding_table);
    const std::string joined = TableText(joined_table);
    return statement_->NewJoinStatement_7(join_type, joined, TableText(p),
                                          Column(p, preceding_field),
                                          Column(joined_table, joined_field));
}

int32_t clsSQLHelper::NewJoinStatement_3(int32_t join_type, int16_t joined_table) {
    return statement_->NewJoinStatement_3(join_type, TableText(joined_table));
}

int32_t clsSQLHelper::NewJoinStatement_4(int16_t joined_table) {
    return statement_->NewJoinStatement_4(TableText(joined_table));
}

int32_t clsSQLHelper::AddCrossJoin(int16_t joined_table) {
    return statement_->AddCrossJoin(TableText(joined_table));
}

void clsSQLHelper::AddJoinOtherCondition(int32_t statement, int16_t joined_table,
                                         const SqlField& joined_field, int16_t preceding_table,
                                         const SqlField& preceding_field) {
    const int16_t p = Table(preceding_table);
    // Called only to register the joined table, so that CreateSQL opens its file.
    TableText(joined_table);
    statement_->AddJoinOtherCondition_2(statement, TableText(p), Column(p, preceding_field),
                                        Column(joined_table, joined_field));
}

void clsSQLHelper::AddOrderBy(int16_t table, const SqlField& field, int32_t order_type) {
    const int16_t t = Table(table);
    statement_->AddOrderBy(TableText(t), Column(t, field), order_type);
}

void clsSQLHelper::AddOrderByValue(int16_t table, const SqlField& field,
                                   const std::vector<SqlValue>& values) {
    const int16_t t = Table(table);
    statement_->AddOrderByValue(TableText(t), Column(t, field), values);
}

void clsSQLHelper::AddOrderByCustom(std::string_view expression, int32_t order_type) {
    statement_->AddOrderByCustom(expression, order_type);
}

void clsSQLHelper::AddGroupBy(int16_t table, const SqlField& field) {
    const int16_t t = Table(table);
    statement_->AddGroupBy(TableText(t), Column(t, field));
}

// The text goes in as given; unlike a condition, it is not normalised.
void clsSQLHelper::AddHaving(std::string_view text) {
    statement_->AddHaving(text);
}

std::string clsSQLHelper::CreateSQL() {
    // A record file's SQL table exists once the file has been created; opening every file the
    // statement names (create first, "exists" answered silently) lets a count over a file
    // that no record has reached yet read 0 instead of failing.
    if (StorageEngine* engine = CurrentStorageEngine()) {
        for (const auto& [table, name] : table_names_) {
            const int file = CatalogueSqlDefinitions().FileOfTable(table);
            const auto& pb = StorageGlobals().PosBlk;
            // A file counts as not yet open when its position block is empty or PosBlk is shorter
            // than the file number; BtrOpen's result is not checked.
            if (file > 0 && (file >= static_cast<int>(pb.size()) || pb[file].empty()))
                engine->BtrOpen(file, 0);
        }
    }
    // A first condition of the caller's on the archive replaces the automatic one (both
    // together would find nothing in any other archive).
    const bool archive = ArchiveApplies() && !user_num_arc_;
    const bool history = HistoryApplies();
    // The group the first condition opened is closed by the automatic conditions; without
    // them (cleared after the first condition) the text cannot be completed.
    if (group_open_ && !archive && !history && !automatic_added_) {
        // Example: the first condition opened "(" because the archive applied, and then
        // AutomaticSys_NumArc(false) was called. With no history condition, nothing would write
        // the ")", so the build is reported and returns empty.
        ReportSqlError(ilin_, "CreateSQL",
                       " condizione automatica su Sys_NumArc tolta dopo la prima condizione: "
                       "impostare AutomaticSys_NumArc o indicare Sys_NumArc prima delle "
                       "altre condizioni");
        return "";
    }
    // A second call gives the same text: the automatic conditions are added once.
    if ((archive || history) && !automatic_added_) {
        // The bridge reads the Sys_NumArc and Sys_Storico values out of the main table file's
        // position block.
        const int file = CatalogueSqlDefinitions().FileOfTable(ilin_);
        // Re-reads PosBlk on each call, because BtrOpen may fill it in between the two reads.
        auto block = [file]() -> std::string {
            const auto& pb = StorageGlobals().PosBlk;
            return file < static_cast<int>(pb.size()) ? pb[file] : std::string();
        };
        if (block().empty() && CurrentStorageEngine() != nullptr)
            CurrentStorageEngine()->BtrOpen(file, 0);
        const std::string pos_block = block();
        std::string num_arc, storico;
        // An empty block even after the open, or a block the bridge rejects, ends the build with a
        // report and an empty string. automatic_added_ stays false, so a later call tries again.
        if (pos_block.empty() ||
            !bridge_->SQLHelper_GetPosBlk(pos_block, ilin_, &num_arc, &storico)) {
            ReportSqlError(ilin_, "CreateSQL",
                           " File " + std::to_string(file) + " PosBlk non impostato");
            return "";
        }
        automatic_added_ = true;
        // User conditions were grouped by the first one's "(": close the group here.
        const bool user_conditions = !first_condition_;
        // Example: with user conditions, an open group and both automatic conditions, the text
        // goes on as ") AND Sys_NumArc ... AND Sys_Storico ...". With no user conditions, the
        // archive condition has no operator and history follows with " AND"; history alone gets
        // "".
        const std::string join = group_open_ ? ") AND" : "AND";
        std::string op2;
        if (archive) {
            op2 = user_conditions ? join : "";
            // Calls the statement object's own AddConfCampoValore, not this class's, so Normalise
            // never rewrites an automatic condition.
            statement_->AddConfCampoValore(op2, TableText(ilin_), "Sys_NumArc", 0, num_arc);
        }
        if (history) {
            std::string op3;
            if (user_conditions)
                op3 = archive ? " AND" : join;
            else if (archive)
                op3 = " AND";  // after the archive condition alone
            statement_->AddConfCampoValore(op3, TableText(ilin_), "Sys_Storico", 0, storico);
        }
    }
    return statement_->CreateSQL();
}

std::string clsSQLHelper::CreateSQLCond(const std::optional<std::string>& num_arc,
                                        const std::optional<std::string>& num_dic,
                                        const std::optional<std::string>& storico) {
    // Turns both automatic conditions off on this builder, so a later CreateSQL does not add its
    // own conditions on top of this explicit group.
    auto_num_arc_ = false;
    auto_storico_ = false;
    // After user conditions the group joins them with AND (closing their group if the first
    // condition opened one).
    const std::string open = first_condition_ ? "(" : group_open_ ? ") AND (" : "AND (";
    first_condition_ = false;
    const std::string table = TableText(ilin_);
    bool added = false;
    std::string pending;
    if (num_arc) {
        const bool alone = !num_dic && !storico;
        // Only the last value present carries the closing ")". For example, num_arc and storico
        // alone give "(Sys_NumArc ... AND Sys_Storico ...)".
        statement_->AddConfCampoValore_2(open, table, "Sys_NumArc", 0, *num_arc, alone ? ")" : "");
        added = true;
        pending = "AND";
    }
    if (num_dic) {
        statement_->AddConfCampoValore_2(added ? pending : open, table, "Sys_NumDic", 0, *num_dic,
                                         storico ? "" : ")");
        added = true;
        pending = "AND";
    }
    if (storico)
        statement_->AddConfCampoValore_2(added ? pending : open, table, "Sys_Storico", 0, *storico,
                                         ")");
    // Unlike CreateSQL, no file is opened and no position block is read, because the caller
    // supplies the values.
    return statement_->CreateSQL();
}

// ---- the file engine's wrappers ----------------------------------------------------------

std::unique_ptr<clsSQLHelper> NewSqlHelper(recordmgr::DbBridge* bridge, int16_t table,
                                           bool distinct, int32_t top, clsSelectColumns* columns) {
    // The caller owns the helper; the bridge and the columns stay borrowed.
    auto helper = std::make_unique<clsSQLHelper>();
    helper->InitProperties(bridge, table, distinct, top, columns);
    return helper;
}

void ReportSqlError(int16_t table, std::string_view method, std::string_view error) {
    // g_NoBtrError silences every report, including those from CreateSQL.
    if (StorageGlobals().g_NoBtrError) return;
    ShowMessage(90016, std::to_string(table), method, std::string(error) + "\n");
}

int64_t SqlGetCount(clsSQLHelper& builder, bool report, std::string_view text) {
    // Count mode is set before the statement is built, and it stays on for any later use of this
    // builder.
    builder.Count(true);
    // Blank or all-space text builds the statement, which adds the automatic conditions and may
    // open files; otherwise the caller's text is used as it is.
    const std::string sql = platform::Trim(text).empty() ? builder.CreateSQL() : std::string(text);
    recordmgr::DbBridge* bridge = builder.Bridge();
    const int64_t n =
        bridge->SQLHelper_GetCountResult(builder.ILIN(), sql, *builder.SQLHelperObject());
    // Success is judged by the bridge's last-error text, not by the count: any error text gives
    // -1.
    if (bridge->SQLHelper_LastError().empty()) return n;
    if (report)
        ReportSqlError(builder.ILIN(), "SQLHelper_GetCountResult", bridge->SQLHelper_LastError());
    return -1;
}

bool SqlDelete(clsSQLHelper& builder, bool report) {
    builder.Delete(true);
    const std::string sql = builder.CreateSQL();
    recordmgr::DbBridge* bridge = builder.Bridge();
    if (bridge->SQLHelper_Delete(builder.ILIN(), sql, *builder.SQLHelperObject())) return true;
    if (report) ReportSqlError(builder.ILIN(), "SQLHelper_Delete", bridge->SQLHelper_LastError());
    return false;
}

std::optional<recordmgr::SqlRows> SqlGetRecordset(clsSQLHelper& builder, bool report) {
    const std::string sql = builder.CreateSQL();
    recordmgr::DbBridge* bridge = builder.Bridge();
    // An empty optional means failure. report only decides whether the error is shown, and the
    // rows are returned either way.
    auto rows = bridge->SQLHelper_GetQueryRecorset(builder.ILIN(), sql, *builder.SQLHelperObject());
    if (!rows && report)
        ReportSqlError(builder.ILIN(), "SQLHelper_GetQueryRecorset", bridge->SQLHelper_LastError());
    return rows;
}

// ---- system utilities --------------------------------------------------------------------

bool CountRecordsSql(recordmgr::DbBridge* bridge, int16_t table, std::string_view archive,
                     bool at_least_one) {
    clsSQLHelper helper;
    helper.InitProperties(bridge, table, false, 0, nullptr);
    // For any other archive name, the automatic condition is switched off before the explicit one
    // is added, so only that archive is counted.
    if (archive != "TAB") {
        helper.AutomaticSys_NumArc(false);
        helper.AddConfCampoValore("", table, "Sys_NumArc", 0, std::string(archive));
    }
    const DesFile* f = FileOf(table);
    // Through Normalise, this "AND" becomes "" when it is the first condition, that is, with
    // archive "TAB".
    if (f != nullptr && platform::Trim(f->PATH) == "TMP") {
        helper.AddConfCampoValore("AND", table, "Sys_UserNumber", 0,
                                  static_cast<int64_t>(CurrentUserInfo().Number));
    }
    // The caller decides what a failed count means (the start-up shows its own message).
    const int64_t n = SqlGetCount(helper, false);
    // Examples: a failed count (-1) gives true; 0 records gives true only with at_least_one; 5
    // records gives false.
    return n < 0 || (at_least_one && n < 1);
}

std::string QueryScalar(std::string_view sql, std::string_view field,
                        const std::vector<SqlParam>& params) {
    // Runs outside the builder and the bridge, as a direct query with its own access object.
    ClsAccessoAdo access;
    access.SetApplication(37, 0);
    const std::optional<Recordset> rs = access.EseguiQuery(sql, true, "", params);
    // No recordset and no first row both give empty text, which looks the same as an empty value.
    if (!rs || rs->AtEnd()) return "";
    const ColumnValue* v = rs->Value(field);
    // A missing field also gives empty text; otherwise ValueText formats the value, and null
    // becomes "".
    return v == nullptr ? "" : ValueText(*v);
}

bool StartupTestQuery(recordmgr::DbBridge* bridge) {
    // A null bridge counts as a failure. CountRecordsSql returns true on failure, so its negation
    // means the count ran; with at_least_one false, an empty table passes.
    if (bridge != nullptr && !CountRecordsSql(bridge, 1, "TAB", false)) return true;
    ShowMessage(375);
    return false;
}

}  // namespace ctb
