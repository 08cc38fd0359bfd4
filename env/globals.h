// The environment subsystem's process-wide state, in one place so tests can reset it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <optional>
#include <vector>

#include "env/archive_paths.h"
#include "env/locks.h"
#include "env/logging.h"
#include "env/messages.h"
#include "env/user_access.h"

#include "platform/env.h"
#include "platform/filelock.h"

namespace ctb {

struct ClosingStep {
    std::string name;
    std::function<void()> run;
};

struct EnvState {
    MessageCollection messages;
    bool shutdown_under_way = false;
    std::string interruption;  // why the program was interrupted (InterruptProgram)
    // Called before a fatal box: the file engine undoes the unit of work in progress, which
    // the box's own commit would otherwise keep half written.
    std::function<void()> before_fatal_box;
    std::multimap<int, ClosingStep> closing_steps;  // by ClosingOrder
    std::unique_ptr<platform::FileLock> instance_guard;
    int last_file_error = 0;
    std::map<int, std::unique_ptr<platform::ReadableFile>> binary_files;
    int next_file_number = 1;
    ArchivePaths archive_paths;
    CurrentUserInfoRec user;
    UserAccessState user_access;
    LockState locks;
    TimingLogState timing;
    std::string start_user_name;  // user name given at the start of user access
    std::string install_root;
    std::optional<bool> debug_messages;  // DebugMessagesEnabled, once read
    class FrmRidotto* current_form = nullptr;
    std::string focused_control;
};

EnvState& EnvGlobals();

// Forgets the whole environment state (messages, closing steps, open files, user info, timing
// log, form stack). For tests.
void ResetEnvState();

}  // namespace ctb
