// A thin RAII layer over the ODBC driver manager: one connection, statements with bound
// parameters, results read into a disconnected Recordset. Text crosses the driver in UTF-16
// (so every driver converts from its own encoding the same way) and is held in Windows-1252.
// Every call reports failure through its return value and an OdbcError; none throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sql/recordset.h"

namespace ctb {

// A value bound to a "?" of the statement: null, integer, number or Windows-1252 text.
using SqlParam = std::variant<std::monostate, int64_t, double, std::string>;

struct OdbcError {
    int32_t number = 0;       // the driver's native error, or -1 when it gives none
    std::string state;        // the SQLSTATE of the first diagnostic record; empty when none
    std::string description;  // "[SQLSTATE] text" of every diagnostic record, Windows-1252
};

class OdbcConnection {
  public:
    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // Connects with an ODBC connection string (no prompt). Closes an open connection first.
    bool Open(const std::string& connection_string, OdbcError* error);
    void Close();
    bool IsOpen() const { return open_; }
    // Whether the link to the database is gone (an open connection that failed on a lost
    // link: a server restarted or a session killed). A driver that cannot tell says no.
    bool Lost(const OdbcError& last_error) const;

    // Runs a statement that returns no rows.
    bool Execute(std::string_view sql, const std::vector<SqlParam>& params, OdbcError* error);
    // Prepares `sql` once and runs it for every parameter row (a bulk insert).
    bool ExecuteBatch(std::string_view sql, const std::vector<std::vector<SqlParam>>& rows,
                      OdbcError* error);
    // Runs a query and reads all its rows into *result (replaced).
    bool Query(std::string_view sql, const std::vector<SqlParam>& params, Recordset* result,
               OdbcError* error);

    // Explicit transactions: BeginTransaction turns auto-commit off until Commit or Rollback.
    bool BeginTransaction(OdbcError* error);
    bool Commit(OdbcError* error);
    bool Rollback(OdbcError* error);

  private:
    class Statement;
    bool EndTransaction(bool commit, OdbcError* error);

    void* env_ = nullptr;  // SQLHENV
    void* dbc_ = nullptr;  // SQLHDBC
    bool open_ = false;
};

// UTF-16 <-> Windows-1252 at the driver boundary (through UTF-8).
std::u16string Cp1252ToUtf16(std::string_view text);
std::string Utf16ToCp1252(std::u16string_view text);

}  // namespace ctb
