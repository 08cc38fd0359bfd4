// The command line of ctb2bil and the run parameters it gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ctb {

struct RunParameters {
    std::string DefinitionDrive;      // field 1: first character + ":"
    std::string InstallDrive;         // field 2: first character + ":"
    std::string ImportDrive;          // field 3: first character + ":"
    std::string ImportFolder;         // field 3 from its first "\", made to begin and end with "\"
    std::string PeriodText;           // field 4
    std::string PeriodStart;          // characters 1-8 of field 4, "ddmmyyyy"
    std::string PeriodEnd;            // characters 10-17 of field 4
    std::string PrintListing;         // field 5; "1" prints the listing at the end
    std::string PeriodKind;           // "B" when field 6 is exactly "0", else "S"
    int16_t UserNumber = 0;           // field 7; 0 when not a number
    bool Unattended = false;          // UserNumber != 0
    bool NoLockMode = false;          // Unattended and field 8 "1", or "-ONLINE" on the line
    std::string InstallRoot;          // from the registry (start-up step 4)
    std::vector<std::string> Fields;  // the eight fields as split, for the empty-field check
};

// Removes every "-ONLINE" (case-sensitive) and reports whether there was one; the blanks
// around it stay.
bool RemoveOnlineSwitch(std::string* command_line);

// Fills every field but InstallRoot from a command line (the "-ONLINE" switch included).
RunParameters ParseCommandLine(std::string_view command_line);

// "ddmmyyyy" as "yyyymmdd" for comparison; a text shorter than 5 characters gives "".
std::string DateKey(std::string_view ddmmyyyy);
// Eight digits forming a real date.
bool IsValidDate(std::string_view ddmmyyyy);

// The run's parameters (filled once by the start-up).
RunParameters& CurrentRunParameters();

}  // namespace ctb
