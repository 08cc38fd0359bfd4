// ctb2bil: transfers one period of the firm's companies from the accounting program's export
// files into the balance-sheet archives. The command line is the launcher's eight fields and
// "-ONLINE"; the exit status is documented in the README.
#include <string>

#include "platform/text.h"
#include "recordmgr/sqlite_db.h"
#include "run/startup.h"

int main(int argc, char** argv) {
    ctb::recordmgr::ConfigureSqliteForProcess();
    // The launcher passes one line; a shell splits it. Joining with single blanks gives the
    // line back, empty arguments ("") standing for the empty fields of two blanks in a row.
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    return ctb::EntryProcedure(ctb::platform::Utf8ToCp1252(line));
}
