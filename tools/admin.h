// ctb2bil-admin's subcommands. Each subsystem adds its own commands to the application; a
// command's callback stores the process exit status in *status.
#pragma once

#include <CLI/CLI.hpp>

namespace ctb::tools {

void AddInitCommand(CLI::App& app, int* status);
void AddUserCommands(CLI::App& app, int* status);
void AddSqlCommands(CLI::App& app, int* status);
void AddArcCommands(CLI::App& app, int* status);
void AddExportCommands(CLI::App& app, int* status);

}  // namespace ctb::tools
