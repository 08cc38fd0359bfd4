/*
 * Builds the folder set of an installation from its root, keeps it in the shared environment
 * globals, and builds, checks and maps 19-character archive numbers to period folders.
 * PeriodFolder reads the stored set, so SetArchivePaths must run first; before that the pattern is
 * empty, no "x" run is found and only the drive comes back.
 */
#include "env/archive_paths.h"

#include "env/globals.h"
#include "env/sysutil.h"
#include "platform/text.h"

namespace ctb {

ArchivePaths MakeArchivePaths(std::string_view install_root) {
    ArchivePaths p;
    p.BilFolder = "\\" + std::string(install_root) + "\\BIL";
    p.ArchiveFolder = p.BilFolder + "\\ARCHIVI";
    p.LogFolder = p.ArchiveFolder + "\\LOG";
    p.ElabFolder = p.ArchiveFolder + "\\ELAB";
    p.TmpFolder = p.ArchiveFolder + "\\TMP";
    p.CfgFolder = p.ArchiveFolder + "\\CFG";
    // Nineteen "x" match the length of an archive number and form the run that PeriodFolder
    // replaces.
    p.PeriodFolderPattern = p.ArchiveFolder + "\\" + std::string(19, 'x');
    return p;
}

const ArchivePaths& CurrentArchivePaths() {
    return EnvGlobals().archive_paths;
}

void SetArchivePaths(ArchivePaths paths) {
    EnvGlobals().archive_paths = std::move(paths);
}

// Lengths are not checked: ("B", "01012023", "31122023") gives B-01012023-31122023.
std::string ArchiveNumber(std::string_view kind, std::string_view start, std::string_view end) {
    return std::string(kind) + "-" + std::string(start) + "-" + std::string(end);
}

bool IsArchiveNumber(std::string_view text) {
    if (text.size() != 19 || (text[0] != 'B' && text[0] != 'S') || text[1] != '-' ||
        text[10] != '-')
        return false;
    for (const size_t at : {size_t{2}, size_t{11}}) {
        const std::string_view date = text.substr(at, 8);
        for (char c : date)
            if (c < '0' || c > '9') return false;
        const auto num = [&](size_t from, size_t n) {
            return static_cast<int16_t>(platform::LeadingNumber(date.substr(from, n)));
        };
        // Every character was checked to be a digit above, so each piece is read whole: day, month
        // and year of ddmmyyyy.
        if (DateIsInvalid(num(0, 2), num(2, 2), num(4, 4))) return false;
    }
    return true;
}

std::string PeriodFolder(std::string_view drive, std::string_view archive_number) {
    // Only the blank test trims; a non-blank number keeps its surrounding blanks, which then
    // become "_".
    std::string number = platform::Trim(archive_number).empty() ? "B-01012023-31122023"
                                                                : std::string(archive_number);
    for (char& c : number) {
        const bool plain =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
        if (!plain) c = '_';
    }
    std::string folder = CurrentArchivePaths().PeriodFolderPattern;
    const size_t at = folder.find(std::string(19, 'x'));
    if (at != std::string::npos) folder.replace(at, 19, number);
    return std::string(drive) + folder;
}

}  // namespace ctb
