// The SQL access subsystem's process-wide state, in one place so tests can reset it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sql/access.h"

namespace ctb {

struct SqlState {
    std::optional<std::string> server_config_text;  // ServerConfig.ini, once read
    bool server_config_found = false;
    ProgramLocator program_locator;  // empty: DefaultProgramLocation
};

SqlState& SqlGlobals();

// Forgets the held ServerConfig.ini text and the program locator. For tests.
void ResetSqlState();

}  // namespace ctb
