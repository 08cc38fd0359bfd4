/*
 * Two diagnosis switches kept in the process-wide EnvGlobals state. OpenTimingLog resets the
 * timing log and arms it. BeginTimedSection and EndTimedSection then nest as a stack of start
 * times and suppression flags: each ended section adds one CSV line, and all the lines are
 * appended in one write when the outermost section ends. DebugMessagesEnabled reads its switch
 * once and keeps the answer until SetDebugOptionsContext changes the facts that decide where the
 * options file is.
 */
#include "env/logging.h"

#include <cstdio>

#include "env/globals.h"
#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace ctb {

void OpenTimingLog(std::string_view program_drive, std::string_view program_key_year,
                   int user_number, std::string_view user_name) {
    TimingLogState& log = EnvGlobals().timing;
    // Resetting first means every early return below leaves the log inactive, even when an earlier
    // call had armed it.
    log = TimingLogState{};
    const std::string drive(program_drive);
    if (!platform::IsFile(drive + "\\ORVA-STD\\AttivaLog.txt")) return;
    const std::string folder = drive + "\\ORVA-STD\\LOG\\" + std::string(program_key_year);
    if (platform::CreateFolders(folder) != 0) return;
    const platform::LocalTime t = platform::Now();
    char name[64];
    // For user 7 the file is "Log007 <user name> dd_mm_yyyy hh_mm_ss.csv": the pieces on either
    // side of the user name each carry one of its separating spaces.
    std::snprintf(name, sizeof name, "Log%03d ", user_number);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, " %02d_%02d_%04d %02d_%02d_%02d.csv", t.day, t.month, t.year,
                  t.hour, t.minute, t.second);
    log.path = folder + "\\" + name + std::string(user_name) + stamp;
    log.program = std::string(program_key_year);
    log.user_name = std::string(user_name);
    log.active = true;
}

void BeginTimedSection(bool suppress, bool skip) {
    TimingLogState& log = EnvGlobals().timing;
    // A skipped call touches neither the depth nor the stacks, so a pair balances only when Begin
    // and End get the same skip.
    if (!log.active || skip) return;
    // Entering an outermost section drops any lines left from before, so each write holds the
    // lines of one outermost section only.
    if (++log.depth == 1) log.lines.clear();
    log.starts.push_back(platform::UptimeMillis());
    log.flags.push_back(suppress);
    log.current_flag = suppress;
}

std::string TimingLine(std::string_view program, std::string_view text, int depth,
                       uint64_t elapsed_ms, std::string_view user_name, std::string_view end_time,
                       int timer_centis) {
    std::string line(program);
    // The text goes in column depth+1 of columns 2..6: depth 1 fills column 2 and depth 5 fills
    // column 6; a depth outside 1..5 leaves all five columns empty.
    for (int column = 2; column <= 6; ++column)
        line += ";" + (column == depth + 1 ? platform::TrimRight(text) : std::string());
    // Worked example: 3,723,456 ms gives hours 1, minutes 62-60=2, seconds 3723-120-3600=3 and
    // millis 456, written as ";1:2:3:456;".
    const uint64_t hours = elapsed_ms / 3600000;
    const uint64_t minutes = elapsed_ms / 60000 - 60 * hours;
    const uint64_t seconds = elapsed_ms / 1000 - 60 * minutes - 3600 * hours;
    const uint64_t millis = elapsed_ms % 1000;
    char rest[160];
    std::snprintf(rest, sizeof rest, ";%llu:%llu:%llu:%llu;",
                  static_cast<unsigned long long>(hours), static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(seconds),
                  static_cast<unsigned long long>(millis));
    char tail[64];
    std::snprintf(tail, sizeof tail, ";%s.%02d", std::string(end_time).c_str(), timer_centis);
    return line + rest + std::string(user_name) + tail;
}

void EndTimedSection(std::string_view text, bool fallback, bool skip) {
    TimingLogState& log = EnvGlobals().timing;
    if (!log.active || skip || log.depth == 0) return;
    log.flags.pop_back();
    // After the pop, the flag that decides is the enclosing section's, or `fallback` for the
    // outermost section, not the ended section's own.
    log.current_flag = log.flags.empty() ? fallback : log.flags.back();
    const uint64_t start = log.starts.back();
    log.starts.pop_back();
    if (!log.current_flag) {
        const platform::LocalTime t = platform::Now();
        char end_time[32];
        std::snprintf(end_time, sizeof end_time, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month,
                      t.day, t.hour, t.minute, t.second);
        log.lines.push_back(TimingLine(log.program, text, log.depth,
                                       platform::UptimeMillis() - start, log.user_name, end_time,
                                       t.millisecond / 10));
    }
    // Lines go out only when the depth returns to 0, in one append, each ended by CRLF; an inner
    // section's line therefore comes before its parent's.
    if (--log.depth == 0) {
        std::string out;
        for (const std::string& l : log.lines) out += l + "\r\n";
        platform::AppendToFile(log.path, out);  // errors are ignored: logging never stops a run
        log.lines.clear();
    }
}

void SetDebugOptionsContext(std::string_view start_user_name, std::string_view install_root) {
    EnvState& env = EnvGlobals();
    env.start_user_name = std::string(start_user_name);
    env.install_root = std::string(install_root);
    env.debug_messages.reset();
}

bool DebugMessagesEnabled() {
    EnvState& env = EnvGlobals();
    // The cached answer stands until SetDebugOptionsContext resets it.
    if (env.debug_messages) return *env.debug_messages;
    const std::string windows = platform::Profile().windows_folder;
    bool on = !ReadIniValue("Ambiente", "programma", windows + "\\nvscapture.ini").empty();
    if (!on) {
        // A start user that is neither empty nor "QUIPORT" reads the options file in the user's
        // install folder; otherwise the file under the installation root of the program drive is
        // read.
        const bool named_user = !env.start_user_name.empty() && env.start_user_name != "QUIPORT";
        const std::string options =
            named_user ? UserInstallFolder() + "Options.ini"
                       : CurrentUserInfo().ProgramDrive + "\\" + env.install_root + "\\Options.ini";
        if (platform::IsFile(options)) {
            const std::string v = ReadIniValue("OPTIONS", "AbilitaMessaggiDebug", options);
            on = !v.empty() && v != "0";
        }
    }
    env.debug_messages = on;
    return on;
}

}  // namespace ctb
