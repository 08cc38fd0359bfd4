// ctb2bil-admin lookup and server-config: the shared-tables look-ups and the database server
// configuration (ServerConfig.ini) of an installation.
#include <iostream>
#include <memory>

#include "env/archive_paths.h"
#include "env/messages.h"
#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/presenter.h"
#include "platform/profile.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "sql/access.h"
#include "sql/lookups.h"
#include "sql/server_config.h"
#include "tools/admin.h"

namespace ctb::tools {
namespace {

// One instance serves lookup and every server-config subcommand. codice_studio is read only by
// password.
struct SqlArgs {
    std::string drive;  // "C"; empty: the current folder's drive
    std::string kind;
    std::string code;
    std::string key;
    std::string value;
    bool codice_studio = false;
};

// The name of the first control character of a value ("CR", "LF", "0x07"); empty when none.
std::string_view ControlCharacterIn(std::string_view value) {
    static const char* const kNames[] = {
        "0x00", "0x01", "0x02", "0x03", "0x04", "0x05", "0x06", "0x07", "0x08", "TAB",  "LF",
        "0x0B", "0x0C", "CR",   "0x0E", "0x0F", "0x10", "0x11", "0x12", "0x13", "0x14", "0x15",
        "0x16", "0x17", "0x18", "0x19", "0x1A", "ESC",  "0x1C", "0x1D", "0x1E", "0x1F"};
    // Bytes are scanned left to right. The first byte below 0x20 is named from the table, and 0x7F
    // is named DEL. Bytes from 0x80 up pass, so accented letters are accepted. For example, "a\tb"
    // gives "TAB". The result points at string literals, so it outlives the call.
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20) return kNames[u];
        if (u == 0x7F) return "DEL";
    }
    return {};
}

// Windows-1252 text is converted for printing on the terminal.
std::string Terminal(std::string_view cp1252) {
    return platform::Cp1252ToUtf8(cp1252);
}

// Points the direct access at the installation of the drive and loads its messages; false
// (after saying why) when the drive has no installation.
bool OpenInstallation(const SqlArgs& args, const char* command) {
    platform::SetPresenter(platform::MakeUnattendedPresenter());
    // The drive is chosen as in arc: the current directory's drive, or the first letter of --drive
    // upper-cased with a colon.
    std::string drive = args.drive.empty()
                            ? platform::DriveOf(platform::Profile().current_directory)
                            : std::string(1, platform::UpperChar(args.drive[0])) + ":";
    const std::string root =
        ReadRegistryValue(platform::RegRoot::LocalMachine, kRootPathKey, drive);
    if (root.empty()) {
        std::cerr << "ctb2bil-admin " << command << ": no installation on drive " << drive
                  << " in the machine profile " << platform::HomeFolder()
                  << " (see ctb2bil-admin init)\n";
        return false;
    }
    // Only the drive and the message file are set up; no user access is started.
    CurrentUserInfo().ProgramDrive = drive;
    // The message file path is the drive, then the root's BilFolder, then MESSAGGI.XML behind a
    // backslash.
    LoadMessageFile(drive + MakeArchivePaths(root).BilFolder + "\\MESSAGGI.XML");
    return true;
}

int RunLookup(const SqlArgs& args) {
    if (!OpenInstallation(args, "lookup")) return 2;
    // The code is converted to Windows-1252 for the lookup. The line is assembled from
    // Windows-1252 pieces and converted back only for printing.
    const std::string code = platform::Utf8ToCp1252(args.code);
    std::string line;
    bool failed = false;
    // Any kind other than comune or nazione goes to the activity table; CLI11 admits only attivita
    // there.
    if (args.kind == "comune") {
        if (const auto m = FindMunicipality(code, &failed))
            line = code + "\t" + m->Comune + "\t" + m->Cap + "\t" + m->Provincia;
    } else if (args.kind == "nazione") {
        if (const auto d = FindNationDescription(code, &failed)) line = code + "\t" + *d;
    } else if (const auto d = FindActivityDescription(code, &failed)) {
        line = code + "\t" + *d;
    }
    if (failed) {  // the database could not be asked: not the same as a code it lacks
        std::cerr << "ctb2bil-admin lookup: the shared tables could not be read (see the "
                     "message above)\n";
        return 2;
    }
    // An empty line with no failure means the code is absent. That exits with 1, as the help text
    // promises.
    if (line.empty()) {
        std::cerr << "ctb2bil-admin lookup: no " << args.kind << " with code '" << args.code
                  << "'\n";
        return 1;
    }
    std::cout << Terminal(line) << "\n";
    return 0;
}

// The instance section of the file's text.
std::string InstanceOf(const platform::IniText& ini) {
    // A missing or empty Instance/Name falls back to kDefaultInstance.
    const std::string name = ini.Get("Instance", "Name").value_or("");
    return name.empty() ? std::string(kDefaultInstance) : name;
}

// The whole file is read, parsed, changed in one key and written back whole. The read's result is
// not checked, so whatever text it leaves is parsed. Name goes into the Instance section. Every
// other key goes into the section named by the current instance, so after Name is set to X, a
// later TipoSql lands in section X.
bool WriteSetting(const std::string& key, const std::string& value) {
    const std::string path = ServerConfigPath(kSharedTablesProgram, 0);
    std::string text;
    platform::ReadWholeFile(path, &text);
    platform::IniText ini = platform::IniText::Parse(text);
    if (platform::IEquals(key, "Name"))
        ini.Set("Instance", "Name", value);
    else
        ini.Set(InstanceOf(ini), key, value);
    // WriteWholeSecretFile returns a non-zero error code on failure, which ErrorText turns into
    // words.
    if (int err = platform::WriteWholeSecretFile(path, ini.Serialize())) {
        std::cerr << "ctb2bil-admin server-config: cannot write " << Terminal(path) << ": "
                  << platform::ErrorText(err) << "\n";
        return false;
    }
    std::cout << key << " written into " << Terminal(path) << "\n";
    return true;
}

int RunShow(const SqlArgs& args) {
    if (!OpenInstallation(args, "server-config")) return 2;
    const std::string path = ServerConfigPath(kSharedTablesProgram, 0);
    bool found = false;
    // When the file is absent, "(missing)" is shown but the parsed settings are still printed.
    // SqlPwd and CodiceStudio are shown only as set or empty.
    const ServerSettings s = ParseServerSettings(ServerConfigText(path, &found));
    std::cout << "file           " << Terminal(path) << (found ? "" : " (missing)") << "\n"
              << "Instance       " << Terminal(s.InstanceName) << "\n"
              << "TipoSql        " << TipoSqlName(s.TipoSql) << "\n"
              << "MachineName    " << Terminal(s.MachineName) << "\n"
              << "DbUnico        " << (s.DbUnico ? "Y" : "N") << "\n"
              << "IntegratedAuth " << (s.IntegratedAuth ? "Y" : "N") << "\n"
              << "SqlUser        " << Terminal(s.SqlUser) << "\n"
              << "SqlPwd         " << (s.SqlPwd.empty() ? "(empty)" : "(set)") << "\n"
              << "CodiceStudio   " << (s.CodiceStudio.empty() ? "(empty)" : "(set)") << "\n";
    ClsAccessoAdo ado;
    // The connection line is built for the shared-tables program with the same 0 that
    // ServerConfigPath received above.
    ado.SetApplication(kSharedTablesProgram, 0);
    std::cout << "connection     " << Terminal(ado.ConnectionStringForDisplay()) << "\n";
    return 0;
}

int RunSet(const SqlArgs& args) {
    // Keys match case-insensitively and are written in the list's spelling, so "tiposql" becomes
    // "TipoSql". SqlPwd is not in the list, so it cannot be written in clear from here.
    static const char* const kKeys[] = {"Name",           "TipoSql", "MachineName", "DbUnico",
                                        "IntegratedAuth", "SqlUser", "CodiceStudio"};
    std::string key;
    for (const char* k : kKeys)
        if (platform::IEquals(args.key, k)) key = k;
    if (key.empty()) {
        std::cerr << "ctb2bil-admin server-config set: unknown key '" << args.key
                  << "' (Name, TipoSql, MachineName, DbUnico, IntegratedAuth, SqlUser, "
                     "CodiceStudio; for SqlPwd use server-config password)\n";
        return 2;
    }
    // A line break would end the value and start a line of the caller's choosing (a clear
    // password, a new section); no setting holds a control character.
    if (const std::string_view bad = ControlCharacterIn(args.value); !bad.empty()) {
        std::cerr << "ctb2bil-admin server-config set: the value of " << key
                  << " holds a control character (" << bad << "): refused\n";
        return 2;
    }
    // The key and value are checked before the installation is opened, so a bad argument is
    // refused even on a drive without one.
    if (!OpenInstallation(args, "server-config")) return 2;
    return WriteSetting(key, platform::Utf8ToCp1252(args.value)) ? 0 : 1;
}

int RunPassword(const SqlArgs& args) {
    if (!OpenInstallation(args, "server-config")) return 2;
    // SqlPwd and CodiceStudio follow the same path; only the key differs.
    const std::string key = args.codice_studio ? "CodiceStudio" : "SqlPwd";
    std::string line;
    if (!platform::ReadSecretLine(key + " (one line on standard input): ", &line)) {
        std::cerr << "ctb2bil-admin server-config password: nothing read\n";
        return 2;
    }
    // EncodeStoredValue returns nothing when the Windows-1252 value exceeds kMaxStoredValueLength.
    const std::optional<std::string> encoded = EncodeStoredValue(platform::Utf8ToCp1252(line));
    if (!encoded) {
        std::cerr << "ctb2bil-admin server-config password: the value is longer than "
                  << kMaxStoredValueLength << " characters and cannot be stored encoded\n";
        return 2;
    }
    return WriteSetting(key, *encoded) ? 0 : 1;
}

}  // namespace

void AddSqlCommands(CLI::App& app, int* status) {
    // The options are shared by lookup and the three server-config subcommands. Each runs in a
    // final_callback once parsing is complete.
    auto args = std::make_shared<SqlArgs>();

    CLI::App* lookup = app.add_subcommand(
        "lookup", "look a code up in the shared tables (exit status 1 when not found)");
    lookup->add_option("kind", args->kind, "comune, nazione or attivita")
        ->required()
        ->check(CLI::IsMember({"comune", "nazione", "attivita"}));
    lookup->add_option("code", args->code, "cadastral, nation or activity code")->required();
    lookup->add_option("--drive", args->drive, "installation drive letter (default: current)");
    lookup->final_callback([args, status] { *status = RunLookup(*args); });

    CLI::App* config =
        app.add_subcommand("server-config", "the database server configuration (ServerConfig.ini)");
    config->require_subcommand(1);
    config->add_option("--drive", args->drive, "installation drive letter (default: current)");
    CLI::App* show = config->add_subcommand("show", "print the settings, password masked");
    show->final_callback([args, status] { *status = RunShow(*args); });
    CLI::App* set = config->add_subcommand("set", "write one setting (not the password)");
    set->add_option("key", args->key, "Name, TipoSql, MachineName, DbUnico, ...")->required();
    set->add_option("value", args->value, "the value")->required();
    set->final_callback([args, status] { *status = RunSet(*args); });
    CLI::App* password = config->add_subcommand(
        "password", "write SqlPwd encoded, reading it from standard input (at most 15 characters)");
    password->add_flag("--codice-studio", args->codice_studio,
                       "write the firm code (CodiceStudio) encoded instead");
    password->final_callback([args, status] { *status = RunPassword(*args); });
}

}  // namespace ctb::tools
