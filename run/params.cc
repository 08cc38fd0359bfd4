/*
 * Turns the eight-field command line into RunParameters. The "-ONLINE" switch is taken out first.
 * The fields then give the drives, the import folder, the period bounds, the period kind, the user
 * number and the lock mode. The date helpers let the start-up compare and check the period bounds.
 * The result lives in the run-wide state reached through CurrentRunParameters.
 */
#include "run/params.h"

#include "env/sysutil.h"
#include "platform/text.h"
#include "run/state.h"

namespace ctb {
namespace {

// An empty field still gives ":", which is one character long, and the start-up's drive checks
// reject a drive of that length.
std::string DriveOfField(const std::string& field) {
    return (field.empty() ? std::string() : std::string(1, field[0])) + ":";
}

// Only an optional sign followed by digits counts. Anything else, such as "+" alone or a value
// outside int16, gives 0, and 0 makes the run interactive.
int16_t UserNumberOf(const std::string& field) {
    const std::string t = platform::Trim(field);
    if (t.empty()) return 0;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size()) return 0;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return 0;
    const long long v = platform::LeadingNumber(t);
    return v < INT16_MIN || v > INT16_MAX ? 0 : static_cast<int16_t>(v);
}

}  // namespace

bool RemoveOnlineSwitch(std::string* command_line) {
    if (command_line->find("-ONLINE") == std::string::npos) return false;
    *command_line = platform::ReplaceAll(*command_line, "-ONLINE", "");
    return true;
}

RunParameters ParseCommandLine(std::string_view command_line) {
    std::string line(command_line);
    const bool online = RemoveOnlineSwitch(&line);
    RunParameters p;
    SplitCommandLine(p.Fields, 8, line);
    const auto& f = p.Fields;
    p.DefinitionDrive = DriveOfField(f[0]);
    p.InstallDrive = DriveOfField(f[1]);
    p.ImportDrive = DriveOfField(f[2]);
    // A field such as "D:\IMPORT" gives the folder "\IMPORT\"; a field without a backslash gives
    // the root "\".
    const size_t slash = f[2].find('\\');
    if (slash == std::string::npos) {
        p.ImportFolder = "\\";
    } else {
        p.ImportFolder = f[2].substr(slash);
        if (p.ImportFolder.back() != '\\') p.ImportFolder += '\\';
    }
    p.PeriodText = f[3];
    p.PeriodStart = f[3].substr(0, 8);
    // A field 4 shorter than ten characters leaves the end empty, which later fails the
    // 17-character check.
    p.PeriodEnd = f[3].size() > 9 ? f[3].substr(9, 8) : "";
    p.PrintListing = f[4];
    p.PeriodKind = f[5] == "0" ? "B" : "S";
    p.UserNumber = UserNumberOf(f[6]);
    p.Unattended = p.UserNumber != 0;
    p.NoLockMode = (p.Unattended && f[7] == "1") || online;
    return p;
}

std::string DateKey(std::string_view d) {
    if (d.size() < 5) return "";
    const std::string s(d);
    const std::string year = s.size() >= 4 ? s.substr(s.size() - 4) : s;
    return year + s.substr(2, 2) + s.substr(0, 2);
}

bool IsValidDate(std::string_view d) {
    if (d.size() != 8) return false;
    for (char c : d)
        if (c < '0' || c > '9') return false;
    const auto num = [&](size_t at, size_t n) {
        return static_cast<int16_t>(platform::LeadingNumber(d.substr(at, n)));
    };
    return !DateIsInvalid(num(0, 2), num(2, 2), num(4, 4));
}

RunParameters& CurrentRunParameters() {
    return RunGlobals().params;
}

}  // namespace ctb
