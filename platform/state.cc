/*
 * Holds one function-local PlatformState, built on the first State() call; ResetPlatformState
 * replaces all of it with defaults.
 */
#include "platform/state.h"

#include "platform/platform.h"
#include "platform/presenter.h"

namespace ctb::platform {

PlatformState& State() {
    static PlatformState state;
    return state;
}

void ResetPlatformState() {
    State() = PlatformState{};
}

}  // namespace ctb::platform
