// ctb2bil-admin user add|list|passwd|remove and program list|set: the users and programs of
// the installation's user-management store. Passwords are read from the terminal (without
// echo) or from standard input, never from the command line.
#include <cstdlib>
#include <iostream>
#include <memory>

#include "env/user_access.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "tools/admin.h"
#include "usermgmt/admin.h"

namespace ctb::tools {
namespace {

// The folder and access code together are passed to every usermgmt call.
struct Store {
    std::string folder;
    std::string code;
};

// The store of the installation the machine profile describes; false after saying why.
bool FindStore(const std::string& home, Store* store, const char* command) {
    // --home replaces CTB2BIL_HOME for this process and reloads the profile, so the folder lookups
    // below follow it. Without --home, the inherited environment decides.
    if (!home.empty()) {
        ::setenv("CTB2BIL_HOME", home.c_str(), 1);
        platform::ReloadProfile();
    }
    // The presence of drvArc.ini in the install folder is the test for an installation.
    if (!platform::IsFile(UserInstallFolder() + "drvArc.ini")) {
        std::cerr << "ctb2bil-admin " << command << ": no installation in the machine profile "
                  << platform::HomeFolder() << " (set CTB2BIL_HOME or --home)\n";
        return false;
    }
    store->folder = UserManagementDataFolder();
    std::string error;
    // The access code is read from the data folder; a non-zero result means failure, with the
    // error text in Windows-1252.
    if (UserManagementAccessCode(store->folder, &store->code, &error) != 0) {
        std::cerr << "ctb2bil-admin " << command << ": " << platform::Cp1252ToUtf8(error) << "\n";
        return false;
    }
    return true;
}

// Success gives 0. Anything else prints the error and gives 1, the same status these commands use
// when the store is not found.
int Report(bool ok, const std::string& error, const char* command) {
    if (ok) return 0;
    std::cerr << "ctb2bil-admin " << command << ": " << error << "\n";
    return 1;
}

std::string Shown(const std::string& cp1252) {
    return platform::Cp1252ToUtf8(cp1252);
}

// One instance serves every user subcommand. add uses number, name, alias and programs; passwd and
// remove use user.
struct UserArgs {
    std::string home;
    int number = 0;
    std::string name, alias, user;
    std::vector<std::string> programs;
};

int RunUserAdd(const UserArgs& a) {
    Store s;
    if (!FindStore(a.home, &s, "user add")) return 1;
    usermgmt::NewUser wanted;
    wanted.number = static_cast<int16_t>(a.number);
    wanted.name = platform::Utf8ToCp1252(a.name);
    wanted.alias = platform::Utf8ToCp1252(a.alias);
    // Each program code is converted to Windows-1252. With no --program the list stays empty,
    // which the help describes as all programs.
    for (const std::string& p : a.programs) wanted.programs.push_back(platform::Utf8ToCp1252(p));
    std::string error;
    const int status =
        Report(usermgmt::AddUser(s.folder, s.code, wanted, &error), error, "user add");
    // The passwd hint is printed only after a successful add.
    if (status == 0)
        std::cout << "User " << a.number << " " << a.name
                  << " added; give it a password with: ctb2bil-admin user passwd " << a.number
                  << "\n";
    return status;
}

int RunUserList(const UserArgs& a) {
    Store s;
    if (!FindStore(a.home, &s, "user list")) return 1;
    std::string error;
    const auto users = usermgmt::ListUsers(s.folder, s.code, &error);
    if (!users) return Report(false, error, "user list");
    // Each line is tab-separated: number, name, alias, password state, then a temporary column
    // only for temporary users, then the program codes joined by commas. For example:
    // "3\tOFFICE\t\tpassword\tBIL,TCO".
    for (const auto& u : *users) {
        std::cout << u.user.Number << "\t" << Shown(u.user.name) << "\t" << Shown(u.user.Alias)
                  << "\t" << (u.has_password ? "password" : "no password")
                  << (u.user.Temporary ? "\ttemporary" : "") << "\t";
        bool first = true;
        for (const auto& [code, program] : u.user.Programs) {
            std::cout << (first ? "" : ",") << Shown(code);
            first = false;
        }
        std::cout << "\n";
    }
    return 0;
}

int RunUserPasswd(const UserArgs& a) {
    Store s;
    if (!FindStore(a.home, &s, "user passwd")) return 1;
    std::string password, again;
    if (!platform::ReadSecretLine("New password: ", &password)) {
        std::cerr << "ctb2bil-admin user passwd: no password given\n";
        return 1;
    }
    // A second entry is asked for only at a terminal. From a pipe, the one line read is taken as
    // given.
    if (platform::StdinIsTerminal() &&
        (!platform::ReadSecretLine("Again: ", &again) || again != password)) {
        std::cerr << "ctb2bil-admin user passwd: the two passwords differ\n";
        return 1;
    }
    std::string error;
    // The user can be given as a number or a name; either is passed on as text.
    const bool ok = usermgmt::SetUserPassword(s.folder, s.code, platform::Utf8ToCp1252(a.user),
                                              platform::Utf8ToCp1252(password), &error);
    return Report(ok, error, "user passwd");
}

int RunUserRemove(const UserArgs& a) {
    Store s;
    if (!FindStore(a.home, &s, "user remove")) return 1;
    std::string error;
    return Report(usermgmt::RemoveUser(s.folder, s.code, platform::Utf8ToCp1252(a.user), &error),
                  error, "user remove");
}

// fields holds one entry per kFields name, in that order, each bound to its option's value.
struct ProgramArgs {
    std::string home;
    std::string code;
    std::vector<std::pair<std::string, std::string>> fields;  // field, value
    std::vector<std::string> attributes;                      // NAME=VALUE
};

int RunProgramList(const ProgramArgs& a) {
    Store s;
    if (!FindStore(a.home, &s, "program list")) return 1;
    std::string error;
    const auto programs = usermgmt::ListPrograms(s.folder, s.code, &error);
    if (!programs) return Report(false, error, "program list");
    for (const usermgmt::Program& p : *programs) {
        std::cout << Shown(p.Code()) << "\tId " << p.Id << "\t" << Shown(p.name) << "\tdrive "
                  << p.Drive << "\tarchive-drive " << p.ArchiveDrive << "\tdati-drive "
                  << p.DatiDrive << "\tcomplete-path " << Shown(p.CompletePath) << "\tcat-lenght "
                  << p.CatLenght << "\texternal " << p.External << "\tenabled " << p.Enabled;
        if (!p.FileName.empty()) std::cout << "\tfile-name " << Shown(p.FileName);
        for (const auto& [name, value] : p.attributes)
            std::cout << "\t" << Shown(name) << "=" << Shown(value);
        std::cout << "\n";
    }
    return 0;
}

int RunProgramSet(const ProgramArgs& a) {
    Store s;
    if (!FindStore(a.home, &s, "program set")) return 1;
    std::vector<std::pair<std::string, std::string>> changes;
    for (const auto& [field, value] : a.fields)
        if (!value.empty() || field == "file-name" || field == "icon")
            changes.emplace_back(field, value);
    for (const std::string& attr : a.attributes) {
        // The text is split at the first '='. For example, "FileLav=002" gives FileLav and 002,
        // and "A=b=c" gives A and "b=c". "=x" and "x" are refused, while "X=" gives an empty
        // value, which the help says removes the attribute.
        const size_t eq = attr.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::cerr << "ctb2bil-admin program set: --attr takes NAME=VALUE, not '" << attr
                      << "'\n";
            return 2;
        }
        // Attributes are passed as fields whose name carries the "attr:" prefix.
        changes.emplace_back("attr:" + attr.substr(0, eq), attr.substr(eq + 1));
    }
    std::string error;
    // Changes are written one at a time, fields in kFields order and then attributes. The first
    // failure stops the run, and earlier changes stay written.
    for (const auto& [field, value] : changes) {
        if (!usermgmt::SetProgramField(s.folder, s.code, platform::Utf8ToCp1252(a.code), field,
                                       platform::Utf8ToCp1252(value), &error))
            return Report(false, error, "program set");
    }
    return 0;
}

}  // namespace

void AddUserCommands(CLI::App& app, int* status) {
    // One UserArgs backs every user subcommand, with --home given at the user level.
    auto ua = std::make_shared<UserArgs>();
    CLI::App* user = app.add_subcommand("user", "users of the user-management store");
    user->require_subcommand(1);
    user->add_option("--home", ua->home, "folder of the machine profile (else CTB2BIL_HOME)");

    CLI::App* add = user->add_subcommand("add", "add a user (it can log in once given a password)");
    add->add_option("number", ua->number, "user number, 1-899")->required();
    add->add_option("name", ua->name, "user name")->required();
    add->add_option("--alias", ua->alias, "alias");
    add->add_option("--program", ua->programs,
                    "program code it may start (repeatable; default all)");
    add->final_callback([ua, status] { *status = RunUserAdd(*ua); });

    user->add_subcommand("list", "list the users")->final_callback([ua, status] {
        *status = RunUserList(*ua);
    });

    CLI::App* passwd = user->add_subcommand(
        "passwd", "set a user's password, read from the terminal or standard input");
    passwd->add_option("user", ua->user, "user number or name")->required();
    passwd->final_callback([ua, status] { *status = RunUserPasswd(*ua); });

    CLI::App* remove = user->add_subcommand("remove", "remove a user");
    remove->add_option("user", ua->user, "user number or name")->required();
    remove->final_callback([ua, status] { *status = RunUserRemove(*ua); });

    auto pa = std::make_shared<ProgramArgs>();
    CLI::App* program = app.add_subcommand("program", "programs of the user-management store");
    program->require_subcommand(1);
    program->add_option("--home", pa->home, "folder of the machine profile (else CTB2BIL_HOME)");
    program->add_subcommand("list", "list the programs, their paths and attributes")
        ->final_callback([pa, status] { *status = RunProgramList(*pa); });

    CLI::App* set = program->add_subcommand("set", "change a program's paths, flags or attributes");
    set->add_option("code", pa->code, "program code, e.g. BIL or IMP2024")->required();
    static const char* const kFields[] = {"name",       "drive",         "archive-drive",
                                          "dati-drive", "complete-path", "file-name",
                                          "cat-lenght", "external",      "enabled"};
    // The options bind by reference to pa->fields.back().second. Reserving first keeps
    // emplace_back from reallocating, which would leave the earlier bindings pointing at freed
    // memory.
    pa->fields.reserve(std::size(kFields));
    for (const char* f : kFields) {
        pa->fields.emplace_back(f, "");
        set->add_option(std::string("--") + f, pa->fields.back().second, f);
    }
    // --attr can be repeated; each NAME=VALUE is checked only when set runs.
    set->add_option("--attr", pa->attributes,
                    "attribute NAME=VALUE, e.g. FileLav=002 (empty VALUE removes it; repeatable)");
    set->final_callback([pa, status] { *status = RunProgramSet(*pa); });
}

}  // namespace ctb::tools
