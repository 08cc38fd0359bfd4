#include "env/user_access.h"

#include "env/globals.h"
#include "env/messages.h"
#include "env/sysutil.h"
#include "platform/presenter.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace ctb {

CurrentUserInfoRec& CurrentUserInfo() {
    return EnvGlobals().user;
}

std::string GetInstallRoot(std::string_view drive) {
    std::string root = ReadRegistryValue(platform::RegRoot::LocalMachine, kRootPathKey, drive);
    if (root.empty())
        ShowFixedText(
            platform::Utf8ToCp1252("Nel drive " + std::string(drive) +
                                   " non è stata eseguita nessuna installazione del programma"),
            platform::kMbOk | platform::kMbWarning);
    return root;
}

std::string UserInstallFolder() {
    const std::string& cwd = platform::Profile().current_directory;
    const size_t cut = cwd.size() > 3 ? cwd.find('\\', 3) : std::string::npos;
    return cut == std::string::npos ? cwd + (cwd.empty() || cwd.back() == '\\' ? "" : "\\")
                                    : cwd.substr(0, cut + 1);
}

}  // namespace ctb
