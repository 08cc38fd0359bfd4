/*
 * Writes one generated export into a folder. GenerateExport loads the reference data and builds
 * the companies, plus one unknown company when anomalies are on. It then writes each section file
 * in layout order, then the two XML files of each company, and last the manifest. For each section
 * a SectionRun walks the companies in index order and writes their records into a buffered
 * SectionFile; with anomalies on, it plants faults at fixed companies and sections. Every fault is
 * noted through the one Planter shared by all sections, and its place comes from the file's line
 * count, so each note must be taken before the Add of the line it describes.
 */
#include "tools/genexport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "platform/text.h"
#include "tools/genexport_firm.h"
#include "tools/genexport_records.h"

namespace ctb::tools {
namespace {

using gen::Company;
using gen::Record;
using gen::Records;
using gen::Rng;

// A section file written in large blocks.
class SectionFile {
  public:
    // Truncates any file of the same name. Only the open state is reported here; write failures
    // show up in Close.
    bool Open(const std::string& path) {
        out_.open(path, std::ios::binary | std::ios::trunc);
        return static_cast<bool>(out_);
    }
    // Each record gets CR LF and counts as one line. The buffer is written out once it reaches 1
    // << 20 bytes, so a large file takes few writes.
    void Add(const std::string& record) {
        buffer_ += record;
        buffer_ += "\r\n";
        ++lines_;
        if (buffer_.size() >= (1u << 20)) Flush();
    }
    // Raw bytes count as no line and never trigger a flush. They wait in the buffer until Close,
    // which is why End appends its trailing bytes just before the file is closed.
    void AddRaw(std::string_view bytes) { buffer_ += bytes; }
    int lines() const { return lines_; }
    // Writes what is left before closing. The stream's fail state is sticky, so a write that
    // failed in any earlier flush also makes this return false.
    bool Close() {
        Flush();
        out_.close();
        return !out_.fail();
    }

  private:
    void Flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }
    std::ofstream out_;
    std::string buffer_;
    int lines_ = 0;
};

// The listing line the manifest quotes for an unknown company: the section's label, the
// 17-character key, then fixed text ending in '|'.
std::string NotFoundLine(const Section& s, const std::string& key) {
    return std::string(s.label) + key + " anagrafica non trovata              |";
}

// Sections that receive a record of an unknown company, one per listing family and every
// section of the first notes group (each has its own label).
constexpr const char* kUnknownIn[] = {"SIT-CONT", "BILANCIO", "NOTA-AT1", "NOTA-PA1", "NOTA-INF",
                                      "NOTA-REN", "RELG",     "NOTA-AT2", "NOTA-PA3", "NOTA-EC3"};

// Collects the manifest lines of the planted anomalies.
class Planter {
  public:
    // Keeps the caller's vector without owning it; notes are appended in planting order across all
    // sections.
    explicit Planter(std::vector<PlantedAnomaly>* planted) : planted_(planted) {}

    void Note(const std::string& where, const std::string& what, const std::string& listing) {
        planted_->push_back({where, what, listing});
    }

  private:
    std::vector<PlantedAnomaly>* planted_;
};

// Maps the section's group to the code quoted for an unknown company; registry and second-notes
// sections both fall through the default to 29.
int CodeOfUnknown(const Section& s) {
    switch (s.group) {
        case SectionGroup::kSituation:
            return 4;
        case SectionGroup::kBalance:
            return 8;
        case SectionGroup::kFirstNotes:
            return 18;
        default:
            return 29;
    }
}

// Writes one section file: every company's records, with the anomalies planted in it.
class SectionRun {
  public:
    // Holds references to everything it is given, so the options, layout, companies, planter and
    // file must outlive the run; only the section code is copied.
    SectionRun(const GenerateOptions& o, const SectionLayout& layout,
               const std::vector<Company>& firm, Planter& planter, SectionFile& file)
        : o_(o),
          layout_(layout),
          code_(layout.section->code),
          firm_(firm),
          planter_(planter),
          file_(file) {}

    // Must be called for i = 0, 1, ... in order: planting depends on i, and the record held back
    // from company 0 is written only when i reaches 1.
    void WriteCompany(int i) {
        const Company& c = firm_[static_cast<size_t>(i)];
        // A company with no records in this section writes nothing here, but the two checks below
        // still run, so the extra lines after company 0 and the held record appear anyway.
        if (gen::Exported(*layout_.section, c)) {
            Records recs;
            Write(c, &recs);
            if (o_.anomalies) PlantInRecords(i, c, &recs);
            for (const std::string& rec : recs) file_.Add(rec);
        }
        if (o_.anomalies && i == 0) PlantAfterFirst();
        // The note is taken before the Add, so Here(3) is the line of the held record itself,
        // which comes after the second company's records.
        if (i == 1 && !held_.empty()) {
            planter_.Note(
                Here(3),
                "company " + gen::KeyOf(firm_[0]) + " has records that are not consecutive",
                "none of its own (code 11 once); the run takes the late record for a "
                "new company and clears the accounts written before it");
            file_.Add(held_);
            held_.clear();
        }
    }

    void End() {
        // Ctrl-Z goes into RELG only. bad_length does not depend on anomalies, but the manifest
        // that would list its note is only written when anomalies is set.
        if (o_.anomalies && code_ == "RELG") {
            planter_.Note(Here(0), "trailing Ctrl-Z",
                          "none: the length test accepts one Ctrl-Z after the last record");
            file_.AddRaw("\x1a");
        }
        if (o_.bad_length && code_ == "NOTA-E10") {
            planter_.Note(Here(0), "one byte after the last record that is not Ctrl-Z",
                          "the length test fails: no section is transferred, the listing has "
                          "its header only (interactive runs show message 95147)");
            file_.AddRaw("X");
        }
    }

  private:
    void Write(const Company& c, Records* recs) const {
        // The stream depends only on seed, company index and the section's table, so a company's
        // records come out the same whatever else is generated.
        gen::Ctx x{o_, layout_, Rng::For(o_.seed, c.index, layout_.section->table)};
        gen::WriterOf(layout_.section->code)(c, x, recs);
    }
    // FILE:LINE:OFFSET of the next line written, or of the line `ahead` lines further.
    std::string Here(int offset, int ahead = 0) const {
        // Lines are numbered from 1: with 10 lines written, Here(5) gives CODE:11:5 and Here(5, 4)
        // gives CODE:15:5.
        return code_ + ":" + std::to_string(file_.lines() + 1 + ahead) + ":" +
               std::to_string(offset);
    }

    // Faults inside the records of the first and the last company.
    void PlantInRecords(int i, const Company& c, Records* recs) {
        // The incoherent company is the last one, the same index whose types GenerateExport
        // overrides.
        const int last = o_.companies - 1;
        Record r(layout_);
        if (i == 0 && code_ == "ANABIL") {
            // Here r only supplies field offsets. The NUL bytes overwrite three bytes of the
            // company's first record in place, and that record is the next line written.
            const int at = r.OffsetOf("TESTO", 79);
            (*recs)[0].replace(static_cast<size_t>(at), 3, std::string(3, '\0'));
            planter_.Note(Here(at), "3 NUL bytes in a text field",
                          "none: NUL bytes are read as blanks and the record is transferred "
                          "as usual");
        } else if (i == 0 && code_ == "SIT-CONT" && o_.companies >= 2 && recs->size() >= 2) {
            // Needs a second company to write the record after, and two records so that the first
            // company keeps at least one in its usual place.
            held_ = recs->back();  // written after the second company
            recs->pop_back();
        } else if (i == last && code_ == "BILANCIO") {
            // No bytes change here, because the types were already set on the company. The note
            // points at the type field of its first record, the next line written.
            planter_.Note(Here(r.OffsetOf("TIPOBIL")),
                          "company " + gen::KeyOf(c) + " has balance-sheet type 0 and notes type 1",
                          "code 28 in the registry pass when the company is already in the "
                          "registry (a new one is created, code 10), code 27 for every situation "
                          "record, "
                          "code 25 for the balance sheet, code 26 for its notes; nothing of it "
                          "is transferred after the registry");
        } else if (i == 0 && code_ == "NOTA-PA3") {
            r.Key(gen::KeyOf(c));
            r.Text("DESCR", "ALTRE VARIAZIONI DEL PATRIMONIO NETTO");
            r.Text("IMPORTO", "12A45");
            planter_.Note(Here(r.OffsetOf("IMPORTO"), static_cast<int>(recs->size())),
                          "non-numeric amount \"12A45\"",
                          "none: the amount reads as its leading number, 12");
            recs->push_back(r.bytes());
        } else if (i == 0 && code_ == "NOTA-AT3") {
            r.Key(gen::KeyOf(c));
            r.Text("SELETTORE", "F");
            r.Text("DESCR", "BENI IN LEASING");
            r.Number("IMPORTO2", 1000);
            planter_.Note(Here(r.OffsetOf("SELETTORE"), static_cast<int>(recs->size())),
                          "selector \"F\" outside C, D, E",
                          "none: the record selects no table and is skipped");
            recs->push_back(r.bytes());
        }
    }

    // What follows the first company's records: an unknown company, a blank key.
    void PlantAfterFirst() {
        // Only the sections listed in kUnknownIn receive records of the unknown company.
        const bool unknown =
            std::find_if(std::begin(kUnknownIn), std::end(kUnknownIn),
                         [&](const char* c) { return code_ == c; }) != std::end(kUnknownIn);
        if (unknown) {
            // The ghost is a legal person: it has records in every section.
            const Company& ghost = firm_[static_cast<size_t>(o_.companies)];
            // firm_ holds companies + 1 entries when anomalies are on, and index companies is the
            // unknown one. Only this copy gets all_sections; the entry in firm_ stays as built,
            // and its records still come from its own index's stream.
            Company full = ghost;
            full.all_sections = true;
            Records recs;
            Write(full, &recs);
            // The logic_error is caught in GenerateExport and becomes its error text.
            if (recs.empty())
                throw std::logic_error("no " + code_ + " record for an unknown company");
            // SIT-CONT gets up to three consecutive records of the unknown company and every other
            // section one, yet the listing quotes the code once.
            const size_t n = code_ == "SIT-CONT" ? std::min<size_t>(3, recs.size()) : 1;
            const std::string key = gen::KeyOf(ghost);
            planter_.Note(Here(3),
                          "company " + key + " is not in ANABIL nor in the registry" +
                              (n > 1 ? " (" + std::to_string(n) + " consecutive records)" : ""),
                          "code " + std::to_string(CodeOfUnknown(*layout_.section)) +
                              ", once: " + NotFoundLine(*layout_.section, key));
            for (size_t i = 0; i < n; ++i) file_.Add(recs[i]);
        }
        if (code_ == "BILANCIO" || code_ == "NOTA-EC2") {
            // Key is never called on this record; only the fields set below are filled.
            Record r(layout_);
            if (code_ == "BILANCIO") {
                r.Text("TIPOBIL", "0");
                r.Text("TIPONI", "0");
            } else {
                r.Text("DESCR", "RICAVI SENZA AZIENDA");
                r.Number("IMPORTO", 1000);
            }
            planter_.Note(Here(3), "record with a blank source key",
                          "none: the record is skipped without a word");
            file_.Add(r.bytes());
        }
    }

    const GenerateOptions& o_;
    const SectionLayout& layout_;
    const std::string code_;
    const std::vector<Company>& firm_;
    Planter& planter_;
    SectionFile& file_;
    std::string held_;  // SIT-CONT: the first company's last record, written late
};

// ---- XML files ---------------------------------------------------------------------------

std::string Escaped(std::string_view text) {
    // Replaces the five characters XML reserves in text and attribute values. Every other byte,
    // including code-page bytes above 127, is copied as is.
    std::string out;
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

std::string XmlHead(const Company& c, const GenerateOptions& o, const char* root) {
    // Declares windows-1252 because company texts are already in that code page. The subject is
    // trimmed, so a blank subject becomes an empty attribute.
    return std::string("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<") + root +
           " CodiceFiscale=\"" + Escaped(platform::Trim(c.tax_code)) + "\" Soggetto=\"" +
           Escaped(platform::Trim(std::string(1, c.subject))) + "\" RagioneSociale=\"" +
           Escaped(c.name) + "\" DataInizio=\"" + o.period_start + "\" DataFine=\"" + o.period_end +
           "\" TipoBilancio=\"" + std::to_string(c.balance_type) + "\" TipoNota=\"" +
           std::to_string(c.notes_type) + "\">\r\n";
}

std::string Item(const char* code, const char* description, long long amount) {
    // Descriptions are written here in UTF-8; company texts are already in the code page.
    return std::string("  <Voce Codice=\"") + code + "\" Descrizione=\"" +
           Escaped(platform::Utf8ToCp1252(description)) + "\" Importo=\"" + std::to_string(amount) +
           "\"/>\r\n";
}

// The balance sheet and the notes as the accounting program hands them to the balance-sheet
// program; the transfer copies them without reading them.
bool WriteCompanyXml(const std::string& dir, const Company& c, const GenerateOptions& o) {
    // Both files are named from the same 17-character key as the section records, with the BC_ or
    // NI_ prefix.
    const std::string key = gen::KeyOf(c);
    std::string bc = XmlHead(c, o, "Bilancio");
    bc += Item("BB.I", "Immobilizzazioni immateriali", c.IntangibleNet());
    bc += Item("BB.II", "Immobilizzazioni materiali", c.TangibleNet());
    bc += Item("BB.III", "Immobilizzazioni finanziarie", c.HoldingsValue());
    bc += Item("BC.I", "Rimanenze", c.inventory);
    // Several items are sums of Company figures: BC.II is customers plus other receivables, PD is
    // suppliers plus loans plus tax payables, and CE.B is purchases, services, personnel and
    // amortisation.
    bc += Item("BC.II", "Crediti", c.customers + c.other_receivables);
    bc += Item("BC.IV", "Disponibilità liquide", c.bank + c.cash);
    bc += Item("PA.I", "Capitale", c.capital);
    bc += Item("PA.VI", "Altre riserve", c.reserves);
    bc += Item("PA.IX", "Utile (perdita) dell'esercizio", c.Profit());
    bc += Item("PC", "Trattamento di fine rapporto", c.severance);
    bc += Item("PD", "Debiti", c.suppliers + c.loans + c.tax_payables);
    bc += Item("CE.A1", "Ricavi delle vendite e delle prestazioni", c.revenue);
    bc += Item("CE.A5", "Altri ricavi e proventi", c.other_revenue);
    bc += Item("CE.B", "Costi della produzione",
               c.purchases + c.services + c.personnel + c.amortisation);
    bc += Item("CE.C17", "Interessi e altri oneri finanziari", c.interest);
    bc += Item("CE.20", "Imposte sul reddito dell'esercizio", c.taxes);
    bc += "</Bilancio>\r\n";
    std::string ni = XmlHead(c, o, "NotaIntegrativa");
    ni +=
        "  <Paragrafo Codice=\"CRITERI\">Criteri di valutazione conformi all'art. 2426 del "
        "codice civile.</Paragrafo>\r\n";
    ni +=
        "  <Paragrafo Codice=\"ATTIVITA\">" + Escaped(c.activity.description) + "</Paragrafo>\r\n";
    ni += "  <Paragrafo Codice=\"OCCUPAZIONE\">Numero medio dei dipendenti: " +
          std::to_string(c.employees) + ".</Paragrafo>\r\n</NotaIntegrativa>\r\n";
    // Writes the balance sheet, then the notes. Binary mode keeps the CR LF line ends as built.
    // The first failed write returns false, possibly after BC_ has already been written.
    for (const auto& [prefix, text] : {std::pair{"BC_", &bc}, std::pair{"NI_", &ni}}) {
        std::ofstream out(std::filesystem::path(dir) / CompanyXmlName(prefix, key),
                          std::ios::binary | std::ios::trunc);
        out.write(text->data(), static_cast<std::streamsize>(text->size()));
        if (!out) return false;
    }
    return true;
}

bool WriteManifest(const GenerateOptions& o, const std::vector<PlantedAnomaly>& planted) {
    // Opened in text mode, unlike the section files, so its line ends follow the platform.
    std::ofstream out(std::filesystem::path(o.out_dir) / kManifestName, std::ios::trunc);
    out << "# Anomalies planted by ctb2bil-genexport (seed " << o.seed << ", " << o.companies
        << " companies, period " << o.period_start << "-" << o.period_end << ").\n"
        << "# One line each, tab-separated: where ctb2bil-admin check-export reports it "
           "(FILE:LINE:OFFSET), the fault, what the transfer writes in its listing.\n";
    for (const PlantedAnomaly& a : planted)
        out << a.where << '\t' << a.what << '\t' << a.listing << '\n';
    return static_cast<bool>(out);
}

}  // namespace

bool GenerateExport(const GenerateOptions& o, const std::vector<SectionLayout>& layouts,
                    const ProgressFn& progress, std::vector<PlantedAnomaly>* planted,
                    std::string* error) {
    namespace fs = std::filesystem;
    // Reference data is read first, so missing CSV files fail before any folder or file is
    // created.
    gen::ReferenceData data;
    if (!gen::LoadReferenceData(o.data_dir, &data, error)) return false;
    std::error_code ec;
    // The error code is ignored; an existing folder and a real failure are told apart by the
    // is_directory test.
    fs::create_directories(o.out_dir, ec);
    if (!fs::is_directory(o.out_dir)) {
        *error = "cannot create the folder " + o.out_dir;
        return false;
    }
    // With anomalies on, one company beyond the requested count is built to serve as the unknown
    // company.
    std::vector<Company> firm =
        gen::MakeCompanies(o.seed, o.companies, o.anomalies ? 1 : 0, data, o.period_start);
    if (o.anomalies) {  // the incoherent company
        // Overrides the last company's types after generation, so its figures are those of a
        // normal company; PlantInRecords notes the change on its BILANCIO record.
        firm[static_cast<size_t>(o.companies - 1)].balance_type = 0;
        firm[static_cast<size_t>(o.companies - 1)].notes_type = 1;
    }
    // The planted list starts empty on every call.
    planted->clear();
    Planter planter(planted);
    try {
        // Section files are written one at a time in layout order. A failure returns at once and
        // leaves the files already written in place.
        for (const SectionLayout& layout : layouts) {
            const std::string path = (fs::path(o.out_dir) / layout.section->code).string();
            SectionFile file;
            if (!file.Open(path)) {
                *error = "cannot write " + path;
                return false;
            }
            SectionRun run(o, layout, firm, planter, file);
            for (int i = 0; i < o.companies; ++i) {
                run.WriteCompany(i);
                // Progress gets the section code and the number of companies done after each
                // company.
                if (progress) progress(layout.section->code, i + 1, o.companies);
            }
            run.End();
            if (!file.Close()) {
                *error = "cannot write " + path;
                return false;
            }
        }
        // XML files follow all section files and are written for the requested companies only,
        // never for the unknown one.
        for (int i = 0; i < o.companies; ++i) {
            if (!WriteCompanyXml(o.out_dir, firm[static_cast<size_t>(i)], o)) {
                *error = "cannot write the XML files in " + o.out_dir;
                return false;
            }
            if (progress) progress("XML", i + 1, o.companies);
        }
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
    // The manifest is written last, and only when anomalies are on.
    if (o.anomalies && !WriteManifest(o, *planted)) {
        *error = std::string("cannot write ") + kManifestName + " in " + o.out_dir;
        return false;
    }
    return true;
}

}  // namespace ctb::tools
