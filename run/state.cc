/*
 * One static RunState serves the whole process; ResetRunState replaces it with defaults.
 */
#include "run/state.h"

namespace ctb {

RunState& RunGlobals() {
    static RunState state;
    return state;
}

void ResetRunState() {
    RunGlobals() = RunState{};
}

}  // namespace ctb
