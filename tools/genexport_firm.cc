/*
 * Builds the made-up companies of the firm from seeded random streams. MakeCompanies calls
 * MakeCompany for each index and retries with a new attempt number until the key is unique; for
 * the extra unknown companies it also retries until the result is not a natural person.
 * MakeCompany draws everything from one stream seeded by seed, index and attempt: people and their
 * tax codes, the VAT number, name and places, then MakeFigures for the accounts and PickTypes for
 * the balance-sheet and notes types. The order of draws fixes every later value, so moving or
 * adding a draw changes the rest of the company for the same seed. LoadReferenceData must run
 * first, because municipalities and activity codes come from its CSV files.
 */
#include "tools/genexport_firm.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/text.h"
#include "tools/export_model.h"

namespace ctb::tools::gen {
namespace {

const std::vector<std::string> kSurnames = {
    "ROSSI",   "RUSSO",   "FERRARI",   "ESPOSITO", "BIANCHI",    "ROMANO",  "COLOMBO",
    "RICCI",   "MARINO",  "GRECO",     "BRUNO",    "GALLO",      "CONTI",   "DE LUCA",
    "MANCINI", "COSTA",   "GIORDANO",  "RIZZO",    "LOMBARDI",   "MORETTI", "BARBIERI",
    "FONTANA", "SANTORO", "MARIANI",   "RINALDI",  "CARUSO",     "FERRARA", "GALLI",
    "MARTINI", "LEONE",   "LONGO",     "GENTILE",  "MARTINELLI", "VITALE",  "LOMBARDO",
    "SERRA",   "COPPOLA", "DE SANTIS", "D'ANGELO", "MARCHETTI",  "PARISI",  "VILLA",
    "CONTE",   "FERRO",   "FABBRI",    "BIANCO",   "MARINI",     "GRASSO",
};
const std::vector<std::string> kMaleNames = {
    "MARCO",  "GIUSEPPE", "ANTONIO", "GIOVANNI",   "MARIO",    "LUIGI",   "FRANCESCO", "ANDREA",
    "PAOLO",  "ROBERTO",  "STEFANO", "ALESSANDRO", "LUCA",     "MASSIMO", "SERGIO",    "DAVIDE",
    "MATTEO", "FABIO",    "CLAUDIO", "ENRICO",     "RICCARDO", "PIETRO",  "SIMONE",    "GIORGIO",
};
const std::vector<std::string> kFemaleNames = {
    "MARIA",     "ANNA",     "GIUSEPPINA", "ROSA",    "ANGELA", "GIOVANNA", "TERESA",  "LUCIA",
    "CARMELA",   "ELENA",    "FRANCESCA",  "CHIARA",  "SARA",   "LAURA",    "PAOLA",   "SILVIA",
    "VALENTINA", "FEDERICA", "ALESSANDRA", "MARTINA", "GIULIA", "ELISA",    "BARBARA", "CRISTINA",
};
const std::vector<std::string> kTradeWords = {
    "EDIL",      "TERMO",     "ELETTRO",     "IDRO",     "AGRI",        "INFO",
    "METAL",     "TECNO",     "AUTO",        "FERRO",    "LEGNO",       "PLAST",
    "TRASPORTI", "SERVIZI",   "COSTRUZIONI", "IMPIANTI", "COMMERCIALE", "ALIMENTARI",
    "MECCANICA", "LOGISTICA", "CONSULTING",  "GRAFICA",
};
const std::vector<std::string> kPlaceWords = {
    "NORD",     "SUD",     "ADRIATICA", "TIRRENA", "ALPINA",       "PADANA",  "LOMBARDA", "VENETA",
    "EMILIANA", "TOSCANA", "ITALIA",    "EUROPA",  "MEDITERRANEA", "SERVICE", "GROUP",    "SYSTEM",
};
const std::vector<std::string> kStreets = {
    "ROMA",
    "GARIBALDI",
    "MAZZINI",
    "CAVOUR",
    "DANTE ALIGHIERI",
    "VITTORIO VENETO",
    "XX SETTEMBRE",
    "MATTEOTTI",
    "DELLA REPUBBLICA",
    "MARCONI",
    "VERDI",
    "DELL'INDUSTRIA",
    "DEL LAVORO",
    "DELL'ARTIGIANATO",
    "GRAMSCI",
    "FIUME",
    "TRIESTE",
    "DEI MILLE",
};
const std::vector<std::string> kStreetKinds = {"VIA", "VIA", "VIA", "VIALE", "PIAZZA", "CORSO"};

// Consonants, then vowels, of a name (letters only).
void Split(const std::string& s, std::string* consonants, std::string* vowels) {
    // Only A to Z count, so blanks and apostrophes are dropped: D'ANGELO gives consonants DNGL and
    // vowels AEO.
    for (char c : s) {
        if (c < 'A' || c > 'Z') continue;
        if (std::string_view("AEIOU").find(c) != std::string_view::npos)
            *vowels += c;
        else
            *consonants += c;
    }
}

std::string SurnamePart(const std::string& surname) {
    std::string c, v;
    Split(surname, &c, &v);
    // Consonants first, then vowels, padded with X: ROSSI gives RSS, and a short surname such as
    // RE gives REX.
    return (c + v + "XXX").substr(0, 3);
}

std::string NamePart(const std::string& name) {
    std::string c, v;
    Split(name, &c, &v);
    // With four or more consonants the first, third and fourth are taken, so FRANCESCO (FRNCSC)
    // gives FNC. MARCO (MRC) falls through and gives MRC.
    if (c.size() >= 4) return std::string{c[0], c[2], c[3]};
    return (c + v + "XXX").substr(0, 3);
}

std::string TaxCodeOf(const Person& p, const std::string& place_code) {
    static constexpr const char* kMonths = "ABCDEHLMPRST";
    // A woman's birth day is raised by 40, so 15 becomes 55. birth_date is ddmmyyyy, so substr(6,
    // 2) below is the last two digits of the year.
    const int day = std::stoi(p.birth_date.substr(0, 2)) + (p.female ? 40 : 0);
    const int month = std::stoi(p.birth_date.substr(2, 2));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", day);
    // Fifteen characters: 3 + 3 + 2 year digits + 1 month letter + 2 day digits + the 4-character
    // place code that LoadReferenceData requires. ROSSI MARIA, born 15031980, gives RSSMRA80C55
    // followed by the place code, and the check character makes 16.
    const std::string first15 = SurnamePart(p.surname) + NamePart(p.name) +
                                p.birth_date.substr(6, 2) + kMonths[month - 1] + buf + place_code;
    return first15 + TaxCodeCheckChar(first15);
}

std::string Date(int d, int m, int y) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d%02d%04d", d, m, y);
    return buf;
}

Person MakePerson(Rng& r, const ReferenceData& data) {
    Person p;
    p.female = r.Percent(40);
    p.surname = r.Pick(kSurnames);
    p.name = r.Pick(p.female ? kFemaleNames : kMaleNames);
    // Days stop at 28 so that every drawn day exists in every month.
    p.birth_date = Date(r.Int(1, 28), r.Int(1, 12), r.Int(1945, 1995));
    p.tax_code = TaxCodeOf(p, r.Pick(data.municipalities).code);
    return p;
}

std::string Address(Rng& r) {
    // VIA is listed three times among the six street kinds, so it comes up half the time.
    return r.Pick(kStreetKinds) + " " + r.Pick(kStreets) + " " + std::to_string(r.Int(1, 180));
}

// Keeps letters and digits only, lowercased; spaces, dots and apostrophes vanish.
std::string Lower(std::string s) {
    std::string out;
    for (char c : s)
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += static_cast<char>(std::tolower(c));
    return out;
}

// An 11-digit VAT number unique to `n` (the serial is n scrambled by a multiplier prime to
// 10^7, so distinct companies never share one).
std::string VatNumber(uint64_t seed, long long n, Rng& r) {
    // The serial has 7 digits and is followed by 3 digits from 1 to 100, giving the 10 digits the
    // check digit needs.
    const long long serial =
        (n * 7919 + 1234567 + static_cast<long long>(seed % 9999991)) % 10000000;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%07lld%03d", serial, r.Int(1, 100));
    return std::string(buf) + VatCheckDigit(buf);
}

std::string CompanyName(Rng& r, int subject_type, const Person& owner) {
    // Sole traders are named after the owner and partnerships take one of three forms. Other
    // companies join a trade word with a place word or the owner's surname.
    if (subject_type == 1) return owner.surname + " " + owner.name;
    if (subject_type == 2) {
        const int form = r.Int(0, 2);
        const std::string kind = r.Percent(50) ? " S.N.C." : " S.A.S.";
        if (form == 0) return "F.LLI " + owner.surname + kind;
        if (form == 1) return owner.surname + " & " + r.Pick(kSurnames) + kind;
        return owner.surname + " " + owner.name + " & C." + kind;
    }
    // S.R.L. fills three of the six entries, so half the capital companies get it.
    static const std::vector<std::string> kForms = {" S.R.L.", " S.R.L.",   " S.R.L.",
                                                    " S.P.A.", " S.R.L.S.", " S.C.A R.L."};
    std::string base = r.Percent(50) ? r.Pick(kTradeWords) + " " + r.Pick(kPlaceWords)
                                     : r.Pick(kTradeWords) + " " + owner.surname;
    return base + r.Pick(kForms);
}

// Splits `total` into `parts` non-negative shares, none of them zero when total allows.
std::vector<long long> Shares(Rng& r, long long total, int parts) {
    std::vector<long long> w(static_cast<size_t>(parts));
    long long sum = 0;
    // Weights run from 1 to 100. Each share is total times its weight over the sum, rounded down,
    // and the last takes the remainder, so the shares add up to total: 100 with weights 1, 1, 1
    // gives 33, 33, 34.
    for (auto& x : w) sum += (x = r.Int(1, 100));
    std::vector<long long> out(static_cast<size_t>(parts));
    long long given = 0;
    for (int i = 0; i + 1 < parts; ++i) given += (out[i] = total * w[i] / sum);
    out.back() = total - given;
    return out;
}

AssetBlock MakeBlock(Rng& r, long long closing) {
    AssetBlock b;
    b.closing = closing;
    // A zero block keeps every field at its default.
    if (closing == 0) return b;
    b.additions = closing * r.Int(0, 30) / 100;
    b.amortisation = closing * r.Int(8, 25) / 100;
    b.disposals = r.Percent(20) ? closing * r.Int(1, 5) / 100 : 0;
    // Opening is derived so that opening + additions - disposals - amortisation = closing. Closing
    // 1000 with 10% additions, 20% amortisation and no disposals gives opening 1100, and 50% prior
    // amortisation then gives cost 1650.
    b.opening = closing - b.additions + b.disposals + b.amortisation;
    b.prior_amortisation = b.opening * r.Int(20, 100) / 100;
    b.cost = b.opening + b.prior_amortisation;
    return b;
}

long long Scaled(Rng& r, long long base, int lo_percent, int hi_percent) {
    return base * r.Int(lo_percent, hi_percent) / 100;
}

void MakeHoldings(Rng& r, Company& c, uint64_t seed, const ReferenceData& data) {
    // The all-sections company always has three holdings, the third in section '6'. Any other
    // company has 1 to 3 holdings with a 35 percent chance.
    const bool has = c.all_sections || r.Percent(35);
    if (!has) return;
    const int n = c.all_sections ? 3 : r.Int(1, 3);
    const std::vector<long long> values = Shares(r, Scaled(r, c.revenue, 2, 12) + 1000, n);
    for (int i = 0; i < n; ++i) {
        Holding h;
        Person p = MakePerson(r, data);
        h.name = CompanyName(r, 3, p);
        // Holding numbers start at 5000000 plus four per company, apart from the numbers n = index
        // used for the companies themselves.
        h.vat = VatNumber(seed, 5000000 + c.index * 4 + i, r);
        h.cadastral = r.Pick(data.municipalities).code;
        h.book_value = values[static_cast<size_t>(i)];
        h.percent_hundredths = r.Percent(50) ? r.Int(5100, 10000) : r.Int(500, 4900);
        // Capital is the book value grossed up by the share held, rounded down to tens and at
        // least 10000: a book value of 30000 held at 6000 hundredths (60%) gives 50000.
        h.capital =
            std::max<long long>(10000, h.book_value * 10000 / h.percent_hundredths / 10 * 10);
        h.equity = h.capital * r.Int(90, 250) / 100;
        h.profit = h.capital * r.Int(-10, 30) / 100;
        h.receivable = r.Percent(30) ? h.book_value * r.Int(5, 40) / 100 : 0;
        h.section = (c.all_sections ? i == 2 : r.Percent(25)) ? '6' : '5';
        // A holding above 50% selects '0', otherwise '1'; neither range drawn above contains 5000.
        h.selector = h.percent_hundredths > 5000 ? '0' : '1';
        c.holdings.push_back(h);
    }
}

// Share capital by legal form: the legal minimum or more for capital companies.
long long ShareCapital(Rng& r, const Company& c) {
    // Companies that are not capital companies get 1000 to 20000. For capital companies the name
    // suffix, set before MakeFigures runs, picks the amount.
    if (c.subject_type != 3) return r.Int(1, 20) * 1000;
    if (c.name.ends_with("S.R.L.S.")) return r.Int(1, 9) * 1000;
    if (c.name.ends_with("S.P.A.")) return r.Int(1, 20) * 50000;
    return r.Percent(70) ? 10000 : r.Int(2, 50) * 10000;
}

void MakeFigures(Rng& r, Company& c, uint64_t seed, const ReferenceData& data) {
    // Revenue from about 50 thousand to 10 million euros, small firms more likely.
    const int magnitude = r.Int(0, 9) < 5 ? 4 : r.Int(0, 9) < 7 ? 5 : 6;
    // Half the draws give 10^4, 70% of the rest 10^5, and the others 10^6. Multiplied by 50..99
    // and divided by 10, revenue runs from 50000 to 9900000.
    long long revenue = 1;
    for (int e = 0; e < magnitude; ++e) revenue *= 10;
    c.revenue = revenue * r.Int(50, 99) / 10;
    c.other_revenue = Scaled(r, c.revenue, 0, 3) + 100;
    const long long intangible =
        c.natural ? Scaled(r, c.revenue, 0, 2) : Scaled(r, c.revenue, 1, 8);
    const std::vector<long long> ib = Shares(r, intangible, r.Int(2, 4));
    // Each intangible share goes to slot (2i + 0 or 1) mod 7, the 0 or 1 being drawn; tangible
    // shares below fill slots from 0 upward.
    for (size_t i = 0; i < ib.size(); ++i)
        c.intangible[(i * 2 + static_cast<size_t>(r.Int(0, 1))) % 7] = MakeBlock(r, ib[i]);
    const std::vector<long long> tb = Shares(r, Scaled(r, c.revenue, 5, 50) + 1000, r.Int(2, 5));
    for (size_t i = 0; i < tb.size(); ++i) c.tangible[i] = MakeBlock(r, tb[i]);
    MakeHoldings(r, c, seed, data);
    c.inventory = Scaled(r, c.revenue, 2, 20);
    c.customers = Scaled(r, c.revenue, 10, 30) + 500;
    c.other_receivables = Scaled(r, c.revenue, 1, 5) + 100;
    c.bank = Scaled(r, c.revenue, 2, 15) + 1000;
    c.cash = r.Int(300, 5000);
    c.purchases = Scaled(r, c.revenue, 40, 60);
    c.services = Scaled(r, c.revenue, 15, 25);
    c.personnel = Scaled(r, c.revenue, 12, 25);
    // One employee per 38000 of personnel cost, and at least one.
    c.employees = static_cast<int>(std::max<long long>(1, c.personnel / 38000));
    c.amortisation = 0;
    for (const AssetBlock& b : c.intangible) c.amortisation += b.amortisation;
    for (const AssetBlock& b : c.tangible) c.amortisation += b.amortisation;
    // Assets are totalled after blocks, holdings and current items are set, because loans,
    // suppliers and reserves are derived from them.
    const long long assets = c.IntangibleNet() + c.TangibleNet() + c.HoldingsValue() +
                             c.inventory + c.customers + c.other_receivables + c.bank + c.cash;
    c.severance = c.natural ? 0 : Scaled(r, c.personnel, 20, 60);
    c.loans = Scaled(r, assets, 5, 30);
    c.interest = Scaled(r, c.loans, 2, 6) + 50;
    const long long before_tax = c.revenue + c.other_revenue - c.purchases - c.services -
                                 c.personnel - c.amortisation - c.interest;
    // A positive result is taxed at 27.9%, so 100000 gives 27900; a loss still carries taxes of
    // 0.4% of revenue.
    c.taxes = before_tax > 0 ? before_tax * 279 / 1000 : c.revenue * 4 / 1000;
    c.tax_payables = Scaled(r, c.taxes, 20, 60) + 100;
    c.capital = ShareCapital(r, c);
    // Paid capital is the full capital 85% of the time, otherwise a quarter of it.
    c.paid_capital = r.Percent(85) ? c.capital : c.capital / 4;
    // Suppliers take what the reserves aimed at leave; the reserves then close the balance,
    // so the situation's balances sum to zero.
    const long long reserves_aim = Scaled(r, assets, 5, 35);
    // Suppliers are floored at 1000. When the floor applies, the reserves end below their aim and
    // can turn negative.
    c.suppliers = std::max<long long>(1000, assets - c.capital - reserves_aim - c.Profit() -
                                                c.severance - c.loans - c.tax_payables);
    // Reserves take whatever makes assets equal liabilities plus capital, reserves and profit,
    // whatever the floor above did.
    c.reserves = assets - c.suppliers - c.severance - c.loans - c.tax_payables - c.capital -
                 c.Profit();
}

void PickTypes(Rng& r, Company& c) {
    static constexpr int kPairs[][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 2}};
    int pick = r.Int(0, 99);
    // Cumulative cut points give 35% the pair (0,0), 20% (1,0), 35% (1,1) and 10% (2,2). The
    // Percent(60) draw below happens only for natural persons, because && stops on a false left
    // side, so only their streams advance.
    pick = pick < 35 ? 0 : pick < 55 ? 1 : pick < 90 ? 2 : 3;
    if (c.natural && r.Percent(60)) pick = 3;
    if (c.all_sections) pick = 0;
    c.balance_type = kPairs[pick][0];
    c.notes_type = kPairs[pick][1];
}

Company MakeCompany(uint64_t seed, int index, int attempt, const ReferenceData& data,
                    const std::string& period_start) {
    // Purpose 1000 + attempt gives each retry a different stream, and with it a different company.
    Rng r = Rng::For(seed, index, 1000 + attempt);
    Company c;
    c.index = index;
    c.all_sections = index == 0;
    const int kind = r.Int(0, 99);
    // Company 0 is never a sole trader. Elsewhere a kind below 22 gives a sole trader, below 40 a
    // partnership, and anything else a capital company.
    c.subject_type = (kind < 22 && index != 0) ? 1 : kind < 40 ? 2 : 3;
    c.natural = c.subject_type == 1;
    c.owner = MakePerson(r, data);
    c.director = MakePerson(r, data);
    c.vat = VatNumber(seed, index, r);
    // Sole traders are keyed by the owner's personal tax code, all others by the VAT number.
    c.tax_code = c.natural ? c.owner.tax_code : c.vat;
    // The Percent draw comes first, so it is always taken from the stream; only a company that is
    // not a natural person can get subject '1'.
    c.subject = (r.Percent(10) && !c.natural) ? '1' : ' ';
    c.name = CompanyName(r, c.subject_type, c.owner);
    c.seat = r.Pick(data.municipalities);
    c.address = Address(r);
    c.office = r.Percent(80) ? c.seat : r.Pick(data.municipalities);
    // When the office is in the seat's municipality it reuses the seat's address and draws no new
    // one.
    c.office_address = c.office.code == c.seat.code ? c.address : Address(r);
    c.activity = r.Pick(data.activities);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%07d", r.Int(100000, 2999999));
    c.register_number = buf;
    c.rea = c.seat.province + "-" + c.register_number;
    // period_start is ddmmyyyy, so characters 4 to 7 are the year; registration falls 1 to 40
    // years before it.
    const int start_year = std::stoi(period_start.substr(4, 4));
    c.registration_date = Date(r.Int(1, 28), r.Int(1, 12), r.Int(start_year - 40, start_year - 1));
    c.vat_regime = r.Int(0, 2);
    // The mailbox is the first 14 characters of the name passed through Lower: F.LLI ROSSI S.N.C.
    // gives fllirossis. An empty result falls back to azienda.
    const std::string mailbox = Lower(c.name.substr(0, std::min<size_t>(c.name.size(), 14)));
    c.email = "info@" + (mailbox.empty() ? std::string("azienda") : mailbox) + ".it";
    c.reference_email = Lower(c.owner.name) + "." + Lower(c.owner.surname) + "@pec.it";
    c.plan_code = c.subject_type == 3 ? "PDC001" : "PDC002";
    c.plan_description = c.subject_type == 3 ? "PIANO DEI CONTI SOCIETA' DI CAPITALI"
                                             : "PIANO DEI CONTI SEMPLIFICATO";
    c.flag_a = r.Percent(30);
    c.flag_b = r.Percent(30);
    c.flag_c = r.Percent(30);
    c.first_column = c.all_sections || r.Percent(70);
    // Figures come after the name because ShareCapital reads its suffix; the types are picked
    // last.
    MakeFigures(r, c, seed, data);
    PickTypes(r, c);
    return c;
}

bool ReadCsv(const std::string& path, std::vector<std::vector<std::string>>* rows,
             std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        // A trailing CR is dropped so that CR LF files read like LF files. The first line is a
        // header and is skipped, as is every empty line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (header || line.empty()) {
            header = false;
            continue;
        }
        // Columns are split on ';' with no quoting and converted from UTF-8 to the Windows code
        // page; rows are appended to *rows.
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, ';')) cols.push_back(platform::Utf8ToCp1252(col));
        rows->push_back(std::move(cols));
    }
    return true;
}

}  // namespace

Rng Rng::For(uint64_t seed, int company, int purpose) {
    // Seed, company (times an odd constant) and purpose (shifted 40 bits) are combined by XOR. The
    // first output is discarded and the second becomes the new stream's state, so nearby inputs do
    // not start from nearby states.
    Rng mix(seed ^ (static_cast<uint64_t>(company) * 0x9E3779B97F4A7C15ULL) ^
            (static_cast<uint64_t>(purpose) << 40));
    mix.Next();
    return Rng(mix.Next());
}

uint64_t Rng::Next() {
    // Each call adds a fixed odd increment to the state; two xor-shift-multiply rounds and a final
    // xor-shift turn it into the output.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

int Rng::Int(int lo, int hi) {
    return static_cast<int>(Long(lo, hi));
}

long long Rng::Long(long long lo, long long hi) {
    // The range is inclusive: Int(1, 3) takes the output modulo 3 and adds 1, giving 1, 2 or 3.
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    return lo + static_cast<long long>(Next() % span);
}

double Rng::Unit() {
    // Keeps the top 53 bits, scaled into [0, 1).
    return static_cast<double>(Next() >> 11) / 9007199254740992.0;
}

bool LoadReferenceData(const std::string& data_dir, ReferenceData* data, std::string* error) {
    std::vector<std::vector<std::string>> rows;
    if (!ReadCsv(data_dir + "/comuni.csv", &rows, error)) return false;
    // Municipality rows need a 4-character code, a 5-character third column and a 2-character
    // province, the shapes the tax code and the REA number rely on. Any other row is dropped
    // without a word.
    for (const auto& c : rows)
        if (c.size() >= 4 && c[0].size() == 4 && c[2].size() == 5 && c[3].size() == 2)
            data->municipalities.push_back({c[0], platform::Upper(c[1]), c[2], c[3]});
    rows.clear();
    if (!ReadCsv(data_dir + "/attivita.csv", &rows, error)) return false;
    for (const auto& c : rows)
        if (c.size() >= 2 && c[0].size() == 6)
            data->activities.push_back({c[0], platform::Upper(c[1])});
    // Companies draw from both lists, so an empty list is an error even when both files were read.
    if (data->municipalities.empty() || data->activities.empty()) {
        *error = "no municipalities or activity codes in " + data_dir;
        return false;
    }
    return true;
}

long long Company::IntangibleNet() const {
    long long s = 0;
    for (const AssetBlock& b : intangible) s += b.closing;
    return s;
}

long long Company::TangibleNet() const {
    long long s = 0;
    for (const AssetBlock& b : tangible) s += b.closing;
    return s;
}

long long Company::HoldingsValue() const {
    long long s = 0;
    for (const Holding& h : holdings) s += h.book_value;
    return s;
}

// Profit is computed each time, not stored, so it follows any change to the figures it sums;
// MakeFigures relies on it when it closes the balance.
long long Company::Profit() const {
    return revenue + other_revenue - purchases - services - personnel - amortisation - interest -
           taxes;
}

std::string CounterpartName(Rng& r) {
    static const std::vector<std::string> kForms = {" S.R.L.", " S.P.A.", " S.N.C.", " S.A.S."};
    return r.Pick(kTradeWords) + " " + r.Pick(kSurnames) + r.Pick(kForms);
}

std::string BankName(Rng& r) {
    static const std::vector<std::string> kBanks = {"INTESA SANPAOLO",
                                                    "UNICREDIT",
                                                    "BANCO BPM",
                                                    "BPER BANCA",
                                                    "CREDIT AGRICOLE ITALIA",
                                                    "BANCA MONTE DEI PASCHI",
                                                    "BANCA POPOLARE DI SONDRIO",
                                                    "CREDEM",
                                                    "BANCA SELLA",
                                                    "BCC DEL TERRITORIO"};
    return r.Pick(kBanks);
}

std::string KeyOf(const Company& c) {
    // 17 characters: the tax code padded to 16, then the subject character.
    return platform::PadRight(c.tax_code, 16) + c.subject;
}

std::vector<Company> MakeCompanies(uint64_t seed, int count, int ghosts, const ReferenceData& data,
                                   const std::string& period_start) {
    std::vector<Company> out;
    std::set<std::string> keys;
    // Indexes from count upward are the extra unknown companies; their index also seeds their
    // streams.
    for (int i = 0; i < count + ghosts; ++i) {
        Company c;
        for (int attempt = 0;; ++attempt) {
            // A retry takes the next attempt, so the whole company is drawn again, not just its
            // subject type.
            c = MakeCompany(seed, i, attempt, data, period_start);
            // Unknown companies are legal persons, so they have a record in every section.
            if (i >= count && c.natural) continue;
            // A key already taken also forces a retry, so no two companies in the result share a
            // key.
            if (keys.insert(KeyOf(c)).second) break;
        }
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace ctb::tools::gen
