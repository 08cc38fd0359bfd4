// SQL statements of the PostgreSQL back end: the statement object's text (built for the
// embedded database) put into PostgreSQL's form, the functions that read fields out of the
// record bytes (created in the firm's schema), and the execution of counts, selections,
// deletions and updates.
#include <cstdlib>

#include "platform/text.h"
#include "recordmgr/keycodec.h"
#include "recordmgr/pg_bridge.h"
#include "recordmgr/sqlite_db.h"

namespace ctb::recordmgr {
namespace {

// The record functions of sql_functions.h in PL/pgSQL, "@" standing for the schema. Fields
// are read as the embedded back end reads them: missing bytes of a short record are zero
// bytes, a numeric field of blanks and zero bytes reads 0, a single is compared as its 7
// significant digits show it, LIKE folds case with the Windows-1252 table; ctb_like and
// ctb_empty are conditions.
constexpr const char* kRecordFunctions = R"SQL(
CREATE DOMAIN @.blob AS bytea;
CREATE FUNCTION @.ctb_field(rec bytea, off integer, len integer) RETURNS bytea
LANGUAGE sql IMMUTABLE STRICT AS $f$
  SELECT b || decode(repeat('00', greatest(len, 0) - length(b)), 'hex')
  FROM (SELECT substring(rec FROM off + 1 FOR greatest(len, 0)) AS b) s $f$;
CREATE FUNCTION @.ctb_blank(b bytea) RETURNS boolean
LANGUAGE sql IMMUTABLE STRICT AS $f$ SELECT btrim(b, '\x0020'::bytea) = ''::bytea $f$;
CREATE FUNCTION @.ctb_empty(rec bytea, off integer, len integer) RETURNS boolean
LANGUAGE sql IMMUTABLE STRICT AS $f$ SELECT @.ctb_blank(@.ctb_field(rec, off, len)) $f$;
CREATE FUNCTION @.ctb_txt(rec bytea, off integer, len integer, width integer) RETURNS bytea
LANGUAGE plpgsql IMMUTABLE STRICT AS $f$
DECLARE b bytea := @.ctb_field(rec, off, len);
BEGIN
  FOR i IN 0 .. length(b) - 1 LOOP
    IF get_byte(b, i) = 0 THEN b := set_byte(b, i, 32); END IF;
  END LOOP;
  IF width > length(b) THEN b := b || decode(repeat('20', width - length(b)), 'hex'); END IF;
  RETURN b;
END $f$;
CREATE FUNCTION @.ctb_int(rec bytea, off integer, len integer) RETURNS bigint
LANGUAGE plpgsql IMMUTABLE STRICT AS $f$
DECLARE b bytea := @.ctb_field(rec, off, len); v bigint;
BEGIN
  IF @.ctb_blank(b) THEN RETURN 0; END IF;
  b := b || '\x00000000'::bytea;
  IF len = 2 THEN
    v := get_byte(b, 0) + get_byte(b, 1) * 256;
    RETURN CASE WHEN v >= 32768 THEN v - 65536 ELSE v END;
  END IF;
  v := get_byte(b, 0) + get_byte(b, 1) * 256 + get_byte(b, 2) * 65536
       + get_byte(b, 3)::bigint * 16777216;
  RETURN CASE WHEN v >= 2147483648 THEN v - 4294967296 ELSE v END;
END $f$;
CREATE FUNCTION @.ctb_real(rec bytea, off integer, len integer) RETURNS double precision
LANGUAGE plpgsql IMMUTABLE STRICT AS $f$
DECLARE
  b bytea := @.ctb_field(rec, off, len);
  s integer; e integer; m double precision; v double precision;
BEGIN
  IF @.ctb_blank(b) THEN RETURN 0; END IF;
  b := b || '\x0000000000000000'::bytea;
  IF len = 4 THEN
    s := get_byte(b, 3) >> 7;
    e := ((get_byte(b, 3) & 127) << 1) | (get_byte(b, 2) >> 7);
    m := ((get_byte(b, 2) & 127) * 65536 + get_byte(b, 1) * 256 + get_byte(b, 0))::float8
         / 8388608;
    IF e = 255 THEN
      RETURN CASE WHEN m <> 0 THEN 'NaN'::float8 WHEN s = 1 THEN '-Infinity'::float8
                  ELSE 'Infinity'::float8 END;
    END IF;
    v := CASE WHEN e = 0 THEN m * power(2::float8, -126) ELSE (1 + m) * power(2::float8, e - 127) END;
    IF v = 0 THEN RETURN 0; END IF;
    v := round(v::numeric, 6 - floor(log(v::numeric))::integer)::float8;
    RETURN CASE WHEN s = 1 THEN -v ELSE v END;
  END IF;
  s := get_byte(b, 7) >> 7;
  e := ((get_byte(b, 7) & 127) << 4) | (get_byte(b, 6) >> 4);
  m := ((get_byte(b, 6) & 15)::float8 * 281474976710656 + get_byte(b, 5)::float8 * 1099511627776
        + get_byte(b, 4)::float8 * 4294967296 + get_byte(b, 3)::float8 * 16777216
        + get_byte(b, 2) * 65536 + get_byte(b, 1) * 256 + get_byte(b, 0)) / 4503599627370496;
  IF e = 2047 THEN
    RETURN CASE WHEN m <> 0 THEN 'NaN'::float8 WHEN s = 1 THEN '-Infinity'::float8
                ELSE 'Infinity'::float8 END;
  END IF;
  v := CASE WHEN e = 0 THEN m * power(2::float8, -1022) ELSE (1 + m) * power(2::float8, e - 1023) END;
  RETURN CASE WHEN s = 1 THEN -v ELSE v END;
END $f$;
CREATE FUNCTION @.ctb_upper(b bytea) RETURNS bytea
LANGUAGE plpgsql IMMUTABLE STRICT AS $f$
DECLARE c integer;
BEGIN
  FOR i IN 0 .. length(b) - 1 LOOP
    c := get_byte(b, i);
    IF c BETWEEN 97 AND 122 OR (c BETWEEN 224 AND 254 AND c <> 247) THEN
      b := set_byte(b, i, c - 32);
    ELSIF c = 255 THEN
      b := set_byte(b, i, 159);
    ELSIF c IN (154, 156, 158) THEN
      b := set_byte(b, i, c - 16);
    END IF;
  END LOOP;
  RETURN b;
END $f$;
CREATE FUNCTION @.ctb_like(pattern bytea, value bytea) RETURNS boolean
LANGUAGE sql IMMUTABLE STRICT AS $f$
  SELECT @.ctb_upper(value) LIKE @.ctb_upper(pattern) ESCAPE ''::bytea $f$;
)SQL";

// The type of each "?" of the text: bytea where the text casts it to BLOB or hands it to
// ctb_like, else by its value.
Oid TypeOfValue(const SqlValue& v, std::string_view before) {
    while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
    // Tests whether the text before the "?", trailing blanks trimmed, ends with s: "CAST( ?" trims
    // to "CAST(" and matches.
    const auto ends = [&](std::string_view s) {
        return before.size() >= s.size() && before.substr(before.size() - s.size()) == s;
    };
    // The place decides before the value does, so a string handed to CAST or ctb_like goes as
    // bytea, not text.
    if (ends("CAST(") || ends("ctb_like(")) return kByteaOid;
    if (std::holds_alternative<int64_t>(v)) return kInt8Oid;
    if (std::holds_alternative<double>(v)) return kFloat8Oid;
    if (std::holds_alternative<std::string>(v)) return kTextOid;
    // A null value gets type 0, which lets the server infer the parameter's type from where it
    // stands.
    return 0;
}

// The statement object's text with "$n" for its "?" (outside quotes) and a counted subquery
// named.
bool ToPostgres(std::string_view sql, const std::vector<SqlValue>& values, std::string* out,
                std::vector<Oid>* types) {
    // Both outputs are rebuilt from scratch; types also counts the "?" met so far.
    out->clear();
    types->clear();
    // quote holds the open quote character; a "?" inside '...' or "..." is copied as it is. A
    // doubled quote closes and reopens the quote, with the same net effect.
    char quote = 0;
    for (char c : sql) {
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '?') {
            if (types->size() >= values.size()) return false;
            // Before the push, types->size() is the index of this "?"'s value. The type is judged
            // from the text built so far, in which earlier "?" are already "$n".
            types->push_back(TypeOfValue(values[types->size()], *out));
            *out += "$" + std::to_string(types->size());
            continue;
        }
        *out += c;
    }
    // There must be exactly one value per "?": more "?" fails inside the loop, fewer fails here.
    if (types->size() != values.size()) return false;
    // PostgreSQL needs an alias for a subquery in FROM. rfind(..., 0) tests the prefix, so "SELECT
    // COUNT(*) FROM (SELECT ...)" gets " AS ctb_rows" appended.
    if (out->rfind("SELECT COUNT(*) FROM (", 0) == 0 && out->back() == ')') *out += " AS ctb_rows";
    return true;
}

// Sends one statement value as a parameter: integers as int8 (as float8 when typed float8),
// doubles as float8, strings as raw bytes whatever their type, and anything else as null.
void AddValue(PgParams* p, const SqlValue& v, Oid type) {
    if (const auto* n = std::get_if<int64_t>(&v)) {
        if (type == kFloat8Oid) return p->Float8(static_cast<double>(*n));
        return p->Int8(*n);
    }
    if (const auto* d = std::get_if<double>(&v)) return p->Float8(*d);
    if (const auto* s = std::get_if<std::string>(&v)) return p->Bytes(*s);
    p->Null();
}

// A value of a text-format result, typed as the embedded back end types its results.
SqlValue TextValue(const PgResult& r, int row, int col) {
    // An SQL NULL becomes the empty SqlValue.
    if (r.IsNull(row, col)) return std::monostate{};
    const std::string text(r.Bytes(row, col));
    // PQftype gives the column's type OID; the cases are the built-in OIDs named beside them.
    switch (PQftype(r.get(), col)) {
        case 20:  // int8
        case 21:  // int2
        case 23:  // int4
            return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
        case 16:  // bool
            // A text-format bool is "t" or "f", giving 1 or 0.
            return static_cast<int64_t>(text == "t" ? 1 : 0);
        case 700:   // float4
        case 701:   // float8
        case 1700:  // numeric: sums and averages
            // A numeric with no point or exponent is an integer: SUM giving "12345" becomes int64
            // 12345, while "2.5" becomes a double.
            if (PQftype(r.get(), col) == 1700 && text.find_first_of(".eE") == std::string::npos)
                return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
            return std::strtod(text.c_str(), nullptr);
        case 17: {  // bytea
            size_t n = 0;
            // In text format a bytea arrives escaped; PQunescapeBytea yields the raw bytes, which
            // must be freed with PQfreemem.
            unsigned char* bytes =
                PQunescapeBytea(reinterpret_cast<const unsigned char*>(text.c_str()), &n);
            std::string out(reinterpret_cast<const char*>(bytes), n);
            PQfreemem(bytes);
            return out;
        }
        default:
            // Any other type, text included, is returned as its text.
            return text;
    }
}

}  // namespace

// ---- schema ------------------------------------------------------------------------------

bool PgBridge::DescribeTable(int table, SqlTableInfo* info, std::string* error) const {
    if (sql_definitions_ == nullptr) {
        *error = "the record manager was given no table definitions";
        return false;
    }
    // Maps the table to its file number; 0 or less means there is no file.
    const int file = sql_definitions_->FileOfTable(table);
    FileSpec layout;
    if (file <= 0 || layouts_ == nullptr || !layouts_->FindFileSpec(file, &layout)) {
        *error = "table " + std::to_string(table) + " has no file definition";
        return false;
    }
    // info is filled before the name check, so on that failure it is left partly written.
    info->table = table;
    info->sql_name = SqlTableName(file);
    info->has_num_arc = PartByArchive(layout);
    info->has_user_number = PartByUser(layout);
    if (info->sql_name.empty()) {
        *error = "table " + std::to_string(table) + " has no SQL table";
        return false;
    }
    return true;
}

bool PgBridge::FindField(int table, int field, SqlFieldSpec* layout) const {
    return sql_definitions_ != nullptr && sql_definitions_->FindField(table, field, layout);
}

int PgBridge::FieldOfCode(int table, std::string_view code) const {
    // A linear search of alt_codes_, whose keys are (table, field) pairs; the first match gives
    // its field, and none gives 0.
    for (const auto& [key, column] : alt_codes_)
        if (key.first == table && column == code) return key.second;
    return 0;
}

std::string PgBridge::GetTabCompleteName(int16_t table) {
    SqlTableInfo info;
    std::string error;
    // An empty name when the table cannot be described.
    return DescribeTable(table, &info, &error) ? TableName(table) : "";
}

std::unique_ptr<SqlStatement> PgBridge::SQLHelper_GetObject(int16_t table, bool distinct,
                                                            int32_t top,
                                                            const SqlSelectColumns* columns) {
    return std::make_unique<SqlStatement>(static_cast<const SqlSchema*>(this), table, distinct, top,
                                          columns);
}

std::unique_ptr<SqlSelectColumns> PgBridge::SQLHelperSelectColumns_GetObject() {
    return std::make_unique<SqlSelectColumns>(static_cast<const SqlSchema*>(this));
}

// Runs inside Initialize's schema transaction.
int16_t PgBridge::EnsureRecordFunctions() {
    PgParams p;
    // The function's signature is passed as text; to_regprocedure gives NULL when no such function
    // exists.
    p.Bytes(schema_ + ".ctb_like(bytea,bytea)");
    p.Finish();
    PgResult r;
    if (int16_t s = RunParams("SELECT to_regprocedure($1::text) IS NULL", p, "functions", &r)) {
        return s;
    }
    // A one-byte 1 is the binary form of true, meaning ctb_like is missing. Only ctb_like is
    // checked: when it exists, none of the script is run.
    if (r.Bytes(0, 0) != std::string_view("\1", 1)) return Status::kOk;
    // Every "@" in the script becomes the schema name, so "@.ctb_field" becomes
    // "<schema>.ctb_field".
    return Run(platform::ReplaceAll(kRecordFunctions, "@", schema_), "record functions");
}

// ---- execution ---------------------------------------------------------------------------

bool PgBridge::SqlError(std::string text) {
    // Returns false so callers can write "return SqlError(...)"; int16_t methods pair it with a
    // status through the comma operator.
    sql_last_error_ = std::move(text);
    return false;
}

bool PgBridge::PrepareStatement(std::string_view sql, const SqlStatement& statement,
                                std::string* text, std::vector<Oid>* types, PgParams* params) {
    // Both error texts are cleared at each statement, so an earlier failure does not show through.
    sql_last_error_.clear();
    text_error_sql_.clear();
    if (!statement.LastError().empty()) return SqlError(statement.LastError());
    if (!db_.is_open()) return SqlError("record manager not initialized");
    // The values come from statement.Params(), which match only the statement's own text.
    if (sql.empty() || sql != statement.Text()) {
        return SqlError("only the text the statement object built is run");
    }
    if (!ToPostgres(sql, statement.Params(), text, types)) {
        return SqlError("the statement's values do not match its text");
    }
    // Parameters are added in "?" order, each with the type ToPostgres chose for it.
    for (size_t i = 0; i < types->size(); ++i) AddValue(params, statement.Params()[i], (*types)[i]);
    params->Finish();
    return true;
}

bool PgBridge::RunStatement(const std::string& text, const std::vector<Oid>& types,
                            const PgParams& params, int result_format, PgResult* out) {
    // types.data() gives libpq one OID per parameter; result_format 0 asks for text results, 1 for
    // binary.
    PgResult r = db_.ExecParams(text, params, types.data(), result_format);
    if (!r.ok()) {
        PgFail(r, text);
        // The failure text recorded by PgFail is passed on as the last error.
        return SqlError(text_error_sql_);
    }
    *out = std::move(r);
    return true;
}

bool PgBridge::QueryStatement(std::string_view sql, const SqlStatement& statement, PgResult* out) {
    std::string text;
    std::vector<Oid> types;
    PgParams params;
    return PrepareStatement(sql, statement, &text, &types, &params) &&
           RunStatement(text, types, params, 0, out);
}

int64_t PgBridge::SQLHelper_GetCountResult(int16_t /*table*/, std::string_view sql,
                                           SqlStatement& statement) {
    PgResult r;
    if (!QueryStatement(sql, statement, &r)) return -1;
    // The count is parsed from the text of the one cell; any row count other than one gives -1, as
    // a failure does.
    return r.rows() == 1 ? std::strtoll(std::string(r.Bytes(0, 0)).c_str(), nullptr, 10) : -1;
}

std::optional<SqlRows> PgBridge::SQLHelper_GetQueryRecorset(int16_t /*table*/, std::string_view sql,
                                                            SqlStatement& statement) {
    PgResult r;
    if (!QueryStatement(sql, statement, &r)) return std::nullopt;
    SqlRows rows;
    // Columns take the result's field names, and each value is typed by TextValue.
    const int n = PQnfields(r.get());
    for (int i = 0; i < n; ++i) rows.columns.emplace_back(PQfname(r.get(), i));
    for (int row = 0; row < r.rows(); ++row) {
        std::vector<SqlValue> values;
        for (int i = 0; i < n; ++i) values.push_back(TextValue(r, row, i));
        rows.rows.push_back(std::move(values));
    }
    return rows;
}

PgFile* PgBridge::MainFile(const SqlStatement& statement) {
    const int file =
        sql_definitions_ != nullptr ? sql_definitions_->FileOfTable(statement.MainTable()) : 0;
    PgFile* fs = nullptr;
    // A missing file and a failed AttachFile both give null; AttachFile's own error text is kept
    // when it left one.
    if (file <= 0 || AttachFile(file, &fs) != Status::kOk) {
        SqlError(text_error_sql_.empty() ? "no file for the statement's table" : text_error_sql_);
        return nullptr;
    }
    return fs;
}

int16_t PgBridge::LockRows(const PgFile& fs, const std::string& from_where,
                           const std::vector<Oid>& types, const PgParams& params,
                           std::vector<uint32_t>* positions) {
    // Selects each affected row's position and a try of a shared transaction-scoped advisory lock.
    // The key puts the table's oid in the high 32 bits and the position in the low: oid 16384 and
    // position 7 give (16384 << 32) | 7. Format 1 makes column 1 a one-byte bool.
    const std::string sql = "SELECT pos, pg_try_advisory_xact_lock_shared((" +
                            std::to_string(fs.oid) + "::int8 << 32) | pos)" + from_where;
    PgResult r;
    if (!RunStatement(sql, types, params, 1, &r)) return Status::kIoError;
    for (int i = 0; i < r.rows(); ++i) {
        // One row whose lock could not be taken refuses the whole statement before anything is
        // written.
        if (r.Bytes(i, 1) != std::string_view("\1", 1)) {
            SqlError("record locked by another process (84)");
            return Status::kRecordInUse;
        }
        positions->push_back(static_cast<uint32_t>(r.Int(i, 0)));
    }
    return Status::kOk;
}

// Ends a statement's write: the savepoint released or rolled back, then the write itself.
int16_t PgBridge::EndStatementWrite(bool own, int16_t status) {
    // Only inside a transaction is there a savepoint to end. On failure the rollback to it undoes
    // this statement's partial writes, and the release lets the transaction go on.
    if (db_.TransactionStatus() != PQTRANS_IDLE) {
        db_.Exec(status == Status::kOk
                     ? "RELEASE SAVEPOINT ctb_sql"
                     : "ROLLBACK TO SAVEPOINT ctb_sql; RELEASE SAVEPOINT ctb_sql");
    }
    // EndWrite receives the statement's status and ends the write that BeginWrite began; its
    // result is the method's result.
    const int16_t s = EndWrite(own, status);
    // An earlier, more specific error is kept.
    if (s != Status::kOk && sql_last_error_.empty()) SqlError(text_error_sql_);
    return s;
}

// Deletes and updates run in a savepoint inside the write transaction: a failure part way
// leaves every row as it was, and the engine's transaction goes on.
bool PgBridge::SQLHelper_Delete(int16_t /*table*/, std::string_view sql, SqlStatement& statement) {
    if (!statement.Delete) return SqlError("the statement is not a Delete");
    std::string text;
    std::vector<Oid> types;
    PgParams params;
    if (!PrepareStatement(sql, statement, &text, &types, &params)) return false;
    PgFile* fs = MainFile(statement);
    if (fs == nullptr) return false;
    bool own = false;
    // BeginWrite sets own. If either step fails, the write is ended with kIoError.
    if (BeginWrite(&own) != Status::kOk || Run("SAVEPOINT ctb_sql", "SAVEPOINT") != Status::kOk) {
        SqlError(text_error_sql_);
        EndWrite(own, Status::kIoError);
        return false;
    }
    // The same text with its verb replaced: the rows it deletes.
    std::vector<uint32_t> positions;
    // The text begins with "DELETE"; dropping those 6 characters leaves " FROM ... WHERE ...",
    // which selects the rows the delete removes with the same $n parameters.
    int16_t s = LockRows(*fs, text.substr(6), types, params, &positions);
    PgResult r;
    // The delete runs only when every row was locked.
    if (s == Status::kOk && !RunStatement(text, types, params, 1, &r)) s = Status::kIoError;
    if (EndStatementWrite(own, s) != Status::kOk) return false;
    // After a successful end, the lock of each deleted position is given up.
    for (uint32_t pos : positions) UnlockRecord(LockKey(fs->oid, pos));
    return true;
}

int16_t PgBridge::UpdateRows(PgFile& fs, const SqlStatement& statement, const PgResult& rows) {
    const std::string* name = WriteStmt(fs, 'u');
    // The comma operator records the error and returns prepare_status_.
    if (name == nullptr) return SqlError(text_error_sql_), prepare_status_;
    for (int i = 0; i < rows.rows(); ++i) {
        // Each selected row is read in binary as a position, the record bytes, and an integer sent
        // back as the update's second parameter.
        const uint32_t pos = static_cast<uint32_t>(rows.Int(i, 0));
        const std::string old(rows.Bytes(i, 1));
        // Sources are read from old, so every assignment sees the row as it was: A=B with B=A
        // swaps the two fields.
        std::string rec = old;
        for (const SqlSelectColumns::Assignment& a : statement.Columns()->Assignments()) {
            const SqlFieldSpec& t = a.target.layout;
            // One field beyond a record's end refuses the whole update, and the caller's savepoint
            // undoes the rows already written.
            if (static_cast<size_t>(t.offset + t.len) > rec.size() ||
                (a.from_column &&
                 static_cast<size_t>(a.source.layout.offset + a.source.layout.len) > old.size())) {
                SqlError("a field lies beyond the end of a record of " + fs.name);
                return Status::kIoError;
            }
            const SqlValue v = a.from_column ? SqlFieldRead(a.source.layout, old) : a.value;
            rec.replace(t.offset, t.len, SqlFieldImage(t, v));
        }
        // Parameters in order: position, the row's third column, lock key, new record, then the
        // key columns taken from the new record.
        PgParams p;
        p.Int8(pos);
        p.Int8(rows.Int(i, 2));
        p.Int8(LockKey(fs.oid, pos));
        p.Bytes(rec);
        for (const std::string& k : KeyColumns(fs, rec)) p.Bytes(k);
        p.Finish();
        const PgResult r = db_.ExecPrepared(*name, p);
        if (!r.ok()) {
            const int16_t s = PgFail(r, "update " + fs.name);
            SqlError(text_error_sql_);
            return s;
        }
        // Result column 0 is a one-byte 1 when the row's lock was taken; anything else means
        // another process holds it.
        if (r.Bytes(0, 0) != std::string_view("\1", 1)) {
            SqlError("record locked by another process (84)");
            return Status::kRecordInUse;
        }
        // A count of 0 in column 1 means no row was updated, reported as a change made by another
        // process.
        if (r.Int(0, 1) == 0) {
            SqlError("record changed by another process meanwhile (80)");
            return Status::kConflict;
        }
    }
    return Status::kOk;
}

int16_t PgBridge::ExecuteUpdateQuery(SqlStatement& statement) {
    if (!statement.Update) return SqlError("the statement is not an Update"), Status::kIoError;
    if (statement.Columns() == nullptr || statement.Columns()->Assignments().empty()) {
        return SqlError("an Update needs update columns"), Status::kIoError;
    }
    std::string text;
    std::vector<Oid> types;
    PgParams params;
    // statement.Text() is passed as the text, so PrepareStatement's text check always holds here.
    if (!PrepareStatement(statement.Text(), statement, &text, &types, &params)) {
        return Status::kIoError;
    }
    for (const auto& a : statement.Columns()->Assignments()) {
        // Only main-table records are rewritten, so every assignment must target the main table.
        if (a.target.table != statement.MainTable())
            return SqlError("an Update writes fields of its main table only"), Status::kIoError;
    }
    PgFile* fs = MainFile(statement);
    if (fs == nullptr) return Status::kIoError;
    bool own = false;
    if (int16_t b = BeginWrite(&own)) return SqlError(text_error_sql_), EndWrite(own, b);
    if (int16_t b = Run("SAVEPOINT ctb_sql", "SAVEPOINT")) {
        SqlError(text_error_sql_);
        return EndWrite(own, b);
    }
    PgResult rows;
    // The selection runs in binary form (1) for Int and Bytes, and the rows are updated only when
    // it succeeds.
    const int16_t s = RunStatement(text, types, params, 1, &rows) ? UpdateRows(*fs, statement, rows)
                                                                  : Status::kIoError;
    return EndStatementWrite(own, s);
}

}  // namespace ctb::recordmgr
