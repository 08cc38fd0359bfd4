/*
 * Builds the anomaly listing of a transfer run: a text file in the log folder named after the user
 * number, with CRLF line ends. WriteAnomaly turns a code into a line and decides where it goes:
 * the header block and some codes go to the file at once, the rest are held per company in the
 * process-wide ListingState. CloseListing then writes, per company in the order companies first
 * appeared, its header line, one mark from each marks map and its numbered anomalies, and empties
 * the collections. CreateListing must come first: while no path is set, Append writes nothing.
 */
#include "transfer/listing.h"

#include <cstdio>

#include "env/archive_paths.h"
#include "env/user_access.h"
#include "platform/files.h"
#include "platform/text.h"
#include "storage/areas.h"

namespace ctb {
namespace {

constexpr int16_t kRegistryTable = 1;
// Offsets are 0-based, while AreaGetPart takes a 1-based start, hence the +1 at every read.
constexpr int kCompanyOffset = 12, kCompanyLength = 4;
constexpr int kNameOffset = 16, kNameLength = 40;
constexpr int kTaxOffset = 56, kTaxLength = 17;
// The caller's text is trimmed and fitted to 28 characters before it goes into a line.
constexpr size_t kAccountTextLength = 28;

constexpr std::string_view kNotFoundTail = " anagrafica non trovata              |";
constexpr std::string_view kInUse = "Anagrafica in uso da un altro utente                      |";
constexpr std::string_view kIncoherent =
    "Nota Integrativa non coerente con tipo bilancio           |";
constexpr std::string_view kBlankText =
    "                                                          |";

// kAtOnce lines go straight to the file, kNumbered lines are kept under the run's sequence number,
// and each other group keeps one line per company.
enum class Kept { kNone, kAtOnce, kNumbered, kRegistry, kSituation, kBalance, kNotes, kCoherence };

// A code not listed gives kNone, which WriteAnomaly ignores; -1 stands for the header block.
Kept WhereKept(int code) {
    switch (code) {
        case -1:
        case 15:
        case 4:
        case 8:
        case 18:
        case 29:
            return Kept::kAtOnce;
        case 1:
        case 2:
        case 3:
        case 5:
        case 7:
        case 9:
        case 19:
        case 20:
        case 27:
        case 28:
            return Kept::kNumbered;
        case 10:
            return Kept::kRegistry;
        case 11:
        case 14:
            return Kept::kSituation;
        case 12:
        case 25:
            return Kept::kBalance;
        case 22:
            return Kept::kNotes;
        case 26:
            return Kept::kCoherence;
        default:
            return Kept::kNone;
    }
}

// The label piece ("|label| |CF: ", 23 characters) of the notes sections that report a
// missing company.
std::string_view FirstGroupPiece(std::string_view section) {
    if (section == "NOTA-AT1") return "|N.I. ATTIVO    | |CF: ";
    if (section == "NOTA-PA1") return "|N.I. PASSIVO   | |CF: ";
    if (section == "NOTA-INF") return "|ALTRE INFO     | |CF: ";
    if (section == "NOTA-REN") return "|RENDICONTO     | |CF: ";
    if (section == "RELG") return "|RELAZIONE GEST.| |CF: ";
    return {};
}

std::string_view SecondGroupPiece(std::string_view section) {
    static constexpr std::string_view kAssets[] = {"NOTA-AT2", "NOTA-AT3", "NOTA-AT4", "NOTA-AT5",
                                                   "NOTA-AT6"};
    static constexpr std::string_view kIncome[] = {"NOTA-EC2", "NOTA-EC3", "NOTA-EC4",
                                                   "NOTA-EC5", "NOTA-EC6", "NOTA-EC7",
                                                   "NOTA-EC8", "NOTA-EC9", "NOTA-E10"};
    for (std::string_view s : kAssets)
        if (section == s) return "|N.I. ATTIVO    | |CF: ";
    if (section == "NOTA-PA2" || section == "NOTA-PA3") return "|N.I. PASSIVO   | |CF: ";
    for (std::string_view s : kIncome)
        if (section == s) return "|CONTO ECONOMICO| |CF: ";
    return {};
}

std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
}

// Pads with blanks, then cuts, so the result has exactly `width` characters: "AB" at 4 gives "AB
// " and "ABCDEF" gives "ABCD".
std::string Fit(std::string_view text, size_t width) {
    return platform::PadRight(text, width).substr(0, width);
}

// The company number of the registry area; four blanks when the area holds no company.
std::string CurrentCompany() {
    std::string number = AreaGetPart(kRegistryTable, kCompanyOffset + 1, kCompanyLength);
    for (char& c : number)
        if (c == '\0') c = ' ';
    return Fit(number, kCompanyLength);
}

// The company's header line, from the registry area (which holds the company whose number
// the line names: that number was just read from it).
std::string CompanyHeader(const std::string& company) {
    auto field = [](int offset, int length) {
        std::string text = AreaGetPart(kRegistryTable, offset + 1, length);
        for (char& c : text)
            if (c == '\0') c = ' ';
        return Fit(text, length);
    };
    // Company number, a dash, the 40-character name, a blank and the 17-character field at offset
    // 56, between bars.
    return Cat({"|Azienda:     ", company, "-", field(kNameOffset, kNameLength), " ",
                field(kTaxOffset, kTaxLength), "|"});
}

std::string Two(int v) {
    char buf[8];
    // v % 100 keeps the field at two digits.
    std::snprintf(buf, sizeof buf, "%02d", v % 100);
    return buf;
}

std::string HeaderBlock() {
    // A fixed_time, when set, stands in for the clock, so the header time can be pinned.
    const platform::LocalTime t = ListingGlobals().fixed_time.value_or(platform::Now());
    char year[8];
    std::snprintf(year, sizeof year, "%04d", t.year % 10000);
    std::string out = Cat({" PASSAGGIO DATI ESEGUITO IL  ", Two(t.day), "/", Two(t.month), "/",
                           year, "  ALLE  ", Two(t.hour), ":", Two(t.minute), "\r\n"});
    for (std::string_view line :
         {"+----------------------------------------------------------------------------+",
          "|             ELENCO ANOMALIE IMPORT IN BILANCIO DA CONTABILITA'             |",
          "|* = PASSAGGIO DATI ESEGUITO                                                 |",
          "|Tipo Import    |*|Mancato recupero                                          |",
          "+---------------+-+----------------------------------------------------------+"})
        out += Cat({line, "\r\n"});
    return out;
}

void Append(std::string_view text) {
    ListingState& s = ListingGlobals();
    // Until CreateListing succeeds the path is empty and lines are dropped.
    if (s.path.empty()) return;
    const int rc = platform::AppendToFile(s.path, text);
    // Only the first error code is kept; CloseListing returns it.
    if (rc != 0 && s.write_error == 0) s.write_error = rc;
}

void KeepMark(std::map<std::string, std::string>* marks, const std::string& company,
              std::string line) {
    // emplace does not replace, so a later mark of the same company is dropped.
    marks->emplace(company, std::move(line));  // the first line of a company wins
}

void Keep(int code, Kept where, std::string line) {
    ListingState& s = ListingGlobals();
    const std::string company = CurrentCompany();
    // The sequence counts the numbered anomalies of all companies together, not per company.
    if (where == Kept::kNumbered) ++s.AnomalySequence;
    // CompanyHeaders holds exactly the companies of AnomalyCompanies: a keyed look-up instead
    // of a walk of the list, which grows with the firm.
    if (!s.CompanyHeaders.contains(company)) {
        // AnomalyCompanies keeps the order in which companies first appeared, which CloseListing
        // follows.
        s.AnomalyCompanies.push_back(company);
        // The header line is built from the registry area as it is at the company's first anomaly.
        s.CompanyHeaders[company] = CompanyHeader(company);
    }
    switch (where) {
        case Kept::kNumbered: {
            char key[16];
            std::snprintf(key, sizeof key, "%06d", s.AnomalySequence % 1000000);
            // The key is the six-digit sequence followed by the company: the third numbered
            // anomaly, for company "0012", is kept under "0000030012".
            s.NumberedAnomalies.emplace(key + company, std::move(line));
            break;
        }
        case Kept::kRegistry:
            KeepMark(&s.RegistryMarks, company, std::move(line));
            break;
        case Kept::kSituation:
            KeepMark(&s.SituationMarks, company, std::move(line));
            break;
        case Kept::kBalance:
            // Code 25 drops an earlier balance mark so that its own line takes the place, while
            // code 12 keeps whichever mark came first.
            if (code == 25) s.BalanceMarks.erase(company);
            KeepMark(&s.BalanceMarks, company, std::move(line));
            break;
        case Kept::kNotes:
            KeepMark(&s.NotesMarks, company, std::move(line));
            break;
        case Kept::kCoherence:
            KeepMark(&s.NotesCoherence, company, std::move(line));
            break;
        default:
            break;
    }
}

void ClearCollections() {
    ListingState& s = ListingGlobals();
    s.AnomalySequence = 0;
    s.AnomalyCompanies.clear();
    s.CompanyHeaders.clear();
    s.RegistryMarks.clear();
    s.SituationMarks.clear();
    s.BalanceMarks.clear();
    s.NotesMarks.clear();
    s.NotesCoherence.clear();
    s.NumberedAnomalies.clear();
}

}  // namespace

ListingState& ListingGlobals() {
    // A function-local static: one listing state per process, built on first use.
    static ListingState state;
    return state;
}

void ResetListingState() {
    // Resets every field, the path, the error and fixed_time included.
    ListingGlobals() = ListingState{};
}

int& AnomalySequence() {
    return ListingGlobals().AnomalySequence;
}

std::string ListingPath() {
    char number[16];
    // The user number is zero-padded to three digits.
    std::snprintf(number, sizeof number, "%03d", static_cast<int>(CurrentUserInfo().Number));
    return Cat({CurrentUserInfo().ProgramDrive, CurrentArchivePaths().LogFolder, "\\IMPCEE", number,
                ".LST"});
}

int CreateListing() {
    ListingState& s = ListingGlobals();
    ClearCollections();
    s.write_error = 0;
    s.path.clear();
    const std::string path = ListingPath();
    // Writes an empty file; the path is set only on success, so after a failed create the listing
    // stays closed and appends are dropped.
    const int rc = platform::WriteWholeFile(path, {});
    if (rc == 0) s.path = path;
    return rc;
}

bool ListingOpen() {
    return !ListingGlobals().path.empty();
}

std::string SourceKey(std::string_view tax_code, std::string_view subject_code) {
    const std::string subject = platform::Trim(subject_code);
    // The trimmed tax code fitted to 16 characters plus the first character of the trimmed subject
    // code, or a blank: tax "ABC" with subject " F " gives "ABC", 13 blanks and "F".
    return Fit(platform::Trim(tax_code), 16) + (subject.empty() ? ' ' : subject[0]);
}

std::string AnomalyLine(int code, std::string_view text28, std::string_view source_key,
                        std::string_view section) {
    const bool relg = section == "RELG";
    switch (code) {
        case 15:
            return "|               | |E' necessario eseguire la conversione                     |";
        case 1:
            return Cat({"|Anagrafica     | |", kInUse});
        case 2:
            return "|Anagrafica     | |Bilancio chiuso                                           |";
        case 3:
            return "|Anagrafica     | |Periodo importato da istanza XBRL                         |";
        case 28:
            return Cat({"|Anagrafica     | |", kIncoherent});
        case 10:
            return Cat({"|Anagrafica     |X|", kBlankText});
        case 4:
            return Cat({"|Sit. contabile | |CF: ", source_key, kNotFoundTail});
        case 7:
            return Cat({"|Sit. contabile | |", kInUse});
        case 27:
            return Cat({"|Sit. contabile | |", kIncoherent});
        case 5:
            return Cat({"|Sit. contabile | |Conto ", text28, " gia' presente          |"});
        case 11:
            return Cat({"|Sit. contabile |X|", kBlankText});
        case 14:
            return "|Sit. contabile | |Quadro bloccato                                           |";
        case 8:
            return Cat({"|Bilancio       | |CF: ", source_key, kNotFoundTail});
        case 9:
            return Cat({"|Bilancio       | |", kInUse});
        case 12:
            return Cat({"|Bilancio       |X|", kBlankText});
        case 25:
            return Cat({"|Bilancio       | |", kIncoherent});
        case 18:
        case 29: {
            const std::string_view piece =
                code == 18 ? FirstGroupPiece(section) : SecondGroupPiece(section);
            // A section outside the group's list gives an empty line, which WriteAnomaly does not
            // write.
            if (piece.empty()) return {};
            return Cat({piece, source_key, kNotFoundTail});
        }
        case 19:
        case 20:
            return Cat({relg ? "|Relazione gest.| |" : "|Nota integrat. | |", kInUse});
        case 22:
            return Cat({relg ? "|Relazione gest.|X|" : "|Nota Integrat. |X|", kBlankText});
        case 26:
            return Cat({relg ? "|Relazione gest.| |" : "|Nota integrat. | |", kIncoherent});
        default:
            return {};
    }
}

void WriteAnomaly(int code, std::string_view text, std::string_view source_code,
                  std::string_view source_subject, std::string_view section) {
    const Kept where = WhereKept(code);
    if (where == Kept::kNone) return;
    // Code -1 writes the dated header block and nothing else.
    if (code == -1) {
        Append(HeaderBlock());
        return;
    }
    const std::string text28 = Fit(platform::Trim(text), kAccountTextLength);
    const std::string line =
        AnomalyLine(code, text28, SourceKey(source_code, source_subject), section);
    if (where == Kept::kAtOnce) {
        // Empty lines of the at-once codes are not written.
        if (!line.empty()) Append(line + "\r\n");
        return;
    }
    Keep(code, where, line);
}

int CloseListing() {
    ListingState& s = ListingGlobals();
    std::string block;
    auto add = [&block](const std::map<std::string, std::string>& m, const std::string& c) {
        if (auto it = m.find(c); it != m.end()) block += it->second + "\r\n";
    };
    for (const std::string& company : s.AnomalyCompanies) {
        // Per company: header, then registry, situation, balance, notes and coherence marks, each
        // only if present.
        for (const auto* m : {&s.CompanyHeaders, &s.RegistryMarks, &s.SituationMarks,
                              &s.BalanceMarks, &s.NotesMarks, &s.NotesCoherence})
            add(*m, company);
        for (int n = 1; n <= 999999; ++n) {
            char key[16];
            std::snprintf(key, sizeof key, "%06d", n);
            auto it = s.NumberedAnomalies.find(key + company);
            if (it == s.NumberedAnomalies.end()) break;
            block += it->second + "\r\n";
        }
    }
    // The whole block goes out in one append, so its write error, if any, is kept like any other.
    if (!block.empty()) Append(block);
    const int rc = s.write_error;
    // Collections and path are cleared, so later WriteAnomaly calls write nothing until
    // CreateListing runs again.
    ClearCollections();
    s.path.clear();
    s.write_error = 0;
    return rc;
}

}  // namespace ctb
