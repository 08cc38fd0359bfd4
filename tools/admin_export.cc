// ctb2bil-admin check-export: the pre-flight check of an export folder.
#include <iostream>

#include "tools/admin.h"
#include "tools/check_export.h"
#include "tools/export_model.h"
#include "tools/install.h"

namespace ctb::tools {

// The definitions folder defaults to DefaultDefsDir() at registration, and capture_default_str
// shows it in the help.
void AddExportCommands(CLI::App& app, int* status) {
    struct Args {
        std::string folder;
        std::string period;
        std::string defs = DefaultDefsDir();
    };
    auto args = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand(
        "check-export",
        "check the section files of an export folder before a transfer; writes nothing. Exit "
        "0 clean, 1 findings (FILE:LINE:OFFSET: message), 2 no such folder");
    cmd->add_option("FOLDER", args->folder, "the export (import) folder")->required();
    cmd->add_option("--period", args->period,
                    "period ddmmyyyy-ddmmyyyy: movement dates must lie inside it");
    cmd->add_option("--defs", args->defs, "folder of the compiled definitions")
        ->capture_default_str();
    cmd->callback([args, status] {
        CheckOptions options;
        options.folder = args->folder;
        // Without --period, the options' period fields keep their defaults. A malformed period and
        // a definitions load failure both exit with kCheckNoFolder, as a missing folder does.
        if (!args->period.empty() &&
            !ParsePeriod(args->period, &options.period_start, &options.period_end)) {
            std::cerr << "ctb2bil-admin check-export: --period must be ddmmyyyy-ddmmyyyy\n";
            *status = kCheckNoFolder;
            return;
        }
        std::vector<SectionLayout> layouts;
        std::string error;
        if (!LoadSectionLayouts(args->defs, &layouts, &error)) {
            std::cerr << "ctb2bil-admin check-export: " << error << "\n";
            *status = kCheckNoFolder;
            return;
        }
        *status = CheckExport(options, layouts, std::cout, std::cerr);
        if (*status == kCheckNoFolder) return;
        std::cout.flush();
    });
}

}  // namespace ctb::tools
