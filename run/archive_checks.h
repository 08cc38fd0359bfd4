// Archive start-up checks: whether the accounting archives still need a conversion, the drive
// taken from this program's object when user access starts, and the folders of archive
// families that belong to other programs of the installation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ctb {

// True when the accounting program's archives need a conversion before any transfer: never
// while the conversion flag file exists (unless `ignore_flag_file`), nor when the settings
// forbid the check, the accounting program's files are missing, or the table's file (a table
// of the record manager) was never created or holds no record.
bool ConversionPending(int16_t table, bool ignore_flag_file);
// ProgramDrive of CurrentUserInfo = the ArchiveDrive of this program's object (key 50).
void SetProgramDriveFromProgram();
// The full path of file `file_name` of a foreign family ("CCI", "IMP", "CIM", "TAO", "ARO");
// empty for any other family.
std::string ForeignArchivePath(std::string_view family, std::string_view file_name);

// Gives the file engine the database name prefix of the firm (direct database access: a single
// database names its firm code) and the foreign families' folders, and tells the record
// manager which families external procedures serve.
void ConnectArchiveChecks();
// "-" + the firm code when the direct database access keeps every firm in a single database;
// empty otherwise (user management keeps no firm prefix).
std::string FirmDatabasePrefix();
void TellExternalProcedures();

}  // namespace ctb
