/*
 * Implements the ODBC layer over the driver manager's wide entry points. Text is converted from
 * Windows-1252 to UTF-16 before every call and back after it. Execute, ExecuteBatch and Query each
 * allocate a Statement on the connection handle, then prepare, bind and run it. Query then reads
 * every row into a Recordset whose column types come from AdoTypeOf and steer how each value is
 * fetched. Failures fill an OdbcError either from the driver's diagnostic records (Collect) or
 * with a fixed message (Fail). The constructor allocates the environment and connection handles
 * once, Open must succeed before any statement runs, and transactions switch auto-commit on the
 * same connection handle.
 */
#include "sql/odbc.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>

#include "platform/odbc_env.h"
#include "platform/text.h"

// Wide and the reinterpret_casts below pass char16_t buffers as SQLWCHAR and read SQLWCHAR buffers
// as char16_t, which is only sound when the two have the same size.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide text is UTF-16");

namespace ctb {
namespace {

// Seconds a connection attempt may take before it is reported as failed.
constexpr SQLULEN kLoginTimeoutSeconds = 15;

// The pointer is into the string's own storage. The string must outlive the call, or for a bound
// parameter the whole execution, which is why Statement keeps parameter texts in texts_.
SQLWCHAR* Wide(std::u16string& s) {
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

// Reads up to 8 diagnostic records in order and stops at the first one that cannot be read. The
// first record sets number and state. Every record is appended as "[state] text", separated by ";
// ". When there are no records, number stays -1, state stays empty and a fixed description is
// used.
void Collect(SQLSMALLINT type, SQLHANDLE handle, OdbcError* error) {
    if (error == nullptr) return;
    error->number = -1;
    error->state.clear();
    error->description.clear();
    for (SQLSMALLINT i = 1; i <= 8; ++i) {
        // Six units hold the five-character SQLSTATE plus its terminator. A message longer than
        // 1023 units comes back cut to the buffer.
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024] = {};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, state, &native, text, 1024, &length)))
            break;
        if (i == 1) {
            error->number = native;
            error->state = Utf16ToCp1252(reinterpret_cast<const char16_t*>(state));
        }
        if (!error->description.empty()) error->description += "; ";
        const auto* s = reinterpret_cast<const char16_t*>(state);
        const auto* t = reinterpret_cast<const char16_t*>(text);
        error->description += "[" + Utf16ToCp1252(s) + "] " + Utf16ToCp1252(t);
    }
    if (error->description.empty()) error->description = "errore ODBC senza descrizione";
}

// Used for failures raised here rather than by the driver. The state is left empty, so Lost never
// reads these failures as class 08.
void Fail(OdbcError* error, std::string text) {
    if (error == nullptr) return;
    error->number = -1;
    error->state.clear();
    error->description = std::move(text);
}

// Maps the SQL type of a result column to the ad* code stored in its FieldDef, and ReadValue later
// picks the C type from that code. For example, SQL_DECIMAL becomes adNumeric and is read as a
// double. A type not listed becomes adVarChar and is read as text.
int16_t AdoTypeOf(SQLSMALLINT sql_type) {
    switch (sql_type) {
        case SQL_SMALLINT:
            return adSmallInt;
        case SQL_INTEGER:
            return adInteger;
        case SQL_REAL:
            return adSingle;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return adDouble;
        case SQL_BIT:
            return adBoolean;
        case SQL_TINYINT:
            return adTinyInt;
        case SQL_BIGINT:
            return adBigInt;
        case SQL_GUID:
            return adGUID;
        case SQL_BINARY:
            return adBinary;
        case SQL_VARBINARY:
            return adVarBinary;
        case SQL_LONGVARBINARY:
            return adLongVarBinary;
        case SQL_CHAR:
            return adChar;
        case SQL_WCHAR:
            return adWChar;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            return adNumeric;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            return adDBDate;
        case SQL_TYPE_TIME:
        case SQL_TIME:
            return adDBTime;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            return adDBTimeStamp;
        case SQL_VARCHAR:
            return adVarChar;
        case SQL_LONGVARCHAR:
            return adLongVarChar;
        case SQL_WVARCHAR:
            return adVarWChar;
        case SQL_WLONGVARCHAR:
            return adLongVarWChar;
        default:
            return adVarChar;  // driver-specific types read as text
    }
}

}  // namespace

// ---- text at the boundary ----------------------------------------------------------------

std::u16string Cp1252ToUtf16(std::string_view text) {
    // Goes through UTF-8 and decodes it by hand. The lead byte gives the length (from 0xF0 four
    // bytes, from 0xE0 three, from 0xC0 two) and its low bits. Each continuation byte adds six
    // bits. For example, E2 82 AC gives 0x2, then 0x82, then 0x20AC, which is stored as one unit.
    const std::string u8 = platform::Cp1252ToUtf8(text);
    std::u16string out;
    // A UTF-16 result never has more units than the UTF-8 text has bytes, so this reservation is
    // enough.
    out.reserve(u8.size());
    for (size_t i = 0; i < u8.size();) {
        const auto c = static_cast<unsigned char>(u8[i]);
        char32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0)
            n = 4, cp = c & 0x07;
        else if (c >= 0xE0)
            n = 3, cp = c & 0x0F;
        else if (c >= 0xC0)
            n = 2, cp = c & 0x1F;
        if (i + n > u8.size()) break;  // Cp1252ToUtf8 never cuts a sequence
        for (size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(u8[i + k]) & 0x3F);
        i += n;
        // Code points past 0xFFFF become a surrogate pair. For example, 0x1F600 minus 0x10000 is
        // 0xF600, giving 0xD800 + 0x3D = 0xD83D and then 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Reverses Cp1252ToUtf16. It rebuilds code points, including surrogate pairs, encodes them as
// UTF-8, and leaves the step down to Windows-1252 to platform::Utf8ToCp1252.
std::string Utf16ToCp1252(std::u16string_view text) {
    std::string u8;
    u8.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high unit followed by a low unit joins into one code point. For example, D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;  // a lone surrogate
        }
        // UTF-8 length by range: one byte below 0x80, two below 0x800, three below 0x10000, four
        // above.
        if (cp < 0x80) {
            u8 += static_cast<char>(cp);
        } else if (cp < 0x800) {
            u8 += static_cast<char>(0xC0 | (cp >> 6));
            u8 += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            u8 += static_cast<char>(0xE0 | (cp >> 12));
            u8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            u8 += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            u8 += static_cast<char>(0xF0 | (cp >> 18));
            u8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            u8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            u8 += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return platform::Utf8ToCp1252(u8);
}

// ---- statements --------------------------------------------------------------------------

// One statement handle with its bound parameter buffers, which must live until it runs.
class OdbcConnection::Statement {
  public:
    // A failed allocation leaves handle_ null. Prepare reports that, which is why every caller
    // prepares before binding or running.
    explicit Statement(void* dbc) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &handle_))) handle_ = nullptr;
    }
    ~Statement() {
        if (handle_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
    }
    // A copy would free the same statement handle twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Prepare(std::string_view sql, OdbcError* error) {
        if (handle_ == nullptr) return Fail(error, "impossibile allocare l'istruzione"), false;
        std::u16string text = Cp1252ToUtf16(sql);
        // The length is given in UTF-16 units, not bytes.
        return Check(SQLPrepareW(handle_, Wide(text), static_cast<SQLINTEGER>(text.size())), error);
    }

    // Clears the previous row's bindings and sizes every buffer before any binding is made. The
    // vectors are not resized afterwards, so the addresses handed to the driver stay valid until
    // Run. ExecuteBatch calls this once per row on the same prepared statement.
    bool Bind(const std::vector<SqlParam>& params, OdbcError* error) {
        SQLFreeStmt(handle_, SQL_RESET_PARAMS);
        texts_.assign(params.size(), {});
        numbers_.assign(params.size(), 0);
        reals_.assign(params.size(), 0);
        lengths_.assign(params.size(), 0);
        for (size_t i = 0; i < params.size(); ++i)
            if (!BindOne(static_cast<SQLUSMALLINT>(i + 1), params[i], i, error)) return false;
        return true;
    }

    // SQL_NO_DATA is counted as success; for example, an UPDATE or DELETE that matches no rows
    // returns it.
    bool Run(OdbcError* error) {
        const SQLRETURN r = SQLExecute(handle_);
        return r == SQL_NO_DATA || Check(r, error);
    }

    bool Read(Recordset* result, OdbcError* error);

  private:
    bool Check(SQLRETURN r, OdbcError* error) {
        if (SQL_SUCCEEDED(r)) return true;
        Collect(SQL_HANDLE_STMT, handle_, error);
        return false;
    }

    // Parameter n is 1-based and i is the slot in the buffers. For text, lengths_[i] is both the
    // byte length and the length indicator. For example, "abc" is 3 units, length 6 and column
    // size 3, while an empty string still declares size 1. A null binds no buffer, only the
    // SQL_NULL_DATA indicator.
    bool BindOne(SQLUSMALLINT n, const SqlParam& p, size_t i, OdbcError* error) {
        SQLRETURN r;
        if (const auto* text = std::get_if<std::string>(&p)) {
            texts_[i] = Cp1252ToUtf16(*text);
            lengths_[i] = static_cast<SQLLEN>(texts_[i].size() * sizeof(char16_t));
            const SQLULEN size = texts_[i].empty() ? 1 : texts_[i].size();
            r = SQLBindParameter(handle_, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, size, 0,
                                 Wide(texts_[i]), lengths_[i], &lengths_[i]);
        } else if (const auto* number = std::get_if<int64_t>(&p)) {
            numbers_[i] = *number;
            r = SQLBindParameter(handle_, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                 &numbers_[i], 0, nullptr);
        } else if (const auto* real = std::get_if<double>(&p)) {
            reals_[i] = *real;
            r = SQLBindParameter(handle_, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                 &reals_[i], 0, nullptr);
        } else {
            lengths_[i] = SQL_NULL_DATA;
            r = SQLBindParameter(handle_, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0,
                                 nullptr, 0, &lengths_[i]);
        }
        return Check(r, error);
    }

    bool ReadText(SQLUSMALLINT col, ColumnValue* value, OdbcError* error);
    bool ReadBytes(SQLUSMALLINT col, ColumnValue* value, OdbcError* error);
    bool ReadValue(SQLUSMALLINT col, int16_t type, ColumnValue* value, OdbcError* error);

    // Slot i of each vector belongs to parameter i + 1.
    SQLHSTMT handle_ = nullptr;
    std::vector<std::u16string> texts_;
    std::vector<int64_t> numbers_;
    std::vector<double> reals_;
    std::vector<SQLLEN> lengths_;
};

// Reads long text in chunks. The driver writes at most kRoom bytes of data, then its terminator. A
// reported length that fits marks the last piece. A longer or unknown total means the buffer is
// full, so 2047 units are kept and the call is repeated. For example, a value of 3000 units first
// reports 6000 bytes and 2047 units are kept; the next call reports 1906 bytes, and those 953
// units end the loop.
bool OdbcConnection::Statement::ReadText(SQLUSMALLINT col, ColumnValue* value, OdbcError* error) {
    std::u16string text;
    char16_t buffer[2048];
    constexpr SQLLEN kRoom = sizeof(buffer) - sizeof(char16_t);  // the driver adds a 0
    for (;;) {
        SQLLEN length = 0;
        const SQLRETURN r = SQLGetData(handle_, col, SQL_C_WCHAR, buffer, sizeof(buffer), &length);
        // No more data after earlier chunks ends the value with what has been gathered.
        if (r == SQL_NO_DATA) break;
        if (!Check(r, error)) return false;
        if (length == SQL_NULL_DATA) return *value = std::monostate{}, true;
        if (length != SQL_NO_TOTAL && length <= kRoom) {
            text.append(buffer, static_cast<size_t>(length) / sizeof(char16_t));
            break;
        }
        text.append(buffer, static_cast<size_t>(kRoom) / sizeof(char16_t));
    }
    *value = Utf16ToCp1252(text);
    return true;
}

// The same chunked scheme as ReadText, except binary data has no terminator, so a full 4096-byte
// buffer is kept on each pass.
bool OdbcConnection::Statement::ReadBytes(SQLUSMALLINT col, ColumnValue* value, OdbcError* error) {
    Bytes bytes;
    char buffer[4096];
    for (;;) {
        SQLLEN length = 0;
        const SQLRETURN r = SQLGetData(handle_, col, SQL_C_BINARY, buffer, sizeof(buffer), &length);
        if (r == SQL_NO_DATA) break;
        if (!Check(r, error)) return false;
        if (length == SQL_NULL_DATA) return *value = std::monostate{}, true;
        if (length != SQL_NO_TOTAL && length <= static_cast<SQLLEN>(sizeof(buffer))) {
            bytes.data.append(buffer, static_cast<size_t>(length));
            break;
        }
        bytes.data.append(buffer, sizeof(buffer));
    }
    *value = std::move(bytes);
    return true;
}

// Fixed-size types are fetched in one call into a C type wide enough for every ad* code of their
// case. Dates and timestamps share the timestamp struct. A time becomes a DateTime on 1899-12-30
// with the time of day. The value is stored before the return code is checked, and the null
// indicator then overrides it.
bool OdbcConnection::Statement::ReadValue(SQLUSMALLINT col, int16_t type, ColumnValue* value,
                                          OdbcError* error) {
    SQLLEN length = 0;
    SQLRETURN r;
    switch (type) {
        case adBoolean: {
            unsigned char bit = 0;
            r = SQLGetData(handle_, col, SQL_C_BIT, &bit, sizeof(bit), &length);
            *value = bit != 0;
            break;
        }
        case adSmallInt:
        case adInteger:
        case adTinyInt:
        case adUnsignedTinyInt:
        case adBigInt: {
            int64_t n = 0;
            r = SQLGetData(handle_, col, SQL_C_SBIGINT, &n, sizeof(n), &length);
            *value = n;
            break;
        }
        case adSingle:
        case adDouble:
        case adNumeric: {
            double d = 0;
            r = SQLGetData(handle_, col, SQL_C_DOUBLE, &d, sizeof(d), &length);
            *value = d;
            break;
        }
        case adDBDate:
        case adDBTimeStamp: {
            SQL_TIMESTAMP_STRUCT ts{};
            r = SQLGetData(handle_, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof(ts), &length);
            *value = DateTime{static_cast<int16_t>(ts.year),   static_cast<int16_t>(ts.month),
                              static_cast<int16_t>(ts.day),    static_cast<int16_t>(ts.hour),
                              static_cast<int16_t>(ts.minute), static_cast<int16_t>(ts.second)};
            break;
        }
        case adDBTime: {
            SQL_TIME_STRUCT t{};
            r = SQLGetData(handle_, col, SQL_C_TYPE_TIME, &t, sizeof(t), &length);
            *value = DateTime{1899,
                              12,
                              30,
                              static_cast<int16_t>(t.hour),
                              static_cast<int16_t>(t.minute),
                              static_cast<int16_t>(t.second)};
            break;
        }
        case adBinary:
        case adVarBinary:
        case adLongVarBinary:
            return ReadBytes(col, value, error);
        default:
            return ReadText(col, value, error);
    }
    if (!Check(r, error)) return false;
    if (length == SQL_NULL_DATA) *value = std::monostate{};
    return true;
}

// Describes every column into a FieldDef first, then fetches every row. The columns of each row
// are read in ascending order, the order ODBC allows SQLGetData by default, each according to its
// field's Type.
bool OdbcConnection::Statement::Read(Recordset* result, OdbcError* error) {
    *result = Recordset{};
    SQLSMALLINT columns = 0;
    if (!Check(SQLNumResultCols(handle_, &columns), error)) return false;
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT name_length = 0, sql_type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!Check(SQLDescribeColW(handle_, static_cast<SQLUSMALLINT>(c), name, 256, &name_length,
                                   &sql_type, &size, &digits, &nullable),
                   error))
            return false;
        FieldDef f;
        f.Name = Utf16ToCp1252(reinterpret_cast<const char16_t*>(name));
        f.Type = AdoTypeOf(sql_type);
        // Sizes are clamped to their fields: for example, a size of 300 keeps DefinedSize 300 but
        // Precision 255, and sizes above 0x7FFFFFFF are capped there.
        f.DefinedSize = static_cast<int32_t>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
        f.Attributes = nullable == SQL_NO_NULLS ? 0 : adFldIsNullable;
        f.Precision = static_cast<uint8_t>(size > 255 ? 255 : size);
        f.NumericScale = static_cast<int8_t>(digits);
        result->AppendField(std::move(f));
    }
    for (;;) {
        const SQLRETURN r = SQLFetch(handle_);
        if (r == SQL_NO_DATA) break;
        if (!Check(r, error)) return false;
        std::vector<ColumnValue> row(static_cast<size_t>(columns));
        for (SQLSMALLINT c = 1; c <= columns; ++c)
            if (!ReadValue(static_cast<SQLUSMALLINT>(c), result->Fields()[c - 1].Type, &row[c - 1],
                           error))
                return false;
        result->AppendRow(std::move(row));
    }
    // The result is left on its first row for the caller.
    result->MoveFirst();
    return true;
}

// ---- connection --------------------------------------------------------------------------

OdbcConnection::OdbcConnection() {
    // Runs before the environment handle exists. A failed allocation leaves env_ or dbc_ null, and
    // Open then reports the driver manager unavailable.
    platform::PrepareOdbcEnvironment();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
        env_ = nullptr;
        return;
    }
    // ODBC requires the version to be declared on the environment before a connection handle is
    // allocated from it.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) dbc_ = nullptr;
}

// Disconnects first, then frees the connection handle before the environment, the order ODBC
// requires.
OdbcConnection::~OdbcConnection() {
    Close();
    if (dbc_ != nullptr) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

// The login timeout is set before each attempt. SQL_DRIVER_NOPROMPT makes missing connection
// details fail instead of prompting. On failure open_ stays false and the diagnostics come from
// the connection handle.
bool OdbcConnection::Open(const std::string& connection_string, OdbcError* error) {
    Close();
    if (dbc_ == nullptr) return Fail(error, "driver manager ODBC non disponibile"), false;
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
    std::u16string text = Cp1252ToUtf16(connection_string);
    const SQLRETURN r =
        SQLDriverConnectW(dbc_, nullptr, Wide(text), static_cast<SQLSMALLINT>(text.size()), nullptr,
                          0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(r)) {
        Collect(SQL_HANDLE_DBC, dbc_, error);
        return false;
    }
    open_ = true;
    return true;
}

// Calling this on a closed connection does nothing, which is why Open and the destructor can
// always call it.
void OdbcConnection::Close() {
    if (!open_) return;
    SQLDisconnect(dbc_);
    open_ = false;
}

// A closed connection counts as lost. For example, state "08S01" matches the prefix test. If the
// dead-connection attribute cannot be read, the connection is reported as not lost.
bool OdbcConnection::Lost(const OdbcError& last_error) const {
    if (!open_) return true;
    // Class 08 is the connection exceptions of every driver; the attribute covers drivers that
    // report a lost link under a general state.
    if (last_error.state.rfind("08", 0) == 0) return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    return SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
           dead == SQL_CD_TRUE;
}

bool OdbcConnection::Execute(std::string_view sql, const std::vector<SqlParam>& params,
                             OdbcError* error) {
    // A single run is a batch of one row.
    return ExecuteBatch(sql, {params}, error);
}

// Stops at the first row whose binding or run fails, and rows already run are not undone here.
// With no rows, the statement is only prepared and the call returns true.
bool OdbcConnection::ExecuteBatch(std::string_view sql,
                                  const std::vector<std::vector<SqlParam>>& rows,
                                  OdbcError* error) {
    if (!open_) return Fail(error, "connessione non aperta"), false;
    Statement st(dbc_);
    if (!st.Prepare(sql, error)) return false;
    for (const auto& row : rows)
        if (!st.Bind(row, error) || !st.Run(error)) return false;
    return true;
}

bool OdbcConnection::Query(std::string_view sql, const std::vector<SqlParam>& params,
                           Recordset* result, OdbcError* error) {
    if (!open_) return Fail(error, "connessione non aperta"), false;
    Statement st(dbc_);
    // The steps short-circuit, so the first failure is the one reported in *error.
    return st.Prepare(sql, error) && st.Bind(params, error) && st.Run(error) &&
           st.Read(result, error);
}

bool OdbcConnection::BeginTransaction(OdbcError* error) {
    if (!open_) return Fail(error, "connessione non aperta"), false;
    // With auto-commit off, the next statement opens the transaction implicitly.
    const SQLRETURN r = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (SQL_SUCCEEDED(r)) return true;
    Collect(SQL_HANDLE_DBC, dbc_, error);
    return false;
}

bool OdbcConnection::EndTransaction(bool commit, OdbcError* error) {
    if (!open_) return Fail(error, "connessione non aperta"), false;
    // Auto-commit is turned back on whether or not the end succeeded, so the connection always
    // leaves transaction mode. The return value reflects only the commit or rollback itself.
    const bool ended =
        SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK));
    if (!ended) Collect(SQL_HANDLE_DBC, dbc_, error);
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                      0);
    return ended;
}

bool OdbcConnection::Commit(OdbcError* error) {
    return EndTransaction(true, error);
}
bool OdbcConnection::Rollback(OdbcError* error) {
    return EndTransaction(false, error);
}

}  // namespace ctb
