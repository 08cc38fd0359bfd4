/*
 * Holds the single SQL state object and clears all or part of it.
 */
#include "sql/state.h"

namespace ctb {

SqlState& SqlGlobals() {
    static SqlState state;
    return state;
}

void CloseSqlConnections() {
    SqlGlobals().connections.clear();
}

void ResetSqlState() {
    SqlGlobals() = SqlState{};
}

}  // namespace ctb
