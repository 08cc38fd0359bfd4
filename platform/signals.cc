/*
 * Records the first stop signal in a process-wide flag that the program polls through StopSignal;
 * ResetStopSignal clears it again.
 */
#include "platform/signals.h"

#include <signal.h>

namespace ctb::platform {
namespace {

volatile sig_atomic_t g_stop_signal = 0;

extern "C" void RecordStopSignal(int signal_number) {
    // Only the first signal is kept: a SIGINT arriving after a SIGTERM leaves SIGTERM reported.
    if (g_stop_signal == 0) g_stop_signal = signal_number;
}

}  // namespace

void InstallStopSignals() {
    struct sigaction action = {};
    action.sa_handler = RecordStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: see the header
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
}

int StopSignal() {
    return g_stop_signal;
}

std::string SignalName(int signal_number) {
    switch (signal_number) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            // Any other number gets this generic label, e.g. 9 gives "segnale 9".
            return "segnale " + std::to_string(signal_number);
    }
}

void ResetStopSignal() {
    g_stop_signal = 0;
}

}  // namespace ctb::platform
