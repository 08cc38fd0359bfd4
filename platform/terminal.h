// Reading a secret (a password) from the terminal or standard input.
#pragma once

#include <string>
#include <string_view>

namespace ctb::platform {

// Reads one line into *secret without its line end. On a terminal the prompt is written on
// standard error and the typed characters are not echoed; from a pipe or file the line is
// read as it is and no prompt is written. False at end of input or on a read error.
bool ReadSecretLine(std::string_view prompt, std::string* secret);

// True when standard input is a terminal.
bool StdinIsTerminal();
// True when standard error is a terminal.
bool StderrIsTerminal();

}  // namespace ctb::platform
