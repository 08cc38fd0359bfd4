// The entry procedure of ctb2bil and the start-up that reads the command line, builds the
// archive paths and checks the parameters.
#pragma once

#include <string_view>

namespace ctb {

// Exit statuses: schedulers depend on them.
enum ExitStatus : int {
    kExitRunEnded = 0,      // the run reached its end
    kExitStartStopped = 1,  // a check failed, user access was refused, another instance runs
    kExitFatal = 2,         // the orderly exit after a fatal message
};

enum class StartupOutcome {
    kStopped,      // a check or a step failed; nothing was written
    kNoUser,       // user access gave user number 0: the run ends without a listing
    kRunTransfer,  // every check passed
};

// Start-up steps 1 to 11 on a command line ("-ONLINE" included).
StartupOutcome StartUp(std::string_view command_line);

// The whole program: start guards, host form, start-up, transfer run, closing steps.
// Returns the exit status.
int EntryProcedure(std::string_view command_line);

}  // namespace ctb
