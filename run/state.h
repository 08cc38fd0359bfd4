// The run-control subsystem's process-wide state, in one place so tests can reset it.
#pragma once

#include "run/params.h"
#include "run/progress.h"

namespace ctb {

struct RunState {
    RunParameters params;
    FrmElab progress;
    TransferProgressLine progress_line;
};

RunState& RunGlobals();
void ResetRunState();

}  // namespace ctb
