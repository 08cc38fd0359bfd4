/*
 * The look-ups all take one path. FirstRow builds a SELECT on a shared table with the code as its
 * single parameter, runs it through a ClsAccessoAdo set to the shared-tables program, and keeps
 * the recordset only when it has a row. FindMunicipality and Description then read named columns
 * from that row. The Lookup functions turn any miss into empty values.
 */
#include "sql/lookups.h"

#include "platform/text.h"
#include "sql/access.h"

namespace ctb {
namespace {

// The first row of `table` whose `key_column` equals the code; nullopt when none.
std::optional<Recordset> FirstRow(std::string_view table, std::string_view key_column,
                                  std::string_view code, bool* failed) {
    // A fresh access object is made on each call, so no connection or recordset is kept between
    // look-ups.
    ClsAccessoAdo ado;
    ado.SetApplication(kSharedTablesProgram, 0);
    // Only the table and key column names are pasted into the text, and callers here pass them as
    // fixed literals; the code itself goes in through "?".
    const std::string sql = "SELECT * FROM " + ado.PrepareTable(kSharedTablesCatalog, table) +
                            " WHERE " + std::string(key_column) + " = ?";
    std::optional<Recordset> rs =
        ado.EseguiQuery(sql, true, kSharedTablesCatalog, {platform::TrimRight(code)});
    // *failed reflects only whether the query produced a recordset. An empty result leaves it
    // false, which is how a caller tells "no such code" from "query failed". A null pointer skips
    // this.
    if (failed) *failed = !rs.has_value();
    // Both a failed query and a query with no rows end up here as nullopt.
    if (!rs || rs->AtEnd()) return std::nullopt;
    return rs;
}

std::optional<std::string> Description(std::string_view table, std::string_view key_column,
                                       std::string_view code, std::string_view column,
                                       bool* failed) {
    const std::optional<Recordset> rs = FirstRow(table, key_column, code, failed);
    if (!rs) return std::nullopt;
    return rs->Text(column);
}

}  // namespace

std::optional<Municipality> FindMunicipality(std::string_view cadastral_code, bool* failed) {
    const std::optional<Recordset> rs =
        FirstRow("T160Comuni", "PK_CodiceCat", cadastral_code, failed);
    if (!rs) return std::nullopt;
    return Municipality{rs->Text("T160_Comune"), rs->Text("T160_Cap"), rs->Text("T160_Provincia")};
}

std::optional<std::string> FindActivityDescription(std::string_view activity_code, bool* failed) {
    return Description("T125CodiciAttivita2008", "PK_CodiceIstatAtt", activity_code,
                       "T125_Descrizione", failed);
}

std::optional<std::string> FindNationDescription(std::string_view nation_code, bool* failed) {
    return Description("T149Nazioni", "PK_CodiceNaz", nation_code, "T149_Descrizione", failed);
}

Municipality LookupMunicipality(std::string_view cadastral_code) {
    // The default null `failed` and value_or fold a failure and a miss together into a
    // Municipality whose three fields are empty.
    return FindMunicipality(cadastral_code).value_or(Municipality{});
}

std::string LookupActivityDescription(std::string_view activity_code) {
    return FindActivityDescription(activity_code).value_or("");
}

std::string LookupNationDescription(std::string_view nation_code) {
    return FindNationDescription(nation_code).value_or("");
}

}  // namespace ctb
