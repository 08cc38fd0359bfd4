/*
 * Checks the section files of an export folder record by record and writes one line per problem
 * through a Reporter that counts findings but not notes. CheckExport walks the layouts in order
 * and skips sections whose file is absent. For each file, CheckFile runs the length test, reads CR
 * LF lines, reports lines of the wrong shape and hands each record to a fresh FileChecker.
 * CheckRun carries the options, the reporter and the ANABIL registry across files, so company
 * membership is tested only in files checked after the registry file.
 */
#include "tools/check_export.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/text.h"

namespace ctb::tools {
namespace {

namespace fs = std::filesystem;

// The single byte the length test tolerates after the last CR LF; CheckFile stops at a final line
// made of it alone.
constexpr char kCtrlZ = 26;

class Reporter {
  public:
    explicit Reporter(std::ostream& out) : out_(out) {}
    // Only findings raise the count that decides kCheckFindings; Note writes the same format
    // without counting.
    void Finding(const std::string& file, long line, int offset, const std::string& message) {
        out_ << file << ':' << line << ':' << offset << ": " << message << '\n';
        ++findings_;
    }
    void Note(const std::string& file, long line, int offset, const std::string& message) {
        out_ << file << ':' << line << ':' << offset << ": note: " << message << '\n';
    }
    int findings() const { return findings_; }

  private:
    std::ostream& out_;
    int findings_ = 0;
};

// Text of a field for a message: trimmed, shown in UTF-8.
std::string Shown(std::string_view bytes) {
    return "\"" + platform::Cp1252ToUtf8(platform::Trim(bytes)) + "\"";
}

// Repeated fields get their occurrence index, so NOMIA (count 20) is reported as NOMIA[0] to
// NOMIA[19], while a field with count 1 keeps its bare name.
std::string FieldName(const FieldMeaning& f, int index) {
    return f.count > 1 ? std::string(f.name) + "[" + std::to_string(index) + "]" : f.name;
}

// Turns an allowed-values list such as "0|1|2" into "0, 1, 2" for messages.
std::string Choices(std::string_view values) {
    return platform::ReplaceAll(values, "|", ", ");
}

// Exact match against each '|'-separated alternative, with no trimming, so "1 " is not in "1|2".
// For "2" in "0|1|2" it tries "0" (start 0), "1" (start 2), then "2" (start 4, no bar left) and
// matches.
bool InList(std::string_view value, std::string_view values) {
    size_t start = 0;
    while (start <= values.size()) {
        const size_t bar = values.find('|', start);
        const std::string_view v = values.substr(
            start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        if (v == value) return true;
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return false;
}

// The state of one run of the check across the files.
struct CheckRun {
    const CheckOptions& options;
    Reporter& report;
    // Set just before the ANABIL file is read, so its own records are not tested for membership.
    // While it is false, unknown companies are not reported at all.
    bool have_registry = false;
    // Keys are the 17-character SourceKeyOf values. The line is the first one holding the key,
    // which duplicate findings quote.
    std::map<std::string, long> registry;  // source key -> ANABIL line
};

// One instance per file, so the unknown-company, ordering and account state below never crosses
// files; only run_.registry is shared.
class FileChecker {
  public:
    FileChecker(CheckRun& run, const SectionLayout& layout)
        : run_(run), section_(*layout.section), len_(layout.record_length), file_(section_.code) {}

    // Takes the record by value because NUL bytes are blanked and the length is forced in place
    // before any field is read.
    void Record(long line, std::string rec) {
        const size_t nul = rec.find('\0');
        if (nul != std::string::npos) {
            size_t count = 0;
            for (char& ch : rec)
                if (ch == '\0') ++count, ch = ' ';
            Finding(
                line, static_cast<int>(nul),
                std::to_string(count) + " NUL byte" + (count > 1 ? "s" : "") + " (read as blanks)");
        }
        // Pads short records with blanks and cuts long ones to the layout length, so every
        // fixed-offset substr below stays in range. The wrong length itself was already reported
        // by CheckFile.
        rec.resize(static_cast<size_t>(len_), ' ');
        const std::string key = SourceKeyOf(rec);
        // SourceKeyOf always returns 17 characters, so this is blank only when both the tax-code
        // and subject bytes are blank; no further check runs on such a record.
        if (platform::Trim(key).empty()) {
            Finding(line, 3, "blank source key: the transfer skips the record");
            return;
        }
        // Company runs before the field checks, so for situation files accounts_ is already reset
        // for a new company when Account runs.
        Company(line, key, rec);
        for (const FieldMeaning& f : section_.fields)
            for (int i = 0; i < f.count; ++i) Field(line, f, i, rec);
        if (section_.group == SectionGroup::kBalance) Types(line, key, rec);
        if (section_.group == SectionGroup::kSituation) Account(line, key, rec);
    }

  private:
    void Finding(long line, int offset, const std::string& message) {
        run_.report.Finding(file_, line, offset, message);
    }

    // Registry membership, duplicates and the order of the situation's companies.
    void Company(long line, const std::string& key, const std::string& rec) {
        const std::string shown = platform::Cp1252ToUtf8(key);
        if (section_.group == SectionGroup::kRegistry) {
            // emplace keeps the first line for a key, so a third copy is also reported against the
            // first occurrence.
            const auto [it, fresh] = run_.registry.emplace(key, line);
            if (!fresh)
                Finding(line, 3,
                        "company " + shown + " is already at line " + std::to_string(it->second));
            TaxCode(line, rec);
            return;
        }
        // The insert into unknown_ makes each unknown company reported once per file, at its first
        // line.
        if (run_.have_registry && run_.registry.count(key) == 0 && unknown_.insert(key).second)
            Finding(line, 3,
                    "company " + shown +
                        " is not in ANABIL: the transfer refuses it unless the registry has it");
        if (section_.group == SectionGroup::kSituation && key != last_key_) {
            const auto seen = last_line_.find(key);
            if (seen != last_line_.end())
                Finding(line, 3,
                        "records of company " + shown +
                            " are not consecutive (its earlier records end at line " +
                            std::to_string(seen->second) +
                            "): the transfer would clear the accounts written before");
            accounts_.clear();
        }
        last_key_ = key;
        // Updated on every record, so it always holds the last line of the company's latest run.
        last_line_[key] = line;
    }

    void TaxCode(long line, const std::string& rec) {
        // CODFISC bytes 3 to 18. The trimmed length picks the test: 11 means a VAT number, 16 a
        // personal code, and any other length fails.
        const std::string tax = platform::Trim(std::string_view(rec).substr(3, 16));
        const bool ok = tax.size() == 11   ? IsValidVatNumber(tax)
                        : tax.size() == 16 ? IsValidPersonalTaxCode(tax)
                                           : false;
        if (!ok)
            Finding(line, 3,
                    "tax code " + Shown(tax) +
                        " fails its check (11-digit VAT number "
                        "or 16-character personal code)");
        const FieldMeaning* vat = nullptr;
        for (const FieldMeaning& f : section_.fields)
            if (std::string_view(f.name) == "PARTIVA") vat = &f;
        // The PARTIVA test applies only to layouts that have that field; a blank PARTIVA is
        // accepted.
        if (vat == nullptr) return;
        const std::string v = platform::Trim(std::string_view(rec).substr(
            static_cast<size_t>(vat->offset), static_cast<size_t>(vat->width)));
        if (!v.empty() && !IsValidVatNumber(v))
            Finding(line, vat->offset, "VAT number " + Shown(v) + " fails its check digit");
    }

    void Field(long line, const FieldMeaning& f, int i, const std::string& rec) {
        // A step of 0 means consecutive occurrences. NOMIB (offset 738, width 20, step 20) puts
        // occurrence 17 at 738 + 17 × 20 = 1078.
        const int at = f.offset + i * (f.step != 0 ? f.step : f.width);
        const std::string_view text =
            std::string_view(rec).substr(static_cast<size_t>(at), static_cast<size_t>(f.width));
        const std::string name = FieldName(f, i);
        switch (f.kind) {
            case FieldKind::kNumeric:
                // IsNumericText accepts an all-blank field, so only non-blank malformed text is
                // reported.
                if (!IsNumericText(text))
                    Finding(line, at, name + " holds non-numeric text " + Shown(text));
                break;
            case FieldKind::kDate:
                // Blank dates are allowed. The period test applies only to DATAMOV fields and only
                // when a period was given.
                if (platform::Trim(text).empty()) break;
                if (!IsDateText(text)) {
                    Finding(line, at, name + " holds " + Shown(text) + ", not a date ddmmyyyy");
                } else if (std::string_view(f.name) == "DATAMOV" &&
                           !run_.options.period_start.empty() &&
                           (CompareDates(text, run_.options.period_start) < 0 ||
                            CompareDates(text, run_.options.period_end) > 0)) {
                    Finding(line, at,
                            name + " " + Shown(text) + " is outside the period " +
                                run_.options.period_start + "-" + run_.options.period_end);
                }
                break;
            case FieldKind::kSelector:
                // Outside the balance group the message adds that the record is skipped; bad
                // TIPOBIL/TIPONI values are reported without it.
                if (!InList(text, f.values))
                    Finding(line, at,
                            name + " " + Shown(text) + " is not one of " + Choices(f.values) +
                                (section_.group == SectionGroup::kBalance
                                     ? ""
                                     : ": the transfer skips the record"));
                break;
            default:
                break;
        }
    }

    void Types(long line, const std::string& key, const std::string& rec) {
        // Bytes 20 and 21 are TIPOBIL and TIPONI. Values outside '0'..'2' were already reported by
        // Field, so only in-range pairs reach TypesCoherent, e.g. 2 and 1 is reported.
        const char b = rec[20], n = rec[21];
        if (b < '0' || b > '2' || n < '0' || n > '2') return;  // reported as selectors
        if (!TypesCoherent(b - '0', n - '0'))
            Finding(line, 20,
                    std::string("balance-sheet type ") + b + " and notes type " + n +
                        " of company " + platform::Cp1252ToUtf8(key) +
                        " do not fit: the transfer refuses the company in every section");
    }

    void Account(long line, const std::string& key, const std::string& rec) {
        // The pair is CONTO (bytes 87 to 98) and SOTTOCONTO (bytes 20 to 34), each right-trimmed,
        // so only trailing blanks are ignored when comparing.
        const std::string account = platform::TrimRight(std::string_view(rec).substr(87, 12)) +
                                    "-" + platform::TrimRight(std::string_view(rec).substr(20, 15));
        if (!accounts_.insert(account).second)
            Finding(line, 87,
                    "account " + platform::Cp1252ToUtf8(account) + " appears twice for company " +
                        platform::Cp1252ToUtf8(key) + " (an interactive transfer refuses it)");
    }

    CheckRun& run_;
    const Section& section_;
    const int len_;
    const std::string file_;
    std::set<std::string> unknown_;
    std::string last_key_;
    std::map<std::string, long> last_line_;
    std::set<std::string> accounts_;
};

// The length test of the transfer: the size is a multiple of the record length + CR LF, or
// one byte more when that byte is Ctrl-Z.
void LengthTest(CheckRun& run, const SectionLayout& layout, const fs::path& path, uintmax_t size) {
    const uintmax_t unit = static_cast<uintmax_t>(layout.record_length) + 2;
    const uintmax_t rest = size % unit;
    if (rest == 0) return;
    char last = 0;
    // The last byte is read only when there is a remainder, using a separate stream from the one
    // CheckFile reads records with.
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - 1));
    in.get(last);
    const long line = static_cast<long>(size / unit) + 1;
    // Only a single extra byte that is Ctrl-Z passes; any other remainder is a finding.
    if (rest == 1 && last == kCtrlZ) {
        run.report.Note(layout.section->code, line, 0,
                        "trailing Ctrl-Z, accepted by the length test");
        return;
    }
    run.report.Finding(layout.section->code, line, 0,
                       "file length " + std::to_string(size) + " is not a multiple of " +
                           std::to_string(unit) + " (record length " +
                           std::to_string(layout.record_length) +
                           " + CR LF): the transfer refuses every section");
}

bool CheckFile(CheckRun& run, const SectionLayout& layout, const fs::path& path) {
    std::error_code ec;
    // The size and the stream are both obtained before checking either; a failure of either makes
    // CheckExport report the file as unreadable and stop.
    const uintmax_t size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) return false;
    LengthTest(run, layout, path, size);
    FileChecker checker(run, layout);
    std::string line;
    long n = 0;
    while (std::getline(in, line)) {
        ++n;
        // getline splits on LF only, so a CR left at the end marks a proper CR LF line and is
        // removed before measuring.
        const bool crlf = !line.empty() && line.back() == '\r';
        if (crlf) line.pop_back();
        // in.eof() is true only for a last line not ended by LF, so a lone Ctrl-Z is skipped there
        // but reported anywhere else.
        if (in.eof() && line == std::string(1, kCtrlZ)) break;  // noted by the length test
        // The offset is where the shorter of the line and the record ends, e.g. 40 for a 40-byte
        // line, or the record length for a long line.
        if (line.size() != static_cast<size_t>(layout.record_length) || !crlf)
            run.report.Finding(layout.section->code, n,
                               static_cast<int>(std::min<size_t>(
                                   line.size(), static_cast<size_t>(layout.record_length))),
                               "line of " + std::to_string(line.size()) + " bytes" +
                                   (crlf ? "" : " without CR LF") + ", the record length is " +
                                   std::to_string(layout.record_length));
        // Malformed lines are still checked field by field after padding or cutting.
        checker.Record(n, std::move(line));
    }
    return true;
}

}  // namespace

int CheckExport(const CheckOptions& options, const std::vector<SectionLayout>& layouts,
                std::ostream& out, std::ostream& err) {
    std::error_code ec;
    // The error_code form keeps filesystem errors from throwing; the folder test comes before
    // anything is written to out.
    if (!fs::is_directory(options.folder, ec)) {
        err << "no such folder: " << options.folder << "\n";
        return kCheckNoFolder;
    }
    Reporter report(out);
    CheckRun run{options, report, false, {}};
    for (const SectionLayout& layout : layouts) {
        const fs::path path = fs::path(options.folder) / layout.section->code;
        // A missing section file is not a finding; the section is silently left out.
        if (!fs::is_regular_file(path, ec)) continue;
        if (layout.section->group == SectionGroup::kRegistry) run.have_registry = true;
        // A read failure ends the run at once, and findings already written for earlier files stay
        // on out.
        if (!CheckFile(run, layout, path)) {
            err << "cannot read " << path.string() << "\n";
            return kCheckNoFolder;
        }
    }
    return report.findings() == 0 ? kCheckClean : kCheckFindings;
}

}  // namespace ctb::tools
