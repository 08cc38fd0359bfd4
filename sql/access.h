// Direct database access: ClsAccessoAdo reads the firm's server configuration, builds the
// connection string of its back end (SQL Server, MySQL, PostgreSQL, or the embedded SQLite
// default), runs one query and hands back a disconnected Recordset in which nulls can be
// replaced by neutral values.
//
// Connections are kept open for the process (sql/state.h), one per connection string: a query
// to the same back end, database and credentials reuses the open one instead of connecting
// again. Every query runs on its own in auto-commit, so nothing is held open between queries
// and each one sees what other processes committed before it. A kept connection whose link
// broke (server restarted, session killed) is dropped and the query runs once more on a new
// one; a kept SQLite connection whose file was replaced or removed is dropped before use.
//
// Every value that comes from an export or a user must reach SQL as a bound parameter ("?"
// in the text, the value in `params`); only names fixed by the program are put into the text.
// Failures are shown as numbered messages and answered with no result (std::nullopt), which
// callers treat as an empty result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/connection_string.h"
#include "sql/odbc.h"
#include "sql/recordset.h"
#include "sql/server_config.h"

namespace ctb {

// What the direct access needs of a program object of user management: its name (shown in
// messages) and where its archives lie.
struct ProgramLocation {
    std::string Name;
    std::string ArchiveDrive;  // "C:"
    std::string CompletePath;  // "\STUDIO\BIL"
};
using ProgramLocator = std::function<ProgramLocation(int32_t key, int32_t year)>;

// User access installs the locator that asks the program objects; until then (and in tools)
// DefaultProgramLocation serves.
void SetProgramLocator(ProgramLocator locator);
ProgramLocation LocateProgram(int32_t key, int32_t year);
// The installation of the run's program drive (or of the current folder's drive): the
// registry store's installation root of that drive.
ProgramLocation DefaultProgramLocation(int32_t key, int32_t year);

// The Windows path of ServerConfig.ini for a program.
std::string ServerConfigPath(int32_t key, int32_t year);

class ClsAccessoAdo {
  public:
    // Remembers the program and reads the configuration; builds the string with no catalogue.
    void SetApplication(int32_t program_key, int32_t year);

    // Runs `sql` with `params` bound to its "?" in order. `catalog` names the database on SQL
    // Server and on SQLite (empty: the program's own); MySQL and PostgreSQL always open the
    // firm's database.
    std::optional<Recordset> EseguiQuery(std::string_view sql, bool replace_null,
                                         std::string_view catalog = "",
                                         const std::vector<SqlParam>& params = {});

    // The reference of a table of `database` for a query: "[db]..table" on SQL Server without
    // DbUnico, the table alone otherwise.
    std::string PrepareTable(std::string_view database, std::string_view table) const;

    // Nulls become neutral values by field type (see access.cc); on PostgreSQL fields whose
    // name repeats an earlier one are dropped first; on MySQL tiny integers become booleans.
    // Leaves the cursor on the first row.
    void ReplaceDbNull(Recordset& rs) const;

    int16_t TipoSql() const { return settings_.TipoSql; }
    bool DbUnico() const { return settings_.DbUnico; }
    const std::string& CodiceStudio() const { return settings_.CodiceStudio; }
    DateTime NullDate() const { return DateTime{}; }
    // Whether a connection to this object's current target is kept open.
    bool ConnectionAlreadyOpen() const;

    // The string last built, in the firm's form, with its password and firm code masked;
    // empty before.
    std::string ConnectionStringForDisplay() const {
        return built_ ? ConnectionString(MaskedInputs(inputs_, settings_.CodiceStudio)) : "";
    }

  private:
    // Builds the strings for `catalog` unless already built for it; false (after a message)
    // when the object cannot connect at all.
    bool BuildConnectionString(std::string_view catalog);
    bool ServerBackEnd() const { return settings_.TipoSql != kSqlite; }

    bool application_set_ = false;
    int32_t program_key_ = 0;
    int32_t year_ = 0;
    std::string object_name_;
    std::string config_path_;
    ServerSettings settings_;
    bool built_ = false;
    std::string built_catalog_;
    ConnectionInputs inputs_;
    std::string connection_string_;  // the firm's form
    std::string odbc_string_;        // what the driver manager gets
};

}  // namespace ctb
