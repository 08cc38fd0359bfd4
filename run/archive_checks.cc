/*
 * Resolves the folders of archive families that belong to other programs, sets the user's program
 * drive from this program's object, decides whether the accounting archives still need a
 * conversion, and gives these lookups to the file engine. ConversionPending reads table 70's
 * settings, then opens the table's file with errors silenced. Before it returns it restores
 * g_Ilin, g_NoBtrError and the file's open state.
 */
#include "run/archive_checks.h"

#include "env/archive_paths.h"
#include "env/user_access.h"
#include "platform/files.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/recordset.h"
#include "storage/state.h"

namespace ctb {
namespace {

// Keys of program objects passed to GetProgramObject.
constexpr int kThisProgram = 50;
constexpr int kAccounting = 45;

// Rejects an empty name, a name containing a separator, a colon or a NUL, and "." or "..", so that
// the name stays one folder under ARCHIVI.
bool IsSafeName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c == '\\' || c == '/' || c == ':' || c == '\0') return false;
    return name != "." && name != "..";
}

}  // namespace

void SetProgramDriveFromProgram() {
    CurrentUserInfo().ProgramDrive = GetProgramObject(kThisProgram, 0).ArchiveDrive;
}

std::string ForeignArchivePath(std::string_view family, std::string_view file_name) {
    const std::string fam = platform::Upper(family);
    const std::string f(file_name);
    const std::string& num_arc = GetNumArc();
    if (fam == "CCI") {
        const usermgmt::Program p = GetProgramObject(52, 0);
        std::string lav = p.getAttribute("FileLav").value_or("");
        // A missing or empty FileLav gives "001". A name that fails IsSafeName gives an empty
        // path, the same result as an unknown family.
        if (lav.empty()) lav = "001";
        if (!IsSafeName(lav)) return std::string();
        return p.ArchiveDrive + p.CompletePath + "\\ARCHIVI\\" + lav + "\\" + f;
    }
    if (fam == "IMP" || fam == "CIM") {
        const usermgmt::Program p = GetProgramObject(14, 1);
        // IMP uses the archive number and falls back to "00001" when it is empty; CIM uses the
        // engine's cim_archive_code with no default.
        std::string code = fam == "IMP" ? num_arc : EngineGlobals().cim_archive_code;
        if (fam == "IMP" && code.empty()) code = "00001";
        return p.ArchiveDrive + p.CompletePath + "\\ARCHIVI\\" + code + "\\" + f;
    }
    if (fam == "TAO" || fam == "ARO") {
        const usermgmt::Program p = GetProgramObject(kAccounting, 0);
        std::string folder = p.ArchiveDrive + p.CompletePath + "\\ARCHIVI";
        // ARO files sit in a folder named by the archive number under ARCHIVI, for example
        // "...\ARCHIVI\00002\file"; TAO files sit in ARCHIVI itself.
        if (fam == "ARO") folder += "\\" + num_arc;
        return folder + "\\" + f;
    }
    return std::string();
}

bool ConversionPending(int16_t table, bool ignore_flag_file) {
    const std::string drive = CurrentUserInfo().ProgramDrive;
    // The flag file in the archive folder on the program drive means the conversion is done,
    // unless `ignore_flag_file` is set.
    if (!ignore_flag_file &&
        platform::IsFile(drive + CurrentArchivePaths().ArchiveFolder + "\\FLAGCONV.TXT"))
        return false;
    {
        // Area 70 is read with g_Ilin switched to 70, then cleared and g_Ilin restored, so the
        // caller's current table is unchanged. A nonzero field 48/393 forbids the check, and a
        // missing record set counts as 0.
        const int16_t saved = StorageGlobals().g_Ilin;
        AreaSetNoPosition(70);
        LoadTableRecord(70);
        StorageGlobals().g_Ilin = 70;
        const ClsRs* rs = AreaRecordSet(70);
        const int16_t forbid = rs ? rs->CampoComboInteger(48, 393) : 0;
        AreaClear(70);
        StorageGlobals().g_Ilin = saved;
        if (forbid != 0) return false;
    }
    const usermgmt::Program acc = GetProgramObject(kAccounting, 0);
    // Only an external accounting program has its folder and program file checked.
    if (acc.External) {
        if (!platform::IsFolder(acc.Drive + acc.CompletePath)) return false;
        if (!platform::IsFile(acc.Drive + acc.CompletePath + "\\" + acc.FileName)) return false;
    }
    const int file = NRTABIDX(table);
    const StorageState& s = StorageGlobals();
    // The index must point into s.files; 0, a negative value or one past the end means no file.
    if (file <= 0 || file >= static_cast<int>(s.files.size())) return false;
    const std::string name = platform::Trim(s.files[static_cast<size_t>(file)].NAME);
    // A name that is empty or all NULs after trimming means the file was never defined.
    if (name.find_first_not_of('\0') == std::string::npos) return false;
    // The record manager keeps the accounting program's file (family "TAO") as one of its
    // tables: the file exists when that table exists, and is not empty when it holds a
    // record. Opening it never creates it.
    const int16_t saved = StorageGlobals().g_Ilin;
    StorageGlobals().g_Ilin = table;
    // Remembered so that a file the caller already had open is left open.
    const bool was_open = FileIsOpen(file);
    const bool saved_silent = StorageGlobals().g_NoBtrError;
    // Errors are kept silent, so a missing file or an empty table yields false without a message.
    StorageGlobals().g_NoBtrError = true;
    std::string position, key;
    // True only when the open succeeds and the first record can be read; when the open fails, no
    // read is attempted.
    const bool read = BtrOpenExisting(file, 0) == 0 && BtrGetFirst(&position, 1, &key) == 0;
    if (!was_open) BtrClose(file);
    StorageGlobals().g_NoBtrError = saved_silent;
    StorageGlobals().g_Ilin = saved;
    return read;
}

void ConnectArchiveChecks() {
    EngineState& e = EngineGlobals();
    // The engine reaches ForeignArchivePath through this lambda and FirmDatabasePrefix through a
    // plain function reference.
    e.foreign_path = [](std::string_view family, std::string_view file) {
        return ForeignArchivePath(family, file);
    };
    e.database_prefix = FirmDatabasePrefix;
}

void TellExternalProcedures() {
    // Only CIM, TAO and ARO are named here; CCI and IMP are not.
    SetExternalProcedure("CIM;TAO;ARO");
}

}  // namespace ctb
