// The system's default printer.
#pragma once

#include <string>

namespace ctb::platform {

// The CUPS default destination when CUPS has one, else DefaultPrinter of the machine profile;
// empty when there is neither.
std::string DefaultPrinterName();

}  // namespace ctb::platform
