// The folders, settings files and program files of every installation.
#include <filesystem>

#include "env/archive_paths.h"
#include "env/sysutil.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/sharing.h"
#include "platform/text.h"
#include "tools/install_steps.h"

namespace ctb::tools {
namespace {

// Returns true and appends what to *created only when err is 0; otherwise it fills *error from the
// platform error text and returns false. Callers stop at the first false, so *created then lists
// exactly what was made before the failure.
bool Made(int err, const std::string& what, std::vector<std::string>* created, std::string* error) {
    if (err != 0) {
        *error = "cannot create " + what + ": " + platform::ErrorText(err);
        return false;
    }
    created->push_back(what);
    return true;
}

// An existing file is kept untouched and left out of *created unless force is set, so a repeated
// installation keeps edited settings. secret selects WriteWholeSecretFile instead of
// WriteWholeFile.
bool WriteIfMissing(const std::string& path, const std::string& text,
                    std::vector<std::string>* created, std::string* error, bool force,
                    bool secret = false) {
    if (platform::IsFile(path) && !force) return true;
    const int err =
        secret ? platform::WriteWholeSecretFile(path, text) : platform::WriteWholeFile(path, text);
    return Made(err, path, created, error);
}

}  // namespace

// Folders are made in array order, and each one is shared with ctx.gid right after it is made. The
// first failure ends the step, leaving the earlier folders made, shared and listed in *created.
bool InstallFolders(const InstallContext& ctx, std::vector<std::string>* created,
                    std::string* error) {
    const ArchivePaths paths = MakeArchivePaths(ctx.options.root);
    const std::string folders[] = {
        ctx.root_path,
        ctx.drive + paths.BilFolder,
        ctx.drive + paths.BilFolder + "\\SETUP",
        ctx.drive + paths.ArchiveFolder,
        ctx.drive + paths.LogFolder,
        ctx.drive + paths.ElabFolder,
        ctx.drive + paths.TmpFolder,
        ctx.drive + paths.CfgFolder,
        ctx.root_path + "\\Utenti\\Lock",
        ctx.root_path + "\\DB",
        ctx.drive + "\\ORVA-STD",
        ctx.drive + "\\WINDOWS",
    };
    // Each is shared by the firm's group: what the programs create below inherits it.
    for (const std::string& f : folders) {
        if (!Made(platform::CreateFolders(f), f, created, error)) return false;
        // A path with no native form is shared as written, because value_or falls back to f.
        const std::string native = platform::ToNative(f).value_or(f);
        if (int err = platform::ShareFolder(native, ctx.gid)) {
            *error = "cannot give " + native + " to the firm's group: " + platform::ErrorText(err);
            return false;
        }
    }
    return true;
}

bool InstallSettingsFiles(const InstallContext& ctx, std::vector<std::string>* created,
                          std::string* error) {
    // The single force option applies to all four files alike.
    const bool force = ctx.options.force;
    const std::string& r = ctx.root_path;
    // The && chain stops at the first file that fails, so later files are not written. Only
    // ServerConfig.ini is written as a secret file.
    return WriteIfMissing(r + "\\drvArc.ini", "[Drive]\r\nArchiviUNC=" + ctx.drive + "\r\n",
                          created, error, force) &&
           WriteIfMissing(r + "\\DrvUte.ini", "[Drive]\r\nDbUtenti=\r\n", created, error, force) &&
           WriteIfMissing(r + "\\Options.ini", "[OPTIONS]\r\nAbilitaMessaggiDebug=0\r\n", created,
                          error, force) &&
           WriteIfMissing(r + "\\ServerConfig.ini", "; database back end of this installation\r\n",
                          created, error, force, /*secret=*/true);
}

// The program files are the compiled definitions, messages and version files (".XML",
// ".TAB", ".INI"); the build folder that holds them also holds the build's own files.
static bool IsProgramFile(const std::string& name) {
    // rfind takes the last dot, so "A.B.xml" yields ".xml", which Upper turns into ".XML" before
    // the match. A name without a dot is never a program file.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = platform::Upper(name.substr(dot));
    return ext == ".XML" || ext == ".TAB" || ext == ".INI";
}

bool InstallProgramFiles(const InstallContext& ctx, std::vector<std::string>* created,
                         std::string* error) {
    namespace fs = std::filesystem;
    const ArchivePaths paths = MakeArchivePaths(ctx.options.root);
    const std::string bil = ctx.drive + paths.BilFolder;
    std::error_code ec;
    // The error_code overload keeps a missing or unreadable folder from throwing; the false result
    // leads to this message instead.
    if (ctx.options.defs_dir.empty() || !fs::is_directory(ctx.options.defs_dir, ec)) {
        *error = "the program files folder '" + ctx.options.defs_dir +
                 "' does not exist (build first, or --defs)";
        return false;
    }
    // Only regular files with a program extension are copied, flat into the BIL folder. If the
    // folder cannot be opened, the iterator is already at its end, and the MESSAGGI.XML check
    // below reports the failure.
    for (const auto& entry : fs::directory_iterator(ctx.options.defs_dir, ec)) {
        if (!entry.is_regular_file() || !IsProgramFile(entry.path().filename().string())) continue;
        const std::string target = bil + "\\" + entry.path().filename().string();
        if (!Made(platform::CopyFileTo(entry.path().string(), target), target, created, error))
            return false;
    }
    // The check is on the target folder, after copying, so a MESSAGGI.XML left there by an earlier
    // installation also passes it.
    if (!platform::IsFile(bil + "\\MESSAGGI.XML")) {
        *error = "the program files folder holds no MESSAGGI.XML";
        return false;
    }
    // The archives start at the build of the program files, so no table copy is pending.
    const std::string build = ReadIniValue("APPLICATION", "Build", bil + "\\LASTVER.INI");
    const std::string version = ReadIniValue("APPLICATION", "VERSION", bil + "\\LASTVER.INI");
    // ArcVer.Ini is written only when missing unless force is set, so a repeated installation
    // keeps the version the archives already record.
    return WriteIfMissing(ctx.drive + paths.ArchiveFolder + "\\ArcVer.Ini",
                          "[ARCHIVE]\r\nVERSION=" + version + "\r\nBUILD=" + build + "\r\n",
                          created, error, ctx.options.force);
}

}  // namespace ctb::tools
