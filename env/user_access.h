// The run's user and the program's use of the user-management component: opening and closing
// user access, the program objects other parts read paths and attributes from, and the fixed
// texts of user management and locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "usermgmt/component.h"
#include "usermgmt/objects.h"

namespace ctb {

struct CurrentUserInfoRec {
    int16_t Number = 0;  // 0 when no user is open
    std::string Name;
    std::string Password;
    std::string ProgramDrive;  // "C:", set by the start-up from the command line
    std::string Alias;
    bool Ipovedente = false;
    bool MaximizeWindow = false;
    int32_t Brightness = 0;
    bool NoResize = false;
    bool ResizeGrid = false;
    std::string DatiDrive;  // data drive of the program, from the program object
};

// What user access keeps besides CurrentUserInfo (one per process, in EnvState).
struct UserAccessState {
    std::unique_ptr<usermgmt::Interface> component;
    std::optional<usermgmt::User> user;  // the current user object
    std::string code_with_year;          // "BIL"
    std::string code_without_year;
    std::optional<usermgmt::Program> program;  // the program object of this program
    bool opened_by_number = false;
    bool program_started = false;  // StartProgram registered the start
    bool catalogues_in_use = false;
    std::optional<std::string> icon;                           // picture from Icon16x16
    std::optional<usermgmt::ProgramCollection> user_programs;  // built on first use
    // The file engine's part of opening and closing user access; set by the file engine,
    // nothing to do until it is.
    std::function<void()> close_all_files;
    std::function<void()> prepare_file_engine;
};

CurrentUserInfoRec& CurrentUserInfo();
UserAccessState& UserAccess();

// The installation root folder name of a drive ("C:"), from the registry store; when empty
// the warning "Nel drive C: non è stata eseguita nessuna installazione del programma" is shown
// and the empty text returned.
std::string GetInstallRoot(std::string_view drive);

// The registry key holding the installation roots, one value per drive.
inline constexpr std::string_view kRootPathKey =
    "SOFTWARE\\RuzaRedirEruz_Arar\\InstalledProcInfo\\RootPath";
// The installation's access code of the user-management component (six digits, chosen when
// the installation is made), kept beside the store of the data folder; an installation made
// before that kept it in the registry under this key and value. 0 and *code, or an error
// value with *error saying why.
inline constexpr std::string_view kUserManagementKey =
    "SOFTWARE\\RuzaRedirEruz_Arar\\RidezovaZiruve";
inline constexpr std::string_view kAccessCodeValue = "CodiceAccesso";
int UserManagementAccessCode(std::string_view data_folder, std::string* code, std::string* error);
// The same for UserManagementDataFolder(); empty when it cannot be read.
std::string UserManagementAccessCode();

// The first-level folder of the current directory, with its drive and a trailing "\"
// ("C:\STUDIO\BIL" -> "C:\STUDIO\").
std::string UserInstallFolder();

// The component's data folder: "DbUtenti" of DrvUte.ini when set, else "ArchiviUNC" of
// drvArc.ini, followed by UserInstallFolder() without its drive. Without drvArc.ini the
// critical box "File ... non trovato." is shown and the program ends.
std::string UserManagementDataFolder();

// The program code of a key (50 -> "BIL"); with year 1 "2024" is appended, with any other
// non-zero year "2023". Empty for a key the table does not hold.
std::string ProgramCodeFromKey(int program_key, int year);

// This program's title, as messages about the program itself name it.
inline constexpr std::string_view kProgramTitle = "ctb2bil";

// Creates the component and initialises it on the data folder; false after a fatal box.
bool InitUserManagement(std::string_view data_folder);

// The full start: login (a temporary user for "QUIPORT" and "Temp#" names), exclusive-lock
// check, start registration, CurrentUserInfo. True when the program may run.
// `program_startup` is the program's own start-up step, run once the start is registered.
bool StartUserAccess(int program_key, int year, std::string_view user_name,
                     std::string_view password, std::string_view archive_path,
                     const std::function<void()>& program_startup = {});

// Opens the user whose number is in CurrentUserInfo().Number, without login and without a
// start registration. On failure Number becomes 0 and false is returned.
bool StartUserAccessByNumber(int program_key, int year, bool run_startup_step,
                             const std::function<void()>& program_startup = {});

// Registers the program end; unless `force`, only when the start was registered.
void EndUserAccess(bool force);

// The program object of a key and year; a non-empty `replacement_year` replaces the last four
// characters of the code when the year is not 0.
usermgmt::Program GetProgramObject(int program_key, int year,
                                   std::string_view replacement_year = {});
std::optional<std::string> GetProgramAttribute(int program_key, int year,
                                               std::string_view attribute);

// Shows the fixed text of a user-management message number with "%1" and then "%2" replaced;
// the critical ones end the program.
void ShowUserManagementMessage(int32_t number, std::string_view t1 = "", std::string_view t2 = "");

}  // namespace ctb
