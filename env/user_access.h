// The run's user and the program's use of the user-management component.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

CurrentUserInfoRec& CurrentUserInfo();

// The installation root folder name of a drive ("C:"), from the registry store; when empty
// the warning "Nel drive C: non è stata eseguita nessuna installazione del programma" is shown
// and the empty text returned.
std::string GetInstallRoot(std::string_view drive);

// The registry key holding the installation roots, one value per drive.
inline constexpr std::string_view kRootPathKey =
    "SOFTWARE\\RuzaRedirEruz_Arar\\InstalledProcInfo\\RootPath";

// The first-level folder of the current directory, with its drive and a trailing "\"
// ("C:\STUDIO\BIL" -> "C:\STUDIO\").
std::string UserInstallFolder();

}  // namespace ctb
