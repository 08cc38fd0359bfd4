#include "platform/printer.h"

#include <cups/cups.h>

#include "platform/profile.h"

namespace ctb::platform {

std::string DefaultPrinterName() {
    // cupsGetNamedDest with no name asks for the default destination; without a scheduler it
    // answers from lpoptions or returns nothing, without waiting.
    if (cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr)) {
        std::string name = dest->name != nullptr ? dest->name : "";
        cupsFreeDests(1, dest);
        if (!name.empty()) return name;
    }
    return Profile().default_printer;
}

}  // namespace ctb::platform
