/*
 * Reads one line from standard input with terminal echo switched off, then restores the saved
 * terminal settings.
 */
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace ctb::platform {

bool ReadSecretLine(std::string* line) {
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) != 0 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    line->clear();
    const bool got = static_cast<bool>(std::getline(std::cin, *line)) || !line->empty();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // Echo was off, so the user's Enter printed nothing; this ends the prompt's line.
        std::cerr << "\n";
    }
    // Drops the carriage return of a CRLF line end.
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return got;
}

}  // namespace ctb::platform
