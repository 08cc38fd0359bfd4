// The archive paths of an installation, built once from the installation root. They carry no
// drive: the caller puts the drive in front where a path is used.
#pragma once

#include <string>
#include <string_view>

namespace ctb {

struct ArchivePaths {
    std::string BilFolder;            // "\" + root + "\BIL"
    std::string ArchiveFolder;        // BilFolder + "\ARCHIVI"
    std::string LogFolder;            // ArchiveFolder + "\LOG"
    std::string ElabFolder;           // ArchiveFolder + "\ELAB"
    std::string TmpFolder;            // ArchiveFolder + "\TMP"
    std::string CfgFolder;            // ArchiveFolder + "\CFG"
    std::string PeriodFolderPattern;  // ArchiveFolder + "\" + 19 x
};

ArchivePaths MakeArchivePaths(std::string_view install_root);

// The paths of the run (empty until the start-up sets them).
const ArchivePaths& CurrentArchivePaths();
void SetArchivePaths(ArchivePaths paths);

// The archive number of a period: kind + "-" + start + "-" + end (19 characters).
std::string ArchiveNumber(std::string_view kind, std::string_view start, std::string_view end);

// True for a real archive number: "B" or "S", "-", a valid ddmmyyyy date, "-", another.
bool IsArchiveNumber(std::string_view text);

// `drive` + the period pattern with its first run of nineteen "x" replaced by the archive
// number; a blank archive number is taken as B-01012023-31122023. Characters of the number
// other than letters, digits and "-" become "_", so that the folder never leaves the
// archives whatever number it is given.
std::string PeriodFolder(std::string_view drive, std::string_view archive_number);

}  // namespace ctb
