// Whole-archive comparison for end-to-end tests: every record of every record file of the
// record manager's SQLite database, in an order that does not depend on physical positions,
// with the fields that hold the run's date and time blanked.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace ctb::test {

// Record file name -> its records (archive number + record bytes), sorted. Temporary files
// are left out.
using ArchiveDigest = std::map<std::string, std::vector<std::string>>;

// Reads the database read-only. Fails the calling test when it cannot be read.
ArchiveDigest DigestArchive(const std::string& db_path);

// Blanks (with '#') the fields of a record of file `file_number` that hold the date and time of
// the run that wrote it.
void MaskRunStamps(int file_number, std::string* rec);

// The digest lines of file `file_number` from its rows (the archive number when the table has
// one, then the record last), run stamps masked, sorted.
std::vector<std::string> DigestLines(int file_number, std::vector<std::vector<std::string>> rows);

// "ok" when PRAGMA integrity_check passes, else its first message.
std::string IntegrityCheck(const std::string& db_path);

// Lines that tell the two digests apart (at most `limit`), empty when they are equal.
std::vector<std::string> DigestDifferences(const ArchiveDigest& a, const ArchiveDigest& b,
                                           size_t limit = 10);

// Starts a program of the build like RunProgram, without waiting; its standard error goes to
// `err_path`. Returns the child's pid.
pid_t StartProgram(const std::string& bin, const std::vector<std::string>& args,
                   const std::string& home, const std::string& err_path);
// Waits for a child started by StartProgram; the exit status, or 128 + the signal.
int WaitProgram(pid_t pid);

}  // namespace ctb::test
