// Process, clock and environment facts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ctb::platform {

// This process's id, kept once asked (a forked child asks afresh).
int CurrentProcessId();
// True while a process with that id exists (on this machine).
bool ProcessAlive(int pid);
// Milliseconds since the system started (the Windows tick count).
uint64_t UptimeMillis();

struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
LocalTime Now();

// An environment variable, empty when unset.
std::string EnvironmentValue(const char* name);

// The workstation name of DERAZED_WS: one trailing "/" removed, then what follows the last
// "/"; the whole value when it has no "/"; empty when the variable is not set.
std::string WorkstationName();
// The same rule applied to any value (the pure part, for tests).
std::string LastPathElement(std::string value);

// The host name of this machine.
std::string MachineName();

// The native temporary folder (TMPDIR, else /tmp), without a trailing "/".
std::string TemporaryFolder();
// Starts a program found on PATH with its arguments and does not wait for it; 0 or errno.
int StartDetached(const std::vector<std::string>& argv);

}  // namespace ctb::platform
