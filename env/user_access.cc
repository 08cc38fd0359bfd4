/*
 * Opens and ends a user's session with the user-management component, keeping everything in the
 * shared UserAccess() and CurrentUserInfo() records. StartUserAccess logs in by name and password,
 * making a temporary user for the names that need one. StartUserAccessByNumber takes the user
 * whose number CurrentUserInfo() already holds. Both first go through InitUserManagement, which
 * creates the component once and registers EndUserAccess as a closing step, and both end in
 * FinishOpening. GetProgramObject serves program objects from a per-login cache that both start
 * functions reset. ShowUserManagementMessage shows the numbered texts of the fixed table.
 */
#include "env/user_access.h"

#include <fmt/format.h>
#include <cerrno>

#include "env/globals.h"
#include "env/locks.h"
#include "env/logging.h"
#include "env/messages.h"
#include "env/sysutil.h"
#include "platform/files.h"
#include "platform/presenter.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace ctb {
namespace {

// Program keys of the firm's programs and their codes.
struct ProgramKeyRow {
    int key;
    const char* code;
};
// ProgramCodeFromKey searches this table; a key that is not listed gives an empty code.
const ProgramKeyRow kProgramKeys[] = {
    {14, "IMP"},   {16, "NERVADB"}, {26, "ANAGRAFICA"}, {37, "GEN"},
    {45, "BILVI"}, {50, "BIL"},     {52, "CCI"},
};

struct FixedMessage {
    int32_t number;
    const char* text;  // UTF-8 here, shown in the firm's code page
    int32_t icon;
};
// ShowUserManagementMessage finds its text here by number, and a number that is not listed shows
// nothing.
const FixedMessage kFixedMessages[] = {
    {90012, "Funzione non attivabile. Ci sono altri utenti!", platform::kMbWarning},
    {95052, "E' in corso un'operazione esclusiva sugli archivi dall'utente: %1",
     platform::kMbWarning},
    {95158, "Errore chiamata %1\r\n(%2)", platform::kMbCritical},
    {95179,
     "Il valore della proprietà App.Title <%1> è diverso dal valore <%2> presente nella "
     "Ridezova Ziruve.",
     platform::kMbCritical},
    {95180, "Errore di scrittura nella Ridezova Ziruve del campo %1 , Valore [%2]",
     platform::kMbCritical},
    {95183,
     "l 'utente %1 non è abilitato ad utilizzare il programma %2.\r\n(Ridezova Ziruve - "
     "Sezione Programmi)",
     platform::kMbWarning},
    {95184, "Il programma %1 non è presente nella Ridezova Ziruve.", platform::kMbCritical},
    {95185, "Numero utenti superiore a 99.", platform::kMbCritical},
    {95187, "L'utente %1 non ha l'accesso %2 nella Ridezova Ziruve.", platform::kMbWarning},
    {95223, "L'utente %1 non ha l'autorizzazione a %2 nella Ridezova Ziruve.",
     platform::kMbWarning},
    {95226,
     "l'utente %1 non ha l'autorizzazione a %2 nella Ridezova Ziruve\r\n(i dati trasferiti "
     "da/verso altre procedure non sono inseriti/aggiornati).",
     platform::kMbWarning},
    {95255, "%1 è in uso dall'utente %2", platform::kMbWarning},
};

// Null until InitUserManagement has run, so each public entry point checks it before use.
usermgmt::Interface* Component() {
    return UserAccess().component.get();
}

void CloseAllFiles() {
    // The hook is optional; when it is set, every open file is closed before a new user is opened.
    if (UserAccess().close_all_files) UserAccess().close_all_files();
}

// Steps shared by both ways of opening: the program object and the data drive, the
// program's start-up step, the timing log and the file engine.
void FinishOpening(int program_key, int year) {
    UserAccessState& ua = UserAccess();
    // Read through GetProgramObject, so it comes from the cache the start function just reset.
    ua.program = GetProgramObject(program_key, year);
    ua.catalogues_in_use = ua.program->CatLenght > 0;
    CurrentUserInfo().DatiDrive = ua.program->DatiDrive;
    // The log is keyed by the program's code with its year, Key + Year.
    OpenTimingLog(CurrentUserInfo().ProgramDrive, ua.program->Key + ua.program->Year,
                  CurrentUserInfo().Number, CurrentUserInfo().Name);
    if (ua.prepare_file_engine) ua.prepare_file_engine();
}

// Step 4 of the full start: a temporary user for the program. Returns its name.
std::string MakeTemporaryUser(int program_key, int year) {
    // Dereferenced without a check: StartUserAccess calls this only after confirming that
    // Component() is set.
    usermgmt::Interface& c = *Component();
    const auto programs = c.GetAllPrograms();
    const std::string code = ProgramCodeFromKey(program_key, year);
    // The default iterator is never compared, because the condition below tests `programs` first.
    const auto it = programs ? programs->find(code) : usermgmt::ProgramCollection::const_iterator{};
    if (!programs || it == programs->end()) {
        ShowUserManagementMessage(
            95184, fmt::format("ID ProgramKey = {}  ID ProcAnno = {}", program_key, year));
        return "";
    }
    int32_t id = it->second.Id;
    try {
        // The component signals that it cannot make another temporary user by throwing
        // UserMgmtError, which becomes message 95185.
        return c.NewUserTemp(id);
    } catch (const usermgmt::UserMgmtError&) {
        ShowUserManagementMessage(95185);
    }
    // An empty name is the failure signal that StartUserAccess checks.
    return "";
}

void FillFromUserObject(const usermgmt::User& user, bool with_alias) {
    CurrentUserInfoRec& info = CurrentUserInfo();
    info.Number = user.Number;
    info.Name = user.name;
    info.Password = user.Password;
    info.Ipovedente = user.Ipovedente;
    info.MaximizeWindow = user.MaximizeWindow;
    // The stored flag is the inverse of the user's ResizeWindow.
    info.NoResize = !user.ResizeWindow;
    // Temporary users keep whatever alias was already in CurrentUserInfo().
    if (with_alias) info.Alias = user.Alias;
    usermgmt::Interface& c = *Component();
    const int32_t brightness = c.GetUserBrightness(user.name);
    // These two values count as a failed call: a warning is shown and the brightness falls back to
    // 0.
    if (brightness == -10000 || brightness == -9999) {
        ShowFixedText("Errore chiamata RidezovaZiruve.UserBrightness (Get) " + c.LastError(),
                      platform::kMbOk | platform::kMbWarning);
        info.Brightness = 0;
    } else {
        info.Brightness = brightness;
    }
    info.ResizeGrid = c.GetUserResizeGrid(user.name);
}

}  // namespace

CurrentUserInfoRec& CurrentUserInfo() {
    return EnvGlobals().user;
}

UserAccessState& UserAccess() {
    return EnvGlobals().user_access;
}

std::string GetInstallRoot(std::string_view drive) {
    // The registry value is named after the drive itself; when it is missing, a warning is shown
    // and the empty root is returned.
    std::string root = ReadRegistryValue(platform::RegRoot::LocalMachine, kRootPathKey, drive);
    if (root.empty())
        ShowFixedText(
            platform::Utf8ToCp1252("Nel drive " + std::string(drive) +
                                   " non è stata eseguita nessuna installazione del programma"),
            platform::kMbOk | platform::kMbWarning);
    return root;
}

int UserManagementAccessCode(std::string_view data_folder, std::string* code, std::string* error) {
    const int err = usermgmt::ReadAccessCode(data_folder, code, error);
    // Any result other than "not found" is returned as it is, including success.
    if (err != ENOENT) return err;
    // An installation made before the code moved beside the store kept it in the profile.
    *code =
        ReadRegistryValue(platform::RegRoot::LocalMachine, kUserManagementKey, kAccessCodeValue);
    // Found in the registry gives 0; otherwise the ENOENT from the reader stands.
    return code->empty() ? err : 0;
}

std::string UserManagementAccessCode() {
    std::string code, error;
    UserManagementAccessCode(UserManagementDataFolder(), &code, &error);
    return code;
}

std::string UserInstallFolder() {
    const std::string& cwd = platform::Profile().current_directory;
    // The first backslash at or after index 3 ends the root. "C:\Prog\Sub" gives "C:\Prog\", while
    // "C:\Prog" or "C:\" have no such backslash and give the directory itself with a trailing "\".
    const size_t cut = cwd.size() > 3 ? cwd.find('\\', 3) : std::string::npos;
    return cut == std::string::npos ? cwd + (cwd.empty() || cwd.back() == '\\' ? "" : "\\")
                                    : cwd.substr(0, cut + 1);
}

std::string UserManagementDataFolder() {
    const std::string folder = UserInstallFolder();
    const std::string drv_arc = folder + "drvArc.ini";
    const std::string drv_ute = folder + "DrvUte.ini";
    // Without drvArc.ini the box is shown flagged as fatal, and the return gives an empty folder.
    if (!platform::IsFile(drv_arc)) {
        ShowFixedText(
            platform::Utf8ToCp1252(
                "File " + drv_arc +
                " non trovato.\r\nE' necessario disinstallare dal pannello di controllo "
                "il programma\r\nRidezova Ziruve e reinstallare una qualsiasi procedura."),
            platform::kMbOk | platform::kMbCritical, /*fatal=*/true);
        return "";
    }
    std::string base;
    // DbUtenti from DrvUte.ini wins; ArchiviUNC from drvArc.ini is used only when DrvUte.ini is
    // absent or the value is empty.
    if (platform::IsFile(drv_ute)) base = ReadIniValue("Drive", "DbUtenti", drv_ute, 100);
    if (base.empty()) base = ReadIniValue("Drive", "ArchiviUNC", drv_arc, 100);
    if (!base.empty() && base.back() == '\\') base.pop_back();
    // The install folder's drive letter is replaced by the base: base "\\srv\share\" with folder
    // "C:\Prog\" gives "\\srv\share\Prog\".
    return base + (folder.size() >= 2 && folder[1] == ':' ? folder.substr(2) : folder);
}

std::string ProgramCodeFromKey(int program_key, int year) {
    for (const ProgramKeyRow& row : kProgramKeys) {
        if (row.key != program_key) continue;
        // Year 0 gives the bare code, as for key 50 giving "BIL"; any other year appends a
        // four-character suffix picked by whether the year is 1.
        if (year == 0) return row.code;
        return std::string(row.code) + (year == 1 ? "2024" : "2023");
    }
    return "";
}

bool InitUserManagement(std::string_view data_folder) {
    UserAccessState& ua = UserAccess();
    // The component and its closing step are created only once; later calls only run Initialize
    // again.
    if (!ua.component) {
        ua.component = std::make_unique<usermgmt::Interface>();
        // The step passes force=false, so at shutdown it ends the program only when
        // StartUserAccess set program_started.
        RegisterClosingStep(kCloseUserAccess, "EndUserAccess", [] { EndUserAccess(false); });
    }
    std::string code, error;
    if (UserManagementAccessCode(data_folder, &code, &error) == 0 &&
        ua.component->Initialize(data_folder, code))
        return true;
    // The access-code reader's own error comes first; the component's LastError is used only when
    // the reader gave none.
    if (error.empty()) error = ua.component->LastError();
    ShowUserManagementMessage(95158, "RidezovaZiruve.Initialize", error);
    return false;
}

bool StartUserAccess(int program_key, int year, std::string_view user_name,
                     std::string_view password, std::string_view archive_path,
                     const std::function<void()>& program_startup) {
    (void)archive_path;  // the component finds its archives through its own data folder
    UserAccessState& ua = UserAccess();
    CloseAllFiles();
    std::string name(user_name), secret(password);
    // Any name containing "Temp#" is replaced before it is recorded in start_user_name.
    if (name.find("Temp#") != std::string::npos) name = "ACCESSO_CF";
    EnvGlobals().start_user_name = name;
    // QUIPORT skips initialization and relies on a component created earlier; when there is none,
    // the check below fails.
    if (name != "QUIPORT" && !InitUserManagement(UserManagementDataFolder())) return false;
    if (!Component()) return false;
    usermgmt::Interface& c = *Component();

    const bool temporary = name == "QUIPORT" || name == "ACCESSO_CF";
    if (temporary) {
        name = MakeTemporaryUser(program_key, year);
        if (name.empty()) return false;
        // A temporary user logs in with its own name as the password.
        secret = name;
    }
    if (!c.Login(name, secret)) {
        ShowFixedText(c.LastError(), platform::kMbOk | platform::kMbWarning);
        return false;
    }
    ua.user = *c.CurrentUser();
    ua.opened_by_number = false;
    // Cleared so that GetProgramObject reads the program list of the user who just logged in.
    ua.user_programs.reset();
    ua.code_without_year = ProgramCodeFromKey(program_key, 0);
    ua.code_with_year = ProgramCodeFromKey(program_key, year);
    const usermgmt::Program program = GetProgramObject(program_key, year);
    // The program object must carry exactly the code with year for this key, otherwise 95184 is
    // shown with the program title.
    if (program.Key + program.Year != ua.code_with_year) {
        ShowUserManagementMessage(95184, kProgramTitle);
        return false;
    }
    FillFromUserObject(*ua.user, !temporary);

    // An exclusive lock held elsewhere stops the login; CheckExclusiveLock reports it itself.
    if (CheckExclusiveLock()) return false;
    bool fatal = false;
    if (!c.StartProgram(*ua.user, ua.code_with_year, platform::CurrentProcessId(), fatal)) {
        // The component's `fatal` flag chooses between the numbered critical message and a plain
        // warning with its text.
        if (fatal)
            ShowUserManagementMessage(95158, "RidezovaZiruve.StartProgram", c.LastError());
        else
            ShowFixedText(c.LastError(), platform::kMbOk | platform::kMbWarning);
        return false;
    }
    if (program_startup) program_startup();
    ua.icon = PictureFromBase64(program.Icon16x16);
    // Set before FinishOpening, so the registered closing step ends the program in the component
    // even if a later step fails.
    ua.program_started = true;
    FinishOpening(program_key, year);
    return true;
}

// Precondition: CurrentUserInfo().Number already holds the user's number; it is reset to 0 on any
// failure.
bool StartUserAccessByNumber(int program_key, int year, bool run_startup_step,
                             const std::function<void()>& program_startup) {
    UserAccessState& ua = UserAccess();
    CurrentUserInfoRec& info = CurrentUserInfo();
    CloseAllFiles();
    if (!InitUserManagement(UserManagementDataFolder())) {
        info.Number = 0;
        return false;
    }
    usermgmt::Interface& c = *Component();
    auto user = c.GetUserByNumber(info.Number);
    if (!user) {
        ShowFixedText(c.LastError(), platform::kMbOk | platform::kMbWarning);
        info.Number = 0;
        return false;
    }
    ua.user = std::move(*user);
    ua.user_programs.reset();
    ua.code_without_year = ProgramCodeFromKey(program_key, 0);
    ua.code_with_year = ProgramCodeFromKey(program_key, year);
    info.Name = ua.user->name;
    info.Alias = c.GetAlias(info.Number);
    // Makes GetProgramObject ask the component for the programs of this user number instead of
    // reading the user object.
    ua.opened_by_number = true;
    // program_started is never set here, so EndUserAccess(false) does nothing for a session opened
    // by number; only force ends it.
    if (run_startup_step && program_startup) program_startup();
    FinishOpening(program_key, year);
    return true;
}

void EndUserAccess(bool force) {
    UserAccessState& ua = UserAccess();
    // `force` ends the program in the component even when StartUserAccess did not mark it as
    // started.
    if (!force && !ua.program_started) return;
    if (!Component() || !ua.user) return;
    ua.program_started = false;  // the entry procedure and the orderly exit both call this
    if (!Component()->EndProgram(*ua.user, ua.code_with_year))
        ShowFixedText("RidezovaZiruve.EndProgram " + Component()->LastError(),
                      platform::kMbOk | platform::kMbWarning);
}

usermgmt::Program GetProgramObject(int program_key, int year, std::string_view replacement_year) {
    std::string code = ProgramCodeFromKey(program_key, year);
    // The last four characters are replaced by `replacement_year` only for a code with a year:
    // "GEN" plus its suffix becomes "GEN" plus the replacement.
    if (!replacement_year.empty() && year != 0 && code.size() >= 4)
        code = code.substr(0, code.size() - 4) + std::string(replacement_year);
    UserAccessState& ua = UserAccess();
    if (!Component()) return usermgmt::Program{};
    // Filled once per login, from the component when opened by number and from the user object
    // otherwise.
    if (!ua.user_programs) {
        if (ua.opened_by_number)
            ua.user_programs = Component()->GetUserPrograms(CurrentUserInfo().Number);
        else if (ua.user)
            ua.user_programs = ua.user->Programs;
    }
    if (ua.user_programs) {
        const auto it = ua.user_programs->find(code);
        if (it != ua.user_programs->end()) return it->second;
    }
    // Codes missing from the user's programs, or with no user list at all, are answered by
    // GetUnknownProgram.
    return Component()->GetUnknownProgram(code);
}

std::optional<std::string> GetProgramAttribute(int program_key, int year,
                                               std::string_view attribute) {
    return GetProgramObject(program_key, year).getAttribute(attribute);
}

void ShowUserManagementMessage(int32_t number, std::string_view t1, std::string_view t2) {
    for (const FixedMessage& m : kFixedMessages) {
        if (m.number != number) continue;
        // Converted before the substitution, so `t1` and `t2` are inserted as they are.
        std::string text = platform::Utf8ToCp1252(m.text);
        text = platform::ReplaceAll(text, "%1", t1);
        text = platform::ReplaceAll(text, "%2", t2);
        ShowNumberedText(number, text, platform::kMbOk | m.icon);
        return;
    }
}

}  // namespace ctb
