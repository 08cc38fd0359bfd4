/*
 * A function-local static keeps the state, and ResetEnvState overwrites it in place.
 */
#include "env/globals.h"

namespace ctb {

EnvState& EnvGlobals() {
    static EnvState state;
    return state;
}

void ResetEnvState() {
    EnvGlobals() = EnvState{};
}

}  // namespace ctb
