// The platform layer's process-wide state, kept in one place so a test can reset all of it.
// Internal to platform/: other folders use the accessors of the public headers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/profile.h"

namespace ctb::platform {

class Env;
class Presenter;

struct PlatformState {
    Env* env = nullptr;                     // nullptr: Env::Default()
    std::optional<MachineProfile> profile;  // read on first use
    std::unique_ptr<Presenter> presenter;   // nullptr: chosen on first use
    std::function<void()> before_box;       // run before every box (SetBeforeBoxHook)
    std::string unattended_log;             // Windows path of CTB2BIL.LOG, once known
    int log_user = 0;                       // user number written in CTB2BIL.LOG
    bool unattended_log_failed = false;     // a write to it failed (told once)
    bool unattended = false;                // the run has a user number
};

PlatformState& State();

}  // namespace ctb::platform
