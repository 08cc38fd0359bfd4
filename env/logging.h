// The two diagnosis switches a technician turns on by placing files on an installation: the
// timing log ("\ORVA-STD\AttivaLog.txt" present) and the debug messages of the record-area
// layer ("nvscapture.ini" or "Options.ini").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ctb {

struct TimingLogState {
    bool active = false;
    std::string path;     // Windows path of the CSV file
    std::string program;  // program object Key + Year, column 1
    std::string user_name;
    int depth = 0;
    std::vector<uint64_t> starts;  // uptime ms of the open sections
    std::vector<bool> flags;       // suppression flags of the open sections
    bool current_flag = false;
    std::vector<std::string> lines;  // collected until the outermost section ends
};

// Sets the log active when ProgramDrive + "\ORVA-STD\AttivaLog.txt" exists, creates the log
// folder ("\ORVA-STD\LOG\" + program) and chooses the file name. Any error leaves it off.
void OpenTimingLog(std::string_view program_drive, std::string_view program_key_year,
                   int user_number, std::string_view user_name);
void BeginTimedSection(bool suppress, bool skip);
void EndTimedSection(std::string_view text, bool fallback, bool skip);

// One CSV line (without line end), exposed for tests. `end_time` is "yyyy-MM-dd hh:mm:ss",
// `timer_centis` the last two digits of the seconds-since-midnight timer.
std::string TimingLine(std::string_view program, std::string_view text, int depth,
                       uint64_t elapsed_ms, std::string_view user_name, std::string_view end_time,
                       int timer_centis);

// True when "programma" of "nvscapture.ini" (Windows folder, section "Ambiente") is set, or
// else when the options file exists and its "AbilitaMessaggiDebug" is set and not "0".
// Read once per process.
bool DebugMessagesEnabled();
// The run's facts the options file's place depends on (the start-up sets them).
void SetDebugOptionsContext(std::string_view start_user_name, std::string_view install_root);

}  // namespace ctb
