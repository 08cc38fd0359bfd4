#include "run/startup.h"

#include <iostream>

#include "env/archive_paths.h"
#include "env/formstate.h"
#include "env/locks.h"
#include "env/logging.h"
#include "env/messages.h"
#include "env/sysutil.h"
#include "env/table_copy.h"
#include "env/user_access.h"
#include "platform/env.h"
#include "platform/presenter.h"
#include "platform/text.h"
#include "run/archive_checks.h"
#include "run/params.h"
#include "run/progress.h"
#include "run/state.h"
#include "run/transfer_run.h"
#include "sql/access.h"
#include "sql/query_builder.h"
#include "sql/state.h"
#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/forced_data.h"
#include "storage/recordset.h"
#include "storage/registry.h"
#include "storage/state.h"
#include "storage/vectors.h"

namespace ctb {
namespace {

struct Check {
    bool interactive_only;
    int32_t message;
    bool (*failed)(const RunParameters&);
};

bool AnyEmptyField(const RunParameters& p) {
    for (size_t i = 0; i < 6; ++i)
        if (platform::Trim(p.Fields[i]).empty()) return true;
    return false;
}

// The parameter checks, in the order they run.
const Check kChecks[] = {
    {true, 95148, AnyEmptyField},
    {true, 1000, [](const RunParameters& p) { return p.DefinitionDrive.size() <= 1; }},
    {true, 1001, [](const RunParameters& p) { return !DriveAvailable(p.DefinitionDrive); }},
    {true, 1002, [](const RunParameters& p) { return p.InstallDrive.size() <= 1; }},
    {true, 1003, [](const RunParameters& p) { return !DriveAvailable(p.InstallDrive); }},
    {true, 1004, [](const RunParameters& p) { return p.ImportDrive.size() <= 1; }},
    {true, 1005, [](const RunParameters& p) { return !DriveAvailable(p.ImportDrive); }},
    {false, 95149,
     [](const RunParameters& p) {
         return !FolderExists(p.InstallDrive + CurrentArchivePaths().ArchiveFolder);
     }},
    {true, 1010, [](const RunParameters& p) { return p.PeriodText.size() != 17; }},
    {true, 1010,
     [](const RunParameters& p) {
         return !IsValidDate(p.PeriodStart) || !IsValidDate(p.PeriodEnd);
     }},
    {true, 1009,
     [](const RunParameters& p) { return DateKey(p.PeriodEnd) < DateKey(p.PeriodStart); }},
    {true, 1009,
     [](const RunParameters& p) { return DateKey(p.PeriodEnd) == DateKey(p.PeriodStart); }},
};

// A listed table that the definitions lack cannot get storage: the run cannot go on.
void LoadRecordSets() {
    std::string error;
    if (!InitRecordSets(&error)) {
        ShowFixedText(error, platform::kMbOk | platform::kMbCritical, /*fatal=*/true);
        ShutdownProgram();
    }
    RegisterClosingStep(kCloseRecordSets, "record sets", FreeRecordSets);
    for (ClsRs* rs : *Registry()) rs->NoWriteZero(true);
}

// Step 11: the first failing check shows its message and stops the run.
bool ParametersPass(const RunParameters& p) {
    for (const Check& c : kChecks) {
        if (c.interactive_only && p.Unattended) continue;
        if (!c.failed(p)) continue;
        if (c.message == 95149)
            ShowMessage(c.message, "ARCHIVI", p.InstallDrive + CurrentArchivePaths().BilFolder);
        else
            ShowMessage(c.message);
        return false;
    }
    return true;
}

constexpr int kThisProgramKey = 50;

// Step 6. Unattended runs open their user by number; interactive ones log in a temporary user
// under the program's own user name. A refused start leaves user number 0 (the run then ends
// without a listing); false only when the component could not be initialised.
// Both ways run the program's start-up step: from there on the program drive is the one of
// this program's object, on which steps 7 to 11 find the table copy, the version file and
// the lock folder.
bool OpenUserAccess(const RunParameters& p) {
    if (p.Unattended) {
        CurrentUserInfo().Number = p.UserNumber;
        StartUserAccessByNumber(kThisProgramKey, 0, true, SetProgramDriveFromProgram);
        return true;
    }
    if (!InitUserManagement(p.InstallDrive + "\\" + p.InstallRoot)) return false;
    if (!StartUserAccess(kThisProgramKey, 0, "QUIPORT", "", "", SetProgramDriveFromProgram))
        CurrentUserInfo().Number = 0;
    return true;
}

constexpr int kDirectAccessApplication = 37;

// The alternative field codes: without them the SQL conditions on those fields would name
// the wrong columns, so a file that does not load stops the run (shown even when unattended).
bool AlternativeCodesLoaded(const ArchivePaths& paths) {
    const int16_t status = LoadCodCampiAlternativo(paths.BilFolder + "\\TABTRAK.XML", "TABTRAK");
    if (status == 0) return true;
    std::string text = std::to_string(status);
    if (const auto* b = CurrentDbBridge(); b && !b->TextERRORSQL().empty())
        text += " " + b->TextERRORSQL() + "\r\n";
    ShowMessage(90016, std::to_string(StorageGlobals().g_Ilin), "LoadCodCampiAlternativo", text);
    return false;
}

}  // namespace

StartupOutcome StartUp(std::string_view command_line) {
    ClsFrm form;  // step 1: the run's form state, reached through the host form
    (void)form;

    // Steps 2 and 3.
    RunParameters& p = CurrentRunParameters();
    p = ParseCommandLine(command_line);
    platform::SetUnattended(p.Unattended);
    CurrentUserInfo().ProgramDrive = p.InstallDrive;
    // The definition drive is the program path of the file engine; user access prepares the
    // engine (the bridge to the record manager) when it opens.
    EngineGlobals().program_path_override = p.DefinitionDrive;
    ConnectArchiveChecks();
    ConnectFileEngine();

    // Step 4.
    p.InstallRoot = GetInstallRoot(p.InstallDrive);
    if (p.InstallRoot.empty()) return StartupOutcome::kStopped;

    // Step 5. From here boxes of unattended runs also reach the technician's log.
    SetArchivePaths(MakeArchivePaths(p.InstallRoot));
    const ArchivePaths& paths = CurrentArchivePaths();
    platform::SetUnattendedLog(p.InstallDrive + paths.LogFolder + "\\CTB2BIL.LOG", p.UserNumber);
    SetDebugOptionsContext(p.Unattended ? "" : "QUIPORT", p.InstallRoot);
    // The catalogue loader reads the message file again at step 9; reading it now as well lets
    // the boxes of steps 6 to 8 show their texts instead of "File Messaggi non aperto".
    LoadMessageFile(p.DefinitionDrive + paths.BilFolder + "\\MESSAGGI.XML");
    // Unattended runs never show record-manager and lock messages.
    if (p.Unattended) StorageGlobals().g_NoBtrError = true;

    // Step 6: user access under this program's key. From here the direct database access
    // finds the programs' archives through their program objects.
    if (!OpenUserAccess(p)) return StartupOutcome::kStopped;
    SetProgramLocator([](int32_t key, int32_t year) {
        const usermgmt::Program program = GetProgramObject(key, year);
        return ProgramLocation{program.name, program.ArchiveDrive, program.CompletePath};
    });

    // Step 7: the table copy at version update, for the program object's drive.
    if (!CheckTableCopy(GetProgramObject(kThisProgramKey, 0).Drive))
        return StartupOutcome::kStopped;

    // Step 8.
    LoadFormElabora(platform::Utf8ToCp1252("Trasf. Dati da Contabilità a Bilancio"), false,
                    p.DefinitionDrive + paths.BilFolder);

    // Steps 9 and 10: the definitions of both families (the catalogue loader also brings the
    // message file), then every record set, writing numeric zeros as blanks.
    for (const char* family : {"BIL", "TCO"}) LoadVectorTables(family, p.DefinitionDrive);
    for (const char* family : {"BIL", "TCO"}) LoadCatalogue(family, p.DefinitionDrive);
    LoadRecordSets();

    if (!ParametersPass(p)) return StartupOutcome::kStopped;
    if (CurrentUserInfo().Number == 0) return StartupOutcome::kNoUser;
    // The period names the archive folder: unattended runs skip the date checks, but a period
    // that is not one never reaches a path.
    const std::string archive = ArchiveNumber(p.PeriodKind, p.PeriodStart, p.PeriodEnd);
    if (!IsArchiveNumber(archive)) {
        ShowMessage(1010);
        return StartupOutcome::kStopped;
    }

    // Step 12, the first steps of the run: the direct database access of the run, the forced
    // data's family, the period's archive number becomes current and the install drive is put
    // back (starting user access changed it).
    if (!InitDbBridge()) return StartupOutcome::kStopped;
    RunGlobals().database_access = std::make_unique<ClsAccessoAdo>();
    RunGlobals().database_access->SetApplication(kDirectAccessApplication, 0);
    SetForcedFamily("CTB");
    TellExternalProcedures();
    SetNumArc(archive);
    CurrentUserInfo().ProgramDrive = p.InstallDrive;
    // A count on table 1 across every archive proves the archives can be reached.
    if (!StartupTestQuery(CurrentDbBridge())) return StartupOutcome::kStopped;
    if (!AlternativeCodesLoaded(paths)) return StartupOutcome::kStopped;
    return StartupOutcome::kRunTransfer;
}

namespace {

// Entry procedure steps 1 to 3: start guards, host form, start-up and the run.
int StartAndRun(FrmRidotto& host, std::string_view command_line) {
    switch (StartGuards(/*quiet=*/false)) {
        case GuardResult::kOk:
            break;
        case GuardResult::kAlreadyRunning:
        case GuardResult::kNoPrinter:
            return kExitStartStopped;
        case GuardResult::kGuardFailed:
            ShowFixedText(
                "Impossibile creare il blocco di istanza unica nella cartella di "
                "esecuzione del programma",
                platform::kMbOk | platform::kMbCritical);
            return kExitStartStopped;
    }
    host.Load();
    int status = kExitRunEnded;
    switch (StartUp(command_line)) {
        case StartupOutcome::kStopped:
        case StartupOutcome::kNoUser:
            status = kExitStartStopped;
            break;
        case StartupOutcome::kRunTransfer:
            // A listing that cannot be created ends the run before anything is written.
            if (RunTransfer(CurrentRunParameters()) == RunOutcome::kNoListing) status = kExitFatal;
            break;
    }
    UnloadFormElabora();
    return status;
}

}  // namespace

int EntryProcedure(std::string_view command_line) {
    FrmRidotto host;
    // The files a run replaces (registers, copies) reach the disk together at its end, as the
    // database's commits do; each is whole or absent at every instant before that.
    platform::DeferFileSyncs(true);
    // Stop signals and escaping exceptions end through the orderly exit (status 2).
    int status = RunWithOrderlyExit([&] { return StartAndRun(host, command_line); });
    // Entry procedure step 4: errors are ignored from here on, except a final commit that
    // failed: its writes are lost, and schedulers must see it.
    try {
        BtrCloseAll();
    } catch (const ProgramExit&) {
        status = kExitFatal;
    }
    CloseSqlConnections();
    host.Unload();
    try {
        EndUserAccess(false);
        ReleaseAllLockFiles();
    } catch (const ProgramExit&) {
    }
    // The registers still being written go to disk with the rest.
    EndForcedDataSaves();
    platform::SyncDeferredFiles();
    platform::DeferFileSyncs(false);
    return status;
}

}  // namespace ctb
