// The run-control subsystem's process-wide state, in one place so tests can reset it.
#pragma once

#include <memory>

#include "run/params.h"
#include "run/progress.h"
#include "sql/access.h"

namespace ctb {

struct RunState {
    RunParameters params;
    FrmElab progress;
    TransferProgressLine progress_line;
    // The direct database access of the run (application 37), made at the start of the run.
    std::unique_ptr<ClsAccessoAdo> database_access;
};

RunState& RunGlobals();
void ResetRunState();

}  // namespace ctb
