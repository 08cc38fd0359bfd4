/*
 * Reads a line from standard input with echo turned off when that input is a terminal, and reports
 * whether stdin and stderr are terminals.
 */
#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace ctb::platform {

bool ReadSecretLine(std::string_view prompt, std::string* secret) {
    secret->clear();
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    struct termios saved {};
    if (terminal) {
        // The prompt is shown only for a terminal, so input piped from a file or program is read
        // silently.
        std::cerr << prompt << std::flush;
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            struct termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    // At end of input with nothing read, this is false and the secret stays empty.
    const bool ok = static_cast<bool>(std::getline(std::cin, *secret));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << "\n";
    }
    // A carriage return left by a CRLF line ending is dropped, e.g. "abc\r" becomes "abc".
    if (!secret->empty() && secret->back() == '\r') secret->pop_back();
    return ok;
}

bool StdinIsTerminal() {
    return ::isatty(STDIN_FILENO) != 0;
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

}  // namespace ctb::platform
