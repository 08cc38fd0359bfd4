// ctb2bil-admin arc: the support technician's window into the archives. Every record is read
// and written through the file engine, as the transfer does.
#include <cstdio>
#include <iostream>

#include "env/archive_paths.h"
#include "env/messages.h"
#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/files.h"
#include "platform/presenter.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "run/archive_checks.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/registry.h"
#include "storage/state.h"
#include "storage/vectors.h"
#include "tools/admin.h"

namespace ctb::tools {
namespace {

// One instance is shared by all three arc subcommands, so the arc-level options (--drive, --user)
// and each subcommand's options write into the same fields. table and field stay 0 until the
// required options fill them.
struct ArcArgs {
    std::string drive;
    std::string archive = "B-01012023-31122023";
    int table = 0;
    std::string key;
    int field = 0;
    std::string value;
    int user = 1;
};

// The field's raw bytes are made printable. Each NUL becomes a space so the padding can be trimmed
// off the right, then the Windows-1252 bytes are turned into UTF-8. For example, "AB\0\0" gives
// "AB  ", which is trimmed to "AB".
std::string Shown(std::string_view bytes) {
    std::string out;
    for (char c : bytes) out += (c == '\0') ? ' ' : c;
    return platform::Cp1252ToUtf8(platform::TrimRight(out));
}

// Opens the installation of the drive as user `user`, loads the definitions and makes the
// archive number current. A reading command (`read_only`) writes nothing: no folder, no
// archive registration, no table created. False after saying why.
bool OpenArchives(const ArcArgs& args, bool read_only) {
    // The presenter is installed before anything else, so messages raised by the later steps
    // already go through it.
    platform::SetPresenter(platform::MakeUnattendedPresenter());
    if (!IsArchiveNumber(args.archive)) {
        std::cerr << "ctb2bil-admin arc: \"" << args.archive
                  << "\" is not an archive number (B or S, a start and an end date: "
                     "B-01012023-31122023)\n";
        return false;
    }
    // The read-only flag goes into the engine globals before the checks and the file engine are
    // connected and the archive number is made current.
    EngineGlobals().read_only = read_only;
    // Without --drive, the drive of the current directory is used. Otherwise only the first
    // character of --drive counts, upper-cased and followed by a colon, so "c", "c:" and "cx" all
    // give "C:".
    const std::string drive = args.drive.empty()
                                  ? platform::DriveOf(platform::Profile().current_directory)
                                  : std::string(1, platform::UpperChar(args.drive[0])) + ":";
    // The installation root is the registry value kRootPathKey for that drive. An empty result is
    // read as no installation on it.
    const std::string root =
        ReadRegistryValue(platform::RegRoot::LocalMachine, kRootPathKey, drive);
    if (root.empty()) {
        std::cerr << "ctb2bil-admin arc: no installation on drive " << drive << "\n";
        return false;
    }
    SetArchivePaths(MakeArchivePaths(root));
    CurrentUserInfo().ProgramDrive = drive;
    EngineGlobals().program_path_override = drive;
    ConnectArchiveChecks();
    ConnectFileEngine();
    SetNumArc(args.archive);
    // The user number is placed in CurrentUserInfo before StartUserAccessByNumber is called. The
    // opening fails both when that call returns false and when it leaves the number at 0.
    CurrentUserInfo().Number = static_cast<int16_t>(args.user);
    if (!StartUserAccessByNumber(50, 0, false) || CurrentUserInfo().Number == 0) {
        std::cerr << "ctb2bil-admin arc: user " << args.user << " cannot be opened\n";
        return false;
    }
    // ProgramDrive is set again after access is started, so the loads below use the requested
    // drive whatever the start left there.
    CurrentUserInfo().ProgramDrive = drive;
    // Vector tables for both families, BIL then TCO, are loaded before either catalogue.
    for (const char* family : {"BIL", "TCO"}) LoadVectorTables(family, drive);
    for (const char* family : {"BIL", "TCO"}) LoadCatalogue(family, drive);
    std::string error;
    // InitRecordSets explains a failure through error. The bridge's own result then becomes the
    // result of the whole opening, with nothing printed here.
    if (!InitRecordSets(&error)) {
        std::cerr << "ctb2bil-admin arc: " << error << "\n";
        return false;
    }
    return InitDbBridge();
}

// This is a linear scan of table slots 1..TableUpperBound for the first one whose tree entry names
// the file. It returns 0 when no table uses the file, which RunTables takes as nothing to count.
int16_t FirstTableOf(int file) {
    for (int t = 1; t <= TableUpperBound(); ++t)
        if (StorageGlobals().tree[static_cast<size_t>(t)].FILE == file)
            return static_cast<int16_t>(t);
    return 0;
}

int RunTables(const ArcArgs& args) {
    if (!OpenArchives(args, true)) return 2;
    // g_NoBtrError is raised before any Btr call, as in dump and set.
    StorageGlobals().g_NoBtrError = true;
    // File slots run from 1 to FileUpperBound. A file with no ID, or with no table, is skipped.
    // Otherwise its first table is made current through g_Ilin and its records are counted on key
    // 1.
    for (int f = 1; f <= FileUpperBound(); ++f) {
        const DesFile& d = StorageGlobals().files[static_cast<size_t>(f)];
        const int16_t t = FirstTableOf(f);
        if (d.ID.empty() || t == 0) continue;
        StorageGlobals().g_Ilin = t;
        long count = 0;
        std::string position, key;
        // The walk starts at BtrGetFirst and goes on with BtrGetNext from the previous key. Any
        // non-zero status, end of file or error, stops it. The count is therefore the number of
        // records read before the first non-zero status.
        for (int16_t s = BtrGetFirst(&position, 1, &key); s == 0;
             s = BtrGetNext(&position, 1, key, &key))
            ++count;
        std::cout << d.ID << " " << platform::Trim(d.NAME) << " " << platform::Trim(d.PATH) << " "
                  << CurrentDbBridge()->SqlTableName(f) << " records=" << count << "\n";
    }
    // Everything is closed once, after every file has been counted.
    BtrCloseAll();
    return 0;
}

// Up to the first four bytes of the position are read as a little-endian unsigned number. For
// example, bytes 01 02 00 00 give 1 + 2*256 = 513. Then every field from 1 to FieldCount is
// printed with its number, offset, type and shown text.
void DumpArea(int16_t t, std::string_view position) {
    uint32_t pos = 0;
    for (size_t i = 0; i < 4 && i < position.size(); ++i)
        pos |= static_cast<uint32_t>(static_cast<uint8_t>(position[i])) << (8 * i);
    std::cout << "record table=" << t << " position=" << pos << "\n";
    for (int n = 1; n <= FieldCount(t); ++n) {
        const FieldDescriptor d = FieldDescriptorOf(t, n);
        std::cout << "  " << d.number << " " << d.offset << " " << d.type << " "
                  << Shown(FieldText(t, n)) << "\n";
    }
}

int RunDump(const ArcArgs& args) {
    if (!OpenArchives(args, true)) return 2;
    const auto t = static_cast<int16_t>(args.table);
    // A non-positive NRTABIDX is taken as an unknown table number.
    if (NRTABIDX(t) <= 0) {
        std::cerr << "ctb2bil-admin arc dump: unknown table " << args.table << "\n";
        return 2;
    }
    StorageGlobals().g_Ilin = t;
    StorageGlobals().g_NoBtrError = true;
    // The prefix is converted to Windows-1252 so it compares byte for byte with the stored keys.
    // The walk starts at the first key equal to or greater than it.
    const std::string from = platform::Utf8ToCp1252(args.key);
    std::string position, key;
    for (int16_t s = BtrGetGreaterOrEqual(&position, 1, from, &key); s == 0;
         s = BtrGetNext(&position, 1, key, &key)) {
        // Keys arrive in order, so the first key without the prefix ends the dump. For example,
        // --key AB starts at the first key at or after "AB" and stops at one beginning "AC". With
        // no --key, from is empty and every record is dumped.
        if (!args.key.empty() && key.compare(0, from.size(), from) != 0) break;
        DumpArea(t, position);
    }
    BtrCloseAll();
    return 0;
}

// Why a value cannot be stored in the field exactly as given; empty when it can.
std::string ValueProblem(int16_t t, int field, const std::string& utf8, const std::string& value) {
    // The converted value is turned back into UTF-8. If that does not reproduce the input, some
    // character was lost in the conversion.
    if (platform::Cp1252ToUtf8(value) != utf8)
        return "it holds characters that the archives (Windows-1252) cannot store";
    const FieldDescriptor d = FieldDescriptorOf(t, field);
    const int base = BaseType(d.type);
    // Only the base types listed here are checked against the field length. The length is counted
    // in Windows-1252 bytes, so "è" counts as one.
    const bool text = base == 1 || base == 2 || base == 4 || base == 10 || base == 11 || base == 12;
    if (text && static_cast<int>(value.size()) > d.len)
        return "it is longer than the field (" + std::to_string(d.len) + " characters)";
    return std::string();
}

int RunSet(const ArcArgs& args) {
    if (!OpenArchives(args, false)) return 2;
    const auto t = static_cast<int16_t>(args.table);
    // Field numbers must lie between 1 and the table's FieldCount.
    if (NRTABIDX(t) <= 0 || args.field < 1 || args.field > FieldCount(t)) {
        std::cerr << "ctb2bil-admin arc set: unknown table or field\n";
        return 2;
    }
    StorageGlobals().g_Ilin = t;
    StorageGlobals().g_NoBtrError = true;
    std::string key = platform::Utf8ToCp1252(args.key);
    // The key's length is checked in Windows-1252 bytes against key 1 of the table's index.
    if (static_cast<int>(key.size()) > KeyLength(NRTABIDX(t), 1)) {
        std::cerr << "ctb2bil-admin arc set: the key is longer than key 1 of the table ("
                  << KeyLength(NRTABIDX(t), 1) << " characters)\n";
        return 2;
    }
    const std::string value = platform::Utf8ToCp1252(args.value);
    if (const std::string problem = ValueProblem(t, args.field, args.value, value);
        !problem.empty()) {
        std::cerr << "ctb2bil-admin arc set: the value cannot be stored as given: " << problem
                  << "\n";
        return 2;
    }
    std::string position;
    // The record is read and locked by exact key 1. Failure exits with 1 rather than 2, because
    // the arguments themselves were valid.
    const int16_t s = BtrGetEqual(&position, 1, &key, nullptr, recordmgr::Op::kLock);
    if (s != 0) {
        std::cerr << "ctb2bil-admin arc set: record not read (status " << s << ")\n";
        BtrCloseAll();
        return 1;
    }
    // Both a number and the text are passed. atof reads the longest numeric prefix, so "12,5"
    // gives 12 and "abc" gives 0.
    SetFieldValue(t, args.field, std::atof(value.c_str()), value);
    // The update goes to the locked record's position. The unlock and close then happen whatever
    // the update status was, before it is reported.
    const int16_t u = BtrUpdate(&position, 1, nullptr);
    BtrUnlock();
    BtrCloseAll();
    if (u != 0) {
        std::cerr << "ctb2bil-admin arc set: update refused (status " << u << ")\n";
        return 1;
    }
    return 0;
}

// A ProgramExit thrown while a command runs becomes the command's exit status instead of leaving
// the CLI11 callback. Other exceptions are not caught here.
int Guarded(int (*run)(const ArcArgs&), const ArcArgs& args) {
    try {
        return run(args);
    } catch (const ProgramExit& e) {
        return e.status;
    }
}

}  // namespace

// The shared_ptr keeps the options alive inside every callback after this function returns.
void AddArcCommands(CLI::App& app, int* status) {
    auto args = std::make_shared<ArcArgs>();
    CLI::App* arc = app.add_subcommand("arc", "Archive records: tables, dump, set");
    // require_subcommand(1) demands exactly one of tables, dump or set.
    arc->require_subcommand(1);
    arc->add_option("--drive", args->drive, "Installation drive (default: the current one)");
    arc->add_option("--user", args->user, "User number whose access is used (default 1)");
    CLI::App* tables = arc->add_subcommand("tables", "Record files and their record counts");
    tables->add_option("--archive", args->archive, "Archive number (B-ddmmyyyy-ddmmyyyy)");
    // The callback runs once the subcommand's options are parsed, and it stores the run's exit
    // status.
    tables->callback([args, status] { *status = Guarded(RunTables, *args); });
    CLI::App* dump = arc->add_subcommand("dump", "Records of a table, every field decoded");
    dump->add_option("--table", args->table, "Table number")->required();
    dump->add_option("--archive", args->archive, "Archive number");
    dump->add_option("--key", args->key, "Key 1 prefix of the records to show");
    dump->callback([args, status] { *status = Guarded(RunDump, *args); });
    CLI::App* set = arc->add_subcommand("set", "Writes one field of a record, under its lock");
    set->add_option("--table", args->table, "Table number")->required();
    set->add_option("--key", args->key, "Key 1 of the record")->required();
    set->add_option("--field", args->field, "Field number")->required();
    set->add_option("--value", args->value, "New value")->required();
    set->add_option("--archive", args->archive, "Archive number");
    set->callback([args, status] { *status = Guarded(RunSet, *args); });
}

}  // namespace ctb::tools
