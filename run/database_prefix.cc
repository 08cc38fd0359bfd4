/*
 * Builds the firm's database name prefix from the database access of application 26.
 */
#include "run/archive_checks.h"
#include "sql/access.h"

namespace ctb {

std::string FirmDatabasePrefix() {
    ClsAccessoAdo access;
    access.SetApplication(26, 0);
    if (access.DbUnico() && !access.CodiceStudio().empty()) return "-" + access.CodiceStudio();
    return std::string();
}

}  // namespace ctb
