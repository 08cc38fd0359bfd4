// SQL statements of the SQLite back end: the schema the statement object resolves names
// against, and the execution of counts, selections, deletions and updates.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/numimage.h"
#include "platform/text.h"
#include "recordmgr/keycodec.h"
#include "recordmgr/sqlite_bridge.h"

namespace ctb::recordmgr {
namespace {

// Binds one SqlValue to 1-based placeholder i. An int64_t, double or string goes to the matching
// bind call. Any other alternative, such as std::monostate, binds NULL.
void BindValue(Stmt& st, int i, const SqlValue& v) {
    if (const auto* n = std::get_if<int64_t>(&v))
        st.BindInt(i, *n);
    else if (const auto* d = std::get_if<double>(&v))
        sqlite3_bind_double(st.get(), i, *d);
    else if (const auto* s = std::get_if<std::string>(&v))
        st.BindText(i, *s);
    else
        sqlite3_bind_null(st.get(), i);
}

// Rebuilds a SqlValue from column col of the current row according to SQLite's storage type. Text
// and blob both fall to the default and come back as a std::string built from st.Blob(col), so the
// two are not told apart.
SqlValue ColumnValue(const Stmt& st, int col) {
    switch (sqlite3_column_type(st.get(), col)) {
        case SQLITE_INTEGER:
            return st.Int(col);
        case SQLITE_FLOAT:
            return sqlite3_column_double(st.get(), col);
        case SQLITE_NULL:
            return std::monostate{};
        default:
            return std::string(st.Blob(col));
    }
}

}  // namespace

// ---- schema ------------------------------------------------------------------------------

bool SqliteBridge::DescribeTable(int table, SqlTableInfo* info, std::string* error) const {
    // Without definitions no table number can be mapped to a file, so this fails before the
    // layouts are consulted.
    if (sql_definitions_ == nullptr) {
        *error = "the record manager was given no table definitions";
        return false;
    }
    // A file number of zero or below counts as no file and is rejected together with a missing
    // layout store or an unknown file.
    const int file = sql_definitions_->FileOfTable(table);
    FileSpec layout;
    if (file <= 0 || layouts_ == nullptr || !layouts_->FindFileSpec(file, &layout)) {
        *error = "table " + std::to_string(table) + " has no file definition";
        return false;
    }
    info->table = table;
    info->sql_name = SqlTableName(file);
    // The archive and user flags are derived from the partition of the file's layout.
    info->has_num_arc = ByArchive(layout.partition);
    info->has_user_number = ByUser(layout.partition);
    // The name is checked after info is filled, so on this failure info still holds the partial
    // description.
    if (info->sql_name.empty()) {
        *error = "table " + std::to_string(table) + " has no SQL table";
        return false;
    }
    return true;
}

// False when no definitions are loaded, otherwise whatever the definitions' own lookup reports.
bool SqliteBridge::FindField(int table, int field, SqlFieldSpec* layout) const {
    return sql_definitions_ != nullptr && sql_definitions_->FindField(table, field, layout);
}

// Linear scan of alt_codes_, keyed by (table, field). It returns the field of the first entry
// whose column equals code, or 0 when none matches, so 0 means not found.
int SqliteBridge::FieldOfCode(int table, std::string_view code) const {
    for (const auto& [key, column] : alt_codes_)
        if (key.first == table && column == code) return key.second;
    return 0;
}

// Only whether the table can be described is tested here; the description and error are discarded,
// and an empty string stands for failure.
std::string SqliteBridge::GetTabCompleteName(int16_t table) {
    SqlTableInfo info;
    std::string error;
    return DescribeTable(table, &info, &error) ? TableName(table) : "";
}

std::unique_ptr<SqlStatement> SqliteBridge::SQLHelper_GetObject(int16_t table, bool distinct,
                                                                int32_t top,
                                                                const SqlSelectColumns* columns) {
    // The bridge itself is handed to the statement as its SqlSchema.
    return std::make_unique<SqlStatement>(static_cast<const SqlSchema*>(this), table, distinct, top,
                                          columns);
}

std::unique_ptr<SqlSelectColumns> SqliteBridge::SQLHelperSelectColumns_GetObject() {
    return std::make_unique<SqlSelectColumns>(static_cast<const SqlSchema*>(this));
}

// ---- execution ---------------------------------------------------------------------------

bool SqliteBridge::SqlError(std::string text) {
    // Stores text as the last error and returns false, so callers can write return SqlError(...)
    // or ok = SqlError(...).
    sql_last_error_ = std::move(text);
    return false;
}

bool SqliteBridge::PrepareStatement(std::string_view sql, const SqlStatement& statement,
                                    Stmt* out) {
    // Both error slots are cleared first so a message from an earlier call never surfaces after
    // this one.
    sql_last_error_.clear();
    text_error_sql_.clear();
    // An error the statement object hit while building its text is reported instead of running
    // anything.
    if (!statement.LastError().empty()) return SqlError(statement.LastError());
    if (!db_.is_open()) return SqlError("record manager not initialized");
    // Only the exact text the statement built may run, which keeps the text paired with the
    // statement's own parameter list.
    if (sql.empty() || sql != statement.Text()) {
        return SqlError("only the text the statement object built is run");
    }
    const std::string text(sql);
    if (int rc = db_.Prepare(text, out); rc != SQLITE_OK) {
        SqlFail(rc, text);
        return SqlError(text_error_sql_);
    }
    const std::vector<SqlValue>& params = statement.Params();
    // Placeholders and values must agree; e.g. text using ?1 and ?2 with three params is refused
    // rather than leaving a value unused.
    if (sqlite3_bind_parameter_count(out->get()) != static_cast<int>(params.size())) {
        return SqlError("the statement's values do not match its text");
    }
    // params[0] binds to placeholder 1, params[1] to 2, and so on.
    for (size_t i = 0; i < params.size(); ++i) BindValue(*out, static_cast<int>(i + 1), params[i]);
    return true;
}

// Returns the first column of the first row; -1 marks any failure, including a query that yields
// no row at all.
int64_t SqliteBridge::SQLHelper_GetCountResult(int16_t /*table*/, std::string_view sql,
                                               SqlStatement& statement) {
    Stmt st;
    if (!PrepareStatement(sql, statement, &st)) return -1;
    const int rc = st.Step();
    if (rc != SQLITE_ROW) {
        SqlFail(rc, "count");
        SqlError(text_error_sql_);
        return -1;
    }
    return st.Int(0);
}

std::optional<SqlRows> SqliteBridge::SQLHelper_GetQueryRecorset(int16_t /*table*/,
                                                                std::string_view sql,
                                                                SqlStatement& statement) {
    Stmt st;
    if (!PrepareStatement(sql, statement, &st)) return std::nullopt;
    SqlRows rows;
    // Column names are read before stepping, so a query with no rows still reports its columns.
    const int n = sqlite3_column_count(st.get());
    for (int i = 0; i < n; ++i) rows.columns.emplace_back(sqlite3_column_name(st.get(), i));
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        std::vector<SqlValue> row;
        for (int i = 0; i < n; ++i) row.push_back(ColumnValue(st, i));
        rows.rows.push_back(std::move(row));
    }
    // The loop stops on any code other than ROW. Only DONE means every row was read; anything else
    // discards the rows gathered so far.
    if (rc != SQLITE_DONE) {
        SqlFail(rc, "query");
        SqlError(text_error_sql_);
        return std::nullopt;
    }
    return rows;
}

// Resolves the main table to its file and attaches it. On failure it returns null with an error
// set, preferring the message the attach left in text_error_sql_.
FileState* SqliteBridge::MainFile(const SqlStatement& statement) {
    const int file =
        sql_definitions_ != nullptr ? sql_definitions_->FileOfTable(statement.MainTable()) : 0;
    FileState* fs = nullptr;
    if (file <= 0 || AttachFile(file, &fs) != Status::kOk) {
        SqlError(text_error_sql_.empty() ? "no file for the statement's table" : text_error_sql_);
        return nullptr;
    }
    return fs;
}

// Runs select with the statement's parameters bound but without PrepareStatement's text and count
// checks. Column 0 gives each row's pos; rec and ver are read only when more than two columns come
// back, so a SELECT pos query yields positions only.
bool SqliteBridge::SelectRows(const std::string& select, const SqlStatement& statement,
                              std::vector<Found>* rows) {
    Stmt st;
    if (int rc = db_.Prepare(select, &st); rc != SQLITE_OK) {
        SqlFail(rc, select);
        return SqlError(text_error_sql_);
    }
    const std::vector<SqlValue>& params = statement.Params();
    for (size_t i = 0; i < params.size(); ++i) BindValue(st, static_cast<int>(i + 1), params[i]);
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        Found f;
        f.pos = static_cast<uint32_t>(st.Int(0));
        if (sqlite3_column_count(st.get()) > 2) {
            f.rec = std::string(st.Blob(1));
            f.ver = st.Int(2);
        }
        rows->push_back(std::move(f));
    }
    if (rc != SQLITE_DONE) {
        SqlFail(rc, "select");
        return SqlError(text_error_sql_);
    }
    return true;
}

void SqliteBridge::UndoSavepoint() {
    // ROLLBACK TO keeps the savepoint open, so RELEASE follows to drop it; nothing is done once no
    // transaction remains.
    if (db_.InTransaction()) db_.Exec("ROLLBACK TO ctb_sql; RELEASE ctb_sql");
}

// Deletes and updates run in a savepoint inside the write transaction: a failure part way
// leaves every row as it was.
bool SqliteBridge::SQLHelper_Delete(int16_t /*table*/, std::string_view sql,
                                    SqlStatement& statement) {
    Stmt st;
    if (!statement.Delete) return SqlError("the statement is not a Delete");
    // The delete is prepared first but stepped only after the lock check below.
    if (!PrepareStatement(sql, statement, &st)) return false;
    FileState* fs = MainFile(statement);
    if (fs == nullptr) return false;
    // BeginWrite fills own, and the same value goes to every EndWrite call on each path.
    bool own = false;
    if (BeginWrite(&own) != Status::kOk || db_.Exec("SAVEPOINT ctb_sql") != SQLITE_OK) {
        SqlError(text_error_sql_.empty() ? db_.ErrorText("SAVEPOINT") : text_error_sql_);
        EndWrite(own, Status::kIoError);
        return false;
    }
    // Example: sql "DELETE FROM t WHERE a = ?1" loses its first six characters and becomes "SELECT
    // pos FROM t WHERE a = ?1", binding the same parameters.
    std::vector<Found> rows;
    // The same text with its verb replaced: the positions it deletes.
    bool ok = SelectRows("SELECT pos" + std::string(sql.substr(6)), statement, &rows);
    // Every targeted position is checked before any row is deleted, so one record locked elsewhere
    // fails the whole delete.
    for (size_t i = 0; ok && i < rows.size(); ++i) {
        if (locks_.HeldElsewhere(RecordLocks::RecordByte(fs->table_id, rows[i].pos)))
            ok = SqlError("record locked by another process (84)");
    }
    int rc = SQLITE_DONE;
    if (ok && (rc = st.Step()) != SQLITE_DONE) {
        SqlFail(rc, "delete");
        ok = SqlError(text_error_sql_);
    }
    // The prepared delete is finalized before the savepoint is undone or released.
    st = Stmt();
    if (!ok) {
        UndoSavepoint();
        EndWrite(own, Status::kIoError);
        return false;
    }
    db_.Exec("RELEASE ctb_sql");
    if (EndWrite(own, Status::kOk) != Status::kOk) return SqlError(text_error_sql_);
    // Locks on the deleted positions are released only after EndWrite reports success.
    for (const Found& f : rows) locks_.UnlockRecord(RecordLocks::RecordByte(fs->table_id, f.pos));
    return true;
}

int16_t SqliteBridge::UpdateRows(FileState& fs, const SqlStatement& statement,
                                 std::vector<Found>& rows) {
    // ?1 is the new record, ?2 the position and key columns take ?3 onward. With two keys the text
    // reads: UPDATE <QuoteIdent(table)> SET ver = ver + 1, rec = ?1, k0 = ?3, k1 = ?4 WHERE pos =
    // ?2.
    std::string sql = "UPDATE " + QuoteIdent(fs.table) + " SET ver = ver + 1, rec = ?1";
    for (size_t i = 0; i < fs.layout.keys.size(); ++i)
        sql += ", k" + std::to_string(i) + " = ?" + std::to_string(i + 3);
    Stmt st;
    if (int rc = db_.Prepare(sql + " WHERE pos = ?2", &st); rc != SQLITE_OK) {
        const int16_t s = SqlFail(rc, "update " + fs.table);
        SqlError(text_error_sql_);
        return s;
    }
    for (Found& f : rows) {
        // Rows are lock-checked one at a time, so earlier rows may already be written when this
        // fails; the caller's savepoint rollback undoes them.
        if (locks_.HeldElsewhere(RecordLocks::RecordByte(fs.table_id, f.pos))) {
            SqlError("record locked by another process (84)");
            return Status::kRecordInUse;
        }
        // Assignments write into a copy while column sources read the untouched f.rec, so a source
        // field overwritten by an earlier assignment still yields its old value.
        std::string rec = f.rec;
        for (const SqlSelectColumns::Assignment& a : statement.Columns()->Assignments()) {
            const SqlFieldSpec& t = a.target.layout;
            // E.g. a target at offset 10 with len 8 needs rec.size() of at least 18. A source
            // field is checked the same way against the original record.
            if (static_cast<size_t>(t.offset + t.len) > rec.size() ||
                (a.from_column && static_cast<size_t>(a.source.layout.offset +
                                                      a.source.layout.len) > f.rec.size())) {
                SqlError("a field lies beyond the end of a record of " + fs.table);
                return Status::kIoError;
            }
            const SqlValue v = a.from_column ? SqlFieldRead(a.source.layout, f.rec) : a.value;
            rec.replace(t.offset, t.len, SqlFieldImage(t, v));
        }
        st.BindBlob(1, rec);
        st.BindInt(2, f.pos);
        // Key columns are recomputed from the new record so stored keys follow changed fields,
        // binding from ?3 to match k0 onward.
        const std::vector<std::string> cols = KeyColumns(fs, rec, f.pos);
        for (size_t i = 0; i < cols.size(); ++i) st.BindBlob(static_cast<int>(i + 3), cols[i]);
        const int rc = st.Step();
        // Reset lets the same prepared update run for the next row with fresh bindings.
        st.Reset();
        if (rc != SQLITE_DONE) {
            const int16_t s = SqlFail(rc, "update " + fs.table);
            SqlError(text_error_sql_);
            return s;
        }
    }
    return Status::kOk;
}

int16_t SqliteBridge::ExecuteUpdateQuery(SqlStatement& statement) {
    Stmt st;
    // The comma operator records the message and still returns kIoError.
    if (!statement.Update) return SqlError("the statement is not an Update"), Status::kIoError;
    if (statement.Columns() == nullptr || statement.Columns()->Assignments().empty()) {
        return SqlError("an Update needs update columns"), Status::kIoError;
    }
    // Prepared only to validate the text and parameters; the handle is dropped at once because the
    // rows go through SelectRows and UpdateRows.
    if (!PrepareStatement(statement.Text(), statement, &st)) return Status::kIoError;
    st = Stmt();
    // Only the main table's file is rewritten, so any assignment aimed at another table is
    // refused.
    for (const auto& a : statement.Columns()->Assignments()) {
        if (a.target.table != statement.MainTable())
            return SqlError("an Update writes fields of its main table only"), Status::kIoError;
    }
    FileState* fs = MainFile(statement);
    if (fs == nullptr) return Status::kIoError;
    bool own = false;
    // A nonzero status from BeginWrite is passed to EndWrite, and EndWrite's result is returned.
    if (int16_t b = BeginWrite(&own)) return SqlError(text_error_sql_), EndWrite(own, b);
    if (db_.Exec("SAVEPOINT ctb_sql") != SQLITE_OK) {
        SqlError(db_.ErrorText("SAVEPOINT"));
        return EndWrite(own, Status::kIoError);
    }
    std::vector<Found> rows;
    // The statement's own text runs as the select, so its columns supply Found's pos, rec and ver;
    // a select failure becomes kIoError.
    int16_t s = SelectRows(statement.Text(), statement, &rows) ? UpdateRows(*fs, statement, rows)
                                                               : Status::kIoError;
    if (s != Status::kOk) {
        UndoSavepoint();
        EndWrite(own, s);
        return s;
    }
    db_.Exec("RELEASE ctb_sql");
    // A failed commit's status is returned as it is, with text_error_sql_ copied into the last
    // error.
    if ((s = EndWrite(own, Status::kOk)) != Status::kOk) SqlError(text_error_sql_);
    return s;
}

}  // namespace ctb::recordmgr
