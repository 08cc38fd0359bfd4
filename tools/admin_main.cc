// ctb2bil-admin: installation and support commands.
#include "tools/admin.h"

int main(int argc, char** argv) {
    CLI::App app{"ctb2bil-admin: installation and support commands for ctb2bil"};
    app.require_subcommand(1);
    int status = 0;
    ctb::tools::AddInitCommand(app, &status);
    ctb::tools::AddUserCommands(app, &status);
    ctb::tools::AddSqlCommands(app, &status);
    ctb::tools::AddArcCommands(app, &status);
    ctb::tools::AddExportCommands(app, &status);
    // CLI11_PARSE returns from main with CLI11's own code on a parse error or --help. Otherwise
    // the chosen command's callback has already set status.
    CLI11_PARSE(app, argc, argv);
    return status;
}
