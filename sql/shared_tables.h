// The shared tables the look-ups read (municipalities, nations, activity codes), created and
// filled from the data files the program ships (data/: comuni.csv, nazioni.csv,
// attivita.csv; UTF-8, ";"-separated, one header line). The same code fills the embedded
// SQLite database at installation and a server database for tests or a firm's set-up.
#pragma once

#include <string>
#include <string_view>

namespace ctb {

class OdbcConnection;

struct SharedTableCounts {
    size_t municipalities = 0;
    size_t nations = 0;
    size_t activities = 0;
};

// Drops and recreates the three tables in the connection's database and fills them from the
// files of `data_dir` (a native folder), all in one transaction: on failure nothing changes
// and *error says why (file and line for a malformed file).
bool LoadSharedTables(OdbcConnection& db, const std::string& data_dir, SharedTableCounts* counts,
                      std::string* error);

}  // namespace ctb
