#include "sql/state.h"

namespace ctb {

SqlState& SqlGlobals() {
    static SqlState state;
    return state;
}

void ResetSqlState() {
    SqlGlobals() = SqlState{};
}

}  // namespace ctb
