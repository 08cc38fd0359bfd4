// The stop signals (SIGTERM, SIGINT, SIGHUP). Their handler only records the signal; the
// program looks at it at its safe points and ends through its orderly exit there, never
// inside the handler.
#pragma once

#include <string>

namespace ctb::platform {

// Installs the handler for the three signals. Blocking reads are not restarted after one
// (a question waiting on the terminal gives up), so the program reaches a safe point soon.
void InstallStopSignals();
// The stop signal received first, 0 when none.
int StopSignal();
// "SIGTERM", "SIGINT", "SIGHUP", or "segnale N".
std::string SignalName(int signal_number);
// Forgets a signal received. For tests.
void ResetStopSignal();

}  // namespace ctb::platform
