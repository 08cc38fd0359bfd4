/*
 * Copies the files a setup folder lists into the archives, once per program build. CheckTableCopy
 * compares the build in the program's LASTVER.INI with the one in the archives' ArcVer.Ini, and it
 * goes on only when the archived build is lower. It then takes the program's exclusive lock and
 * hands the folders to CopyTables. CopyTables walks each release element of Setup.Xml, copies its
 * file elements through CopyOneFile and logs each outcome in COPYTAB.LOG. The new version and
 * build are written to ArcVer.Ini only when every file succeeded, so any failure makes the next
 * start try the whole copy again.
 */
#include "env/table_copy.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <string>

#include "env/archive_paths.h"
#include "env/locks.h"
#include "env/messages.h"
#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/files.h"
#include "platform/presenter.h"
#include "platform/process.h"
#include "platform/text.h"

namespace ctb {
namespace {

// The program key whose program object gives the folders of files marked NERVADB="Y"; in
// kProgramKeys this key carries that same code.
constexpr int kSharedTablesKey = 16;

struct Version {
    std::string version;
    long long build = 0;
};

Version ReadVersion(const std::string& file, std::string_view section) {
    Version v;
    v.version = ReadIniValue(section, "VERSION", file, 255);
    if (v.version.empty()) v.version = "0.0.0.0";
    v.build = platform::LeadingNumber(ReadIniValue(section, "BUILD", file, 255));
    return v;
}

// An attribute by its upper-cased name, as the firm's setup files write names in any case.
std::string Attribute(const pugi::xml_node& node, std::string_view name) {
    // `name` must already be upper case, as every caller passes it; a missing attribute and an
    // empty one both give "".
    for (const pugi::xml_attribute& a : node.attributes())
        if (platform::Upper(a.name()) == name) return platform::Utf8ToCp1252(a.value());
    return "";
}

// Only "Y" or "y" counts as yes; a missing attribute is a no.
bool IsYes(const std::string& value) {
    return platform::IEquals(value, "Y");
}

std::string NowText() {
    const platform::LocalTime t = platform::Now();
    // Day/month/year hour:minute:second, each zero-padded, for the start and end lines of each
    // release in the log.
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", t.day, t.month, t.year, t.hour,
                       t.minute, t.second);
}

struct CopyFolders {
    std::string setup;          // source of this program's files
    std::string archives;       // target of this program's files
    std::string shared_source;  // source of the shared-tables program's files
    std::string shared_target;  // their target
};

// Each Line call appends one CR LF terminated line to the file at `path_`.
class CopyLog {
  public:
    explicit CopyLog(std::string path) : path_(std::move(path)) {}
    void Line(std::string_view text) { platform::AppendToFile(path_, std::string(text) + "\r\n"); }

  private:
    std::string path_;
};

// One file element of a release; false when it failed.
bool CopyOneFile(const pugi::xml_node& file, const CopyFolders& folders, CopyLog& log) {
    // VALUE is a path relative to the source and target folders and may contain subfolders, such
    // as "SUB\A.DBF".
    const std::string value = Attribute(file, "VALUE");
    const bool shared = IsYes(Attribute(file, "NERVADB"));
    const std::string source = (shared ? folders.shared_source : folders.setup) + "\\" + value;
    const std::string target = (shared ? folders.shared_target : folders.archives) + "\\" + value;
    // A missing source is logged and counted as a failure; the caller goes on with the remaining
    // files.
    if (!platform::IsFile(source)) {
        log.Line("* Errore: il file " + value +
                 platform::Utf8ToCp1252(" non è presente nella cartella setup"));
        return false;
    }
    const bool exists = platform::IsFile(target);
    // An existing target is kept unless OVERWRITE is "Y"; this counts as success and writes no log
    // line.
    if (exists && !IsYes(Attribute(file, "OVERWRITE"))) return true;
    // Only a VALUE with a backslash needs folders: for "SUB\A.DBF" the target's folder up to its
    // last backslash is created.
    if (value.find('\\') != std::string::npos)
        platform::CreateFolders(target.substr(0, target.rfind('\\')));
    // The read-only flag is cleared first so that an existing target can be replaced; it is set
    // again only when READONLY is "Y".
    if (exists) platform::SetReadOnly(target, false);
    if (platform::CopyFileTo(source, target) != 0) {
        log.Line("* Errore: impossibile copiare il file " + value);
        return false;
    }
    if (IsYes(Attribute(file, "READONLY"))) platform::SetReadOnly(target, true);
    log.Line("OK: copia del file " + value + " avvenuta correttamente");
    return true;
}

// Returns false after a critical box when Setup.Xml cannot be read or parsed, or when any file
// failed.
bool CopyTables(const std::string& setup_xml, const CopyFolders& folders, const Version& program,
                const std::string& arc_ver) {
    std::string text;
    pugi::xml_document doc;
    if (platform::ReadWholeFile(setup_xml, &text) != 0 ||
        !doc.load_buffer(text.data(), text.size())) {
        ShowFixedText("Errore nella lettura del file Setup.Xml",
                      platform::kMbOk | platform::kMbCritical);
        return false;
    }
    // A plain name with no user number, so every user's copy appends to the same COPYTAB.LOG.
    CopyLog log(WorkFilePath(kWorkLog, "COPYTAB", ".LOG", true));
    bool ok = true;
    // Without a /Files/Releases node the loop sees no children, nothing is copied, and the version
    // is still recorded.
    const pugi::xml_node releases = doc.select_node("/Files/Releases").node();
    for (const pugi::xml_node& release : releases.children()) {
        if (release.type() != pugi::node_element) continue;
        const std::string name = Attribute(release, "VALUE");
        // Releases without a VALUE are skipped entirely, files included.
        if (name.empty()) continue;
        log.Line("--- " + NowText() + " - Inizio Aggiornamento versione: " + name +
                 " -----------------------------");
        for (const pugi::xml_node& file : release.children()) {
            if (file.type() != pugi::node_element || Attribute(file, "VALUE").empty()) continue;
            // A failure does not stop the loop, so every listed file is attempted and logged
            // before the result is decided.
            if (!CopyOneFile(file, folders, log)) ok = false;
        }
        log.Line("--- " + NowText() + " - Fine   Aggiornamento versione: " + name +
                 " -----------------------------");
    }
    if (!ok) {
        ShowFixedText(
            "Copia dei files delle tabelle non avvenuta. Riavviare tutte le postazioni "
            "client/server e riaccedere al programma.",
            platform::kMbOk | platform::kMbCritical);
        return false;
    }
    // The copy is done: a version file that cannot be written is reported (90045) and only
    // means that the next start copies again.
    WriteIniValue("ARCHIVE", "VERSION", arc_ver, program.version);
    WriteIniValue("ARCHIVE", "BUILD", arc_ver, std::to_string(program.build));
    return true;
}

}  // namespace

// The setup folder is taken from `program_drive`, but the archives come from the current user's
// ProgramDrive.
bool CheckTableCopy(std::string_view program_drive) {
    const std::string bil = CurrentArchivePaths().BilFolder;
    const std::string drive(program_drive);
    const std::string setup = drive + bil + "\\SETUP";
    const std::string setup_xml = setup + "\\Setup.Xml";
    // No setup folder or no Setup.Xml means there is nothing to copy, and start-up goes on.
    if (!platform::IsFolder(setup) || !platform::IsFile(setup_xml)) return true;

    const std::string archives =
        CurrentUserInfo().ProgramDrive + CurrentArchivePaths().ArchiveFolder;
    const std::string arc_ver = archives + "\\ArcVer.Ini";
    const Version program = ReadVersion(drive + bil + "\\LASTVER.INI", "APPLICATION");
    const Version archived = ReadVersion(arc_ver, "ARCHIVE");
    // An archived build equal to or above the program's build means the copy already ran for this
    // build.
    if (archived.build >= program.build) return true;

    // A refused exclusive lock stops start-up, because other users may be using the tables.
    if (!LockProgramExclusive(-1, 0)) return false;
    const usermgmt::Program shared = GetProgramObject(kSharedTablesKey, 0);
    const CopyFolders folders{setup, archives, shared.Drive + shared.CompletePath + "_SETUP",
                              shared.ArchiveDrive + shared.CompletePath};
    const bool copied = CopyTables(setup_xml, folders, program, arc_ver);
    // The lock is released whether the copy succeeded or not.
    UnlockProgramExclusive(-1, 0);
    return copied;
}

}  // namespace ctb
