// ctb2bil-admin init.
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "platform/terminal.h"
#include "tools/admin.h"
#include "tools/install.h"

namespace ctb::tools {
namespace {

// The options are filled directly by CLI11. The drives stay as raw LETTER=PATH strings until
// RunInit parses them, and the password-source fields are consulted only for postgresql.
struct InitArgs {
    InstallOptions options;
    std::vector<std::string> drives;
    std::string archives = "sqlite";
    std::string password_env;
    bool password_stdin = false;
};

// The archives' server options: complete, and the password from where the user said (never
// from the command line, which every process listing shows).
bool TakeArchiveOptions(InitArgs& args) {
    // The postgresql flag follows --archives. For sqlite, any server option or password source is
    // refused rather than ignored.
    ArchiveOptions& a = args.options.archives;
    a.postgresql = args.archives == "postgresql";
    if (!a.postgresql) {
        if (!a.server.empty() || !a.user.empty() || !a.firm.empty() || args.password_stdin ||
            !args.password_env.empty()) {
            std::cerr << "ctb2bil-admin init: --server, --sql-user, --firm and the password "
                         "options go with --archives postgresql\n";
            return false;
        }
        return true;
    }
    // postgresql needs all three of server, role and firm.
    if (a.server.empty() || a.user.empty() || a.firm.empty()) {
        std::cerr << "ctb2bil-admin init: --archives postgresql needs --server, --sql-user and "
                     "--firm\n";
        return false;
    }
    // The environment variable wins when both password sources are given. With neither, no
    // password is read and the options are still accepted.
    if (!args.password_env.empty()) {
        const char* v = std::getenv(args.password_env.c_str());
        // Only an unset variable fails. A variable set to an empty string gives an empty password.
        if (v == nullptr) {
            std::cerr << "ctb2bil-admin init: the variable " << args.password_env
                      << " is not set\n";
            return false;
        }
        a.password = v;
    } else if (args.password_stdin &&
               !platform::ReadSecretLine("SqlPwd (one line on standard input): ", &a.password)) {
        std::cerr << "ctb2bil-admin init: no password read\n";
        return false;
    }
    return true;
}

int RunInit(InitArgs& args) {
    for (const std::string& d : args.drives) {
        // A drive needs at least three characters: a letter, '=' and a non-empty path. For
        // example, "D=/srv/ctb" gives letter 'D' and path "/srv/ctb", while "D=" and "DD/x" are
        // refused. The letter keeps its case.
        if (d.size() < 3 || d[1] != '=' || !std::isalpha(static_cast<unsigned char>(d[0]))) {
            std::cerr << "ctb2bil-admin init: --drive takes LETTER=PATH, not '" << d << "'\n";
            return 2;
        }
        // The order given is kept; the help names the first entry as the installation drive.
        args.options.drives.emplace_back(d[0], d.substr(2));
    }
    // Usage errors exit with 2. A failure while making the installation exits with 1.
    if (!TakeArchiveOptions(args)) return 2;
    std::vector<std::string> created;
    std::string error;
    if (!MakeInstallation(args.options, &created, &error)) {
        std::cerr << "ctb2bil-admin init: " << error << "\n";
        return 1;
    }
    // Joining reports a profile made for an existing installation. Otherwise both the installation
    // and the profile were created. Either way each created path is listed after.
    if (args.options.join)
        std::cout << "Machine profile in " << args.options.home << " made for the installation "
                  << args.options.root << ":\n";
    else
        std::cout << "Installation " << args.options.root << " created; machine profile in "
                  << args.options.home << ":\n";
    for (const std::string& c : created) std::cout << "  " << c << "\n";
    std::cout << "Use it with: export CTB2BIL_HOME=" << args.options.home << "\n";
    return 0;
}

}  // namespace

// Defaults are set before the options are registered, so any option not given keeps them.
void AddInitCommand(CLI::App& app, int* status) {
    auto args = std::make_shared<InitArgs>();
    args->options.defs_dir = DefaultDefsDir();
    args->options.data_dir = DefaultDataDir();
    CLI::App* cmd = app.add_subcommand(
        "init", "create an installation and its machine profile, or (--join) a profile only");
    cmd->add_option("--home", args->options.home, "folder of the machine profile (CTB2BIL_HOME)")
        ->required();
    cmd->add_option("--root", args->options.root, "installation root folder name, e.g. STUDIO")
        ->required();
    // --drive is required and binds to a vector, so it can be repeated.
    cmd->add_option("--drive", args->drives,
                    "drive mapping LETTER=PATH (repeatable); the first is the installation drive")
        ->required();
    cmd->add_flag("--join", args->options.join,
                  "make only a machine profile for the installation already on the drive "
                  "(another workstation, or another profile of this one)");
    cmd->add_option("--group", args->options.group,
                    "Unix group of the firm's users, owner of the shared folders (default: the "
                    "caller's primary group; joining: the installation's group)");
    cmd->add_flag("--force", args->options.force,
                  "replace an existing installation (joining: an existing machine profile)");
    cmd->add_option("--defs", args->options.defs_dir, "folder of the program files to install");
    cmd->add_option("--data", args->options.data_dir, "folder of the shipped reference data");
    // IsMember rejects any backend name other than the two listed.
    cmd->add_option("--archives", args->archives,
                    "where the archives live: sqlite (embedded, default) or postgresql")
        ->check(CLI::IsMember({"sqlite", "postgresql"}));
    ArchiveOptions& a = args->options.archives;
    cmd->add_option("--server", a.server,
                    "postgresql: the server (host name or socket folder), optionally ;PORT=n");
    cmd->add_option("--sql-user", a.user, "postgresql: the role the firm's programs log in as");
    cmd->add_option("--firm", a.firm,
                    "postgresql: the firm code (CodiceStudio); its database is CVSTUDIO-<code>");
    cmd->add_option("--sql-password-env", args->password_env,
                    "postgresql: read the password from this environment variable");
    cmd->add_flag("--sql-password-stdin", args->password_stdin,
                  "postgresql: read the password from standard input (one line)");
    // final_callback runs after the whole command line is parsed.
    cmd->final_callback([args, status] { *status = RunInit(*args); });
}

}  // namespace ctb::tools
