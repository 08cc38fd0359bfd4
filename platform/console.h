// Reading a secret from standard input.
#pragma once

#include <string>

namespace ctb::platform {

// Reads one line from standard input without its line end. When standard input is a
// terminal the typed characters are not echoed. False at end of input with nothing read.
bool ReadSecretLine(std::string* line);

}  // namespace ctb::platform
