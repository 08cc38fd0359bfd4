#include "tools/genexport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "platform/text.h"
#include "tools/genexport_firm.h"

namespace ctb::tools {
namespace {

using gen::AssetBlock;
using gen::Company;
using gen::Holding;
using gen::Rng;

// One section record being built: fields are addressed by their meaning-table name, so the
// generator never states an offset of its own.
class Record {
  public:
    explicit Record(const SectionLayout& layout)
        : section_(*layout.section), bytes_(static_cast<size_t>(layout.record_length), ' ') {}

    void Key(const std::string& key) {
        Text("CODFISC", key.substr(0, 16));
        Text("CODSOGG", key.substr(16, 1));
    }
    // Left-aligned text, cut to the field.
    void Text(const char* name, std::string_view value, int index = 0) {
        const FieldMeaning& f = Find(name, index);
        const size_t at = static_cast<size_t>(Offset(f, index));
        const size_t n = std::min(value.size(), static_cast<size_t>(f.width));
        bytes_.replace(at, n, value.substr(0, n));
    }
    // A whole number, right-aligned.
    void Number(const char* name, long long value, int index = 0) {
        Right(name, std::to_string(value), index);
    }
    // A number with two decimals given in hundredths, right-aligned.
    void Hundredths(const char* name, long long value, int index = 0) {
        const long long a = value < 0 ? -value : value;
        const std::string cents = std::to_string(a % 100);
        Right(name,
              (value < 0 ? "-" : "") + std::to_string(a / 100) + "." +
                  (cents.size() == 1 ? "0" : "") + cents,
              index);
    }
    void Flag(const char* name, bool set) { Text(name, set ? "X" : " "); }
    int OffsetOf(const char* name, int index = 0) const { return Offset(Find(name, index), index); }
    std::string& bytes() { return bytes_; }

  private:
    const FieldMeaning& Find(const char* name, int index) const {
        for (const FieldMeaning& f : section_.fields)
            if (std::strcmp(f.name, name) == 0 && index >= 0 && index < f.count) return f;
        throw std::logic_error(std::string(section_.code) + " has no field " + name + " " +
                               std::to_string(index));
    }
    static int Offset(const FieldMeaning& f, int index) {
        return f.offset + index * (f.step != 0 ? f.step : f.width);
    }
    void Right(const char* name, const std::string& text, int index) {
        const FieldMeaning& f = Find(name, index);
        if (text.size() > static_cast<size_t>(f.width))
            throw std::runtime_error(std::string(section_.code) + ": " + text + " does not fit " +
                                     name);
        bytes_.replace(static_cast<size_t>(Offset(f, index) + f.width) - text.size(), text.size(),
                       text);
    }

    const Section& section_;
    std::string bytes_;
};

using Records = std::vector<std::string>;

struct Ctx {
    const GenerateOptions& options;
    const SectionLayout& layout;
    Rng rng;
    Record New() const { return Record(layout); }
};

long long Percent(Rng& r, long long v, int lo, int hi) {
    return v * r.Int(lo, hi) / 100;
}

std::string PeriodDate(Rng& r, const GenerateOptions& o) {
    // A day of the period's last year no later than its end (months kept short of the 29th).
    const int end_month = std::stoi(o.period_end.substr(2, 2));
    const int month = r.Int(1, end_month);
    const int day =
        r.Int(1, month == end_month ? std::min(28, std::stoi(o.period_end.substr(0, 2))) : 28);
    char buf[12];
    std::snprintf(buf, sizeof buf, "%02d%02d%s", day, month, o.period_end.substr(4, 4).c_str());
    std::string d = buf;
    return CompareDates(d, o.period_start) < 0 ? o.period_start : d;
}

// ---- ANABIL ------------------------------------------------------------------------------

void Anabil(const Company& c, Ctx& x, Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    r.Text("RAGSOC", c.name);
    r.Text("PARTIVA", c.vat);
    r.Number("TIPOSOGG", c.subject_type);
    r.Text("CODCATSL", c.seat.code);
    r.Text("COMUNESL", c.seat.name);
    r.Text("PROVSL", c.seat.province);
    r.Text("INDIRSL", c.address);
    r.Text("CAPSL", c.seat.cap);
    r.Text("CODREA", c.rea);
    if (c.subject_type == 3) {
        r.Hundredths("CAPSOC", c.capital * 100);
        r.Hundredths("CAPVERS", c.paid_capital * 100);
    }
    r.Text("INDIRSA", c.office_address);
    r.Text("COMUNESA", c.office.name);
    r.Number("REGIMEIVA", c.vat_regime);
    r.Text("DATAISCR", c.registration_date);
    r.Text("NOMIA", c.director.surname, 0);
    r.Text("NOMIA", c.director.name, 1);
    r.Text("NOMIA", c.director.tax_code, 2);
    r.Text("PROVREG", c.seat.province);
    r.Text("COMUNEREG", c.seat.name);
    r.Text("NUMREG", c.register_number);
    if (c.subject_type == 3) {
        r.Text("PROVTRIB", c.seat.province);
        r.Text("COMUNETRIB", c.seat.name);
        r.Text("NUMTRIB", c.register_number);
    }
    r.Text("CODCARICA", c.natural ? "TIT" : "AMM");
    r.Text("TIPORAPPR", c.natural ? "1" : "2");
    r.Text("RAPPRLEG", c.owner.surname + " " + c.owner.name);
    r.Text("EMAIL", c.email);
    r.Text("NOMIC", c.owner.tax_code, 0);
    r.Text("EMAILREF", c.reference_email);
    r.Text("CODATECO", c.activity.code);
    r.Text("DESCRATT", c.activity.description);
    r.Text("CODNAZ", "100");
    r.Flag("FLGGRUPPO", !c.holdings.empty());
    r.Text("TESTO", "OGGETTO SOCIALE:", 0);
    for (int i = 0; i < 3 && static_cast<size_t>(i) * 20 < c.activity.description.size(); ++i)
        r.Text("TESTO", c.activity.description.substr(static_cast<size_t>(i) * 20, 20), 1 + i);
    r.Number("CODCONTAB", c.index + 1);
    out->push_back(std::move(r.bytes()));
}

// ---- SIT-CONT ----------------------------------------------------------------------------

enum class Acc {
    kIntangibleCost,
    kIntangibleFund,
    kTangibleCost,
    kTangibleFund,
    kHoldings,
    kInventory,
    kCustomers,
    kOtherReceivables,
    kBank,
    kCash,
    kCapital,
    kReserves,
    kSeverance,
    kSuppliers,
    kLoans,
    kTaxPayables,
    kRevenue,
    kOtherRevenue,
    kPurchases,
    kServices,
    kPersonnel,
    kAmortisation,
    kInterest,
    kTaxes,
};

enum class Sub { kPlain, kCustomer, kSupplier, kBank };

struct ChartRow {
    const char* code;
    const char* description;
    Acc what;
    int sign;  // +1 debit balance, -1 credit balance
    Sub sub;
    bool many;  // takes the extra sub-accounts
};

constexpr ChartRow kChart[] = {
    {"0101", "IMMOBILIZZAZIONI IMMATERIALI", Acc::kIntangibleCost, 1, Sub::kPlain, false},
    {"0102", "F.DO AMM.TO IMMOBILIZZAZIONI IMMATERIALI", Acc::kIntangibleFund, -1, Sub::kPlain,
     false},
    {"0201", "IMMOBILIZZAZIONI MATERIALI", Acc::kTangibleCost, 1, Sub::kPlain, false},
    {"0202", "F.DO AMM.TO IMMOBILIZZAZIONI MATERIALI", Acc::kTangibleFund, -1, Sub::kPlain, false},
    {"0301", "PARTECIPAZIONI", Acc::kHoldings, 1, Sub::kPlain, false},
    {"0401", "RIMANENZE DI MAGAZZINO", Acc::kInventory, 1, Sub::kPlain, false},
    {"0501", "CREDITI VERSO CLIENTI", Acc::kCustomers, 1, Sub::kCustomer, true},
    {"0502", "CREDITI DIVERSI", Acc::kOtherReceivables, 1, Sub::kPlain, false},
    {"0601", "BANCHE C/C ATTIVI", Acc::kBank, 1, Sub::kBank, true},
    {"0602", "CASSA CONTANTI", Acc::kCash, 1, Sub::kPlain, false},
    {"0701", "CAPITALE SOCIALE", Acc::kCapital, -1, Sub::kPlain, false},
    {"0702", "RISERVE E UTILI (PERDITE) PORTATI A NUOVO", Acc::kReserves, -1, Sub::kPlain, false},
    {"0801", "FONDO TRATTAMENTO DI FINE RAPPORTO", Acc::kSeverance, -1, Sub::kPlain, false},
    {"0901", "DEBITI VERSO FORNITORI", Acc::kSuppliers, -1, Sub::kSupplier, true},
    {"0902", "DEBITI VERSO BANCHE", Acc::kLoans, -1, Sub::kBank, false},
    {"0903", "DEBITI TRIBUTARI", Acc::kTaxPayables, -1, Sub::kPlain, false},
    {"1001", "RICAVI DELLE VENDITE E DELLE PRESTAZIONI", Acc::kRevenue, -1, Sub::kCustomer, true},
    {"1002", "ALTRI RICAVI E PROVENTI", Acc::kOtherRevenue, -1, Sub::kPlain, false},
    {"1101", "ACQUISTI DI MERCI E MATERIE PRIME", Acc::kPurchases, 1, Sub::kSupplier, true},
    {"1102", "COSTI PER SERVIZI", Acc::kServices, 1, Sub::kSupplier, true},
    {"1103", "COSTI DEL PERSONALE", Acc::kPersonnel, 1, Sub::kPlain, false},
    {"1104", "AMMORTAMENTI", Acc::kAmortisation, 1, Sub::kPlain, false},
    {"1105", "INTERESSI PASSIVI E ONERI FINANZIARI", Acc::kInterest, 1, Sub::kPlain, false},
    {"1106", "IMPOSTE SUL REDDITO DELL'ESERCIZIO", Acc::kTaxes, 1, Sub::kPlain, false},
};
static_assert(std::size(kChart) == static_cast<size_t>(kMinAccounts));

// The account's balance in euros with its sign (debit positive).
long long Balance(const Company& c, Acc what) {
    long long cost = 0, fund = 0;
    switch (what) {
        case Acc::kIntangibleCost:
        case Acc::kIntangibleFund:
            for (const AssetBlock& b : c.intangible) {
                cost += b.cost + b.additions - b.disposals;
                fund += b.prior_amortisation + b.amortisation;
            }
            return what == Acc::kIntangibleCost ? cost : -fund;
        case Acc::kTangibleCost:
        case Acc::kTangibleFund:
            for (const AssetBlock& b : c.tangible) {
                cost += b.cost + b.additions - b.disposals;
                fund += b.prior_amortisation + b.amortisation;
            }
            return what == Acc::kTangibleCost ? cost : -fund;
        case Acc::kHoldings:
            return c.HoldingsValue();
        case Acc::kInventory:
            return c.inventory;
        case Acc::kCustomers:
            return c.customers;
        case Acc::kOtherReceivables:
            return c.other_receivables;
        case Acc::kBank:
            return c.bank;
        case Acc::kCash:
            return c.cash;
        case Acc::kCapital:
            return -c.capital;
        case Acc::kReserves:
            return -c.reserves;
        case Acc::kSeverance:
            return -c.severance;
        case Acc::kSuppliers:
            return -c.suppliers;
        case Acc::kLoans:
            return -c.loans;
        case Acc::kTaxPayables:
            return -c.tax_payables;
        case Acc::kRevenue:
            return -c.revenue;
        case Acc::kOtherRevenue:
            return -c.other_revenue;
        case Acc::kPurchases:
            return c.purchases;
        case Acc::kServices:
            return c.services;
        case Acc::kPersonnel:
            return c.personnel;
        case Acc::kAmortisation:
            return c.amortisation;
        case Acc::kInterest:
            return c.interest;
        case Acc::kTaxes:
            return c.taxes;
    }
    return 0;
}

// Splits a balance in cents into n parts of its sign that sum to it exactly.
std::vector<long long> SplitCents(Rng& r, long long cents, int n) {
    std::vector<long long> parts(static_cast<size_t>(n));
    long long weights = 0;
    std::vector<long long> w(static_cast<size_t>(n));
    for (auto& v : w) weights += (v = r.Int(1, 1000));
    long long given = 0;
    for (int i = 0; i + 1 < n; ++i) {
        parts[i] = cents / weights * w[i] + (cents % weights) * w[i] / weights;
        // Sub-account balances carry cents of their own; the last part closes the sum.
        if (std::llabs(parts[i]) > 100) parts[i] += (cents > 0 ? -1 : 1) * r.Int(0, 99);
        given += parts[i];
    }
    parts.back() = cents - given;
    return parts;
}

void SitCont(const Company& c, Ctx& x, Records* out) {
    std::vector<const ChartRow*> rows;
    for (const ChartRow& row : kChart)
        if (Balance(c, row.what) != 0) rows.push_back(&row);
    std::vector<int> subs(rows.size(), 1);
    std::vector<size_t> many;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->many) many.push_back(i);
    for (int extra = x.options.accounts - static_cast<int>(rows.size()); extra > 0; --extra)
        ++subs[many[static_cast<size_t>(x.rng.Int(0, static_cast<int>(many.size()) - 1))]];
    const std::string key = gen::KeyOf(c);
    for (size_t i = 0; i < rows.size(); ++i) {
        const ChartRow& row = *rows[i];
        const std::vector<long long> parts = SplitCents(x.rng, Balance(c, row.what) * 100, subs[i]);
        for (int s = 0; s < subs[i]; ++s) {
            char code[24];
            std::snprintf(code, sizeof code, "%s.%05d", row.code, s + 1);
            std::string descr = row.description;
            if (row.sub == Sub::kCustomer || row.sub == Sub::kSupplier)
                descr = gen::CounterpartName(x.rng);
            else if (row.sub == Sub::kBank)
                descr = gen::BankName(x.rng) + (row.sign > 0 ? " C/C " : " FINANZIAMENTO ") +
                        std::to_string(x.rng.Int(1000, 99999));
            Record r = x.New();
            r.Key(key);
            r.Text("SOTTOCONTO", code);
            r.Text("DESCR", descr);
            r.Text("CONTO", row.code);
            r.Hundredths("SALDO", parts[static_cast<size_t>(s)]);
            r.Text("CODPIANO", c.plan_code);
            r.Text("DESCRPIANO", c.plan_description);
            out->push_back(std::move(r.bytes()));
        }
    }
}

// ---- BILANCIO ----------------------------------------------------------------------------

void Bilancio(const Company& c, Ctx& x, Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    r.Number("TIPOBIL", c.balance_type);
    r.Number("TIPONI", c.notes_type);
    r.Flag("FLAGA", c.flag_a);
    r.Flag("FLAGB", c.flag_b);
    r.Flag("FLAGC", c.flag_c);
    out->push_back(std::move(r.bytes()));
}

// ---- NOTA-AT1 ----------------------------------------------------------------------------

// Field n of NOTA-AT1 (7 to 257).
void At1(Record& r, int n, long long v) {
    if (v != 0) r.Number("AT1", v, n - 7);
}

void Triple(Record& r, int first, long long cost, long long fund) {
    At1(r, first, cost);
    At1(r, first + 1, fund);
    At1(r, first + 2, cost - fund);
}

void NotaAt1(const Company& c, Ctx& x, Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    r.Flag("PRIMACOL", c.first_column);
    if (c.balance_type == 1) {  // abbreviated scheme: net totals by class
        Triple(r, 7, Balance(c, Acc::kIntangibleCost), -Balance(c, Acc::kIntangibleFund));
        Triple(r, 10, Balance(c, Acc::kTangibleCost), -Balance(c, Acc::kTangibleFund));
        Triple(r, 13, c.HoldingsValue(), 0);
    }
    static constexpr int kIntangibleStarts[] = {27, 54, 77, 88, 99, 110, 121};
    for (size_t k = 0; k < 7; ++k) {
        const AssetBlock& b = c.intangible[k];
        if (b.closing == 0) continue;
        const long long cols[11] = {b.cost,    b.prior_amortisation,
                                    b.opening, b.additions,
                                    0,         b.disposals,
                                    0,         b.amortisation,
                                    0,         b.additions - b.disposals - b.amortisation,
                                    b.closing};
        for (int i = 0; i < 11; ++i) At1(r, kIntangibleStarts[k] + i, cols[i]);
    }
    if (c.balance_type == 0 && c.intangible[0].closing != 0) {  // formation costs, first row
        const AssetBlock& b = c.intangible[0];
        At1(r, 38, b.opening);
        At1(r, 39, b.additions);
        At1(r, 40, b.amortisation);
        At1(r, 41, b.closing);
    }
    for (size_t k = 0; k < 5; ++k) {
        const AssetBlock& b = c.tangible[k];
        if (b.closing == 0) continue;
        const long long cols[10] = {b.cost,
                                    b.prior_amortisation,
                                    b.opening,
                                    b.additions,
                                    0,
                                    0,
                                    b.disposals,
                                    b.amortisation,
                                    b.additions - b.disposals - b.amortisation,
                                    b.closing};
        for (int i = 0; i < 10; ++i) At1(r, 132 + 10 * static_cast<int>(k) + i, cols[i]);
    }
    // Receivables (customers, others): previous year, change, closing, within and beyond a year.
    const long long receivables[2] = {c.customers, c.other_receivables};
    for (int j = 0; j < 2; ++j) {
        const long long prev = Percent(x.rng, receivables[j], 80, 120);
        const int n = 188 + 6 * j;
        At1(r, n, prev);
        At1(r, n + 1, receivables[j] - prev);
        At1(r, n + 2, receivables[j]);
        At1(r, n + 3, receivables[j]);
    }
    const long long liquid = c.bank + c.cash, prev_liquid = Percent(x.rng, liquid, 70, 130);
    At1(r, 224, prev_liquid);
    At1(r, 225, liquid - prev_liquid);
    At1(r, 226, liquid);
    const long long accrued = Percent(x.rng, c.services, 0, 3);
    At1(r, 227, Percent(x.rng, accrued, 50, 150));
    At1(r, 229, accrued);
    out->push_back(std::move(r.bytes()));
}

// ---- NOTA-PA1 ----------------------------------------------------------------------------

void Pa1(Record& r, int n, long long v) {
    if (v != 0) r.Number("PA1", v, n - 6);
}

void NotaPa1(const Company& c, Ctx& x, Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    // Equity items in blocks of four (opening, increases, decreases, closing): capital (0),
    // legal reserve (3), other reserves (6), profit of the year (16).
    const long long legal = c.reserves > 0 ? std::min(c.reserves / 5, c.capital / 5) : 0;
    const long long prev_profit = Percent(x.rng, c.Profit(), 50, 150);
    const long long items[][2] = {
        {0, c.capital}, {3, legal}, {6, c.reserves - legal}, {16, c.Profit()}};
    for (const auto& [block, closing] : items) {
        const int n = 6 + 4 * static_cast<int>(block);
        const long long opening = block == 16 ? prev_profit : closing;
        Pa1(r, n, opening);
        if (closing > opening) Pa1(r, n + 1, closing - opening);
        if (closing < opening) Pa1(r, n + 2, opening - closing);
        Pa1(r, n + 3, closing);
    }
    if (c.severance != 0) {  // severance fund: opening, provision, uses, closing
        const long long uses = Percent(x.rng, c.severance, 0, 10);
        const long long opening = Percent(x.rng, c.severance, 75, 95);
        Pa1(r, 78, opening);
        Pa1(r, 79, c.severance - opening + uses);
        Pa1(r, 80, uses);
        Pa1(r, 81, c.severance);
    }
    // Debts by maturity: total, within a year, beyond.
    const long long long_loans = Percent(x.rng, c.loans, 30, 80);
    const long long debts[3][3] = {{c.suppliers, c.suppliers, 0},
                                   {c.loans, c.loans - long_loans, long_loans},
                                   {c.tax_payables, c.tax_payables, 0}};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) Pa1(r, 104 + 3 * j + i, debts[j][i]);
    out->push_back(std::move(r.bytes()));
}

// ---- NOTA-INF, NOTA-REN, RELG ------------------------------------------------------------

void NotaInf(const Company& c, Ctx& x, Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    const int workers = c.employees * x.rng.Int(30, 70) / 100;
    const int managers = c.employees >= 15 ? x.rng.Int(1, 1 + c.employees / 30) : 0;
    const int clerks = std::max(0, c.employees - workers - managers);
    const long long counts[6] = {0, managers, clerks, workers, 0, c.employees};
    for (int i = 0; i < 6; ++i) r.Number("INF", counts[i], i);
    r.Number("INF", c.subject_type == 3 ? Percent(x.rng, c.revenue, 1, 3) : 0, 6);
    r.Number("INF", c.capital > 50000 ? x.rng.Int(5, 25) * 1000 : 0, 7);
    out->push_back(std::move(r.bytes()));
}

void Ren(Record& r, int offset, long long v) {
    r.Number("REN", v, (offset - 21) / 12);
}

void NotaRen(const Company& c, Ctx& x, Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    const bool indirect = c.all_sections || x.rng.Percent(70);
    r.Text("METODO", indirect ? "1" : "2");
    const long long liquid = c.bank + c.cash;
    const long long swing = std::max<long long>(100, c.revenue / 50);
    if (indirect) {
        Ren(r, 45, c.Profit());
        Ren(r, 213, c.taxes);
        Ren(r, 741, c.amortisation);
        Ren(r, 957, Percent(x.rng, liquid, 70, 130));
        for (int o = 753; o <= 921; o += 12) Ren(r, o, x.rng.Long(-swing, swing));
        Ren(r, 321, x.rng.Long(-swing, swing));
        Ren(r, 333, x.rng.Long(-swing, swing));
        for (int o = 369; o <= 417; o += 12) Ren(r, o, x.rng.Long(-swing, swing));
        Ren(r, 933, liquid);
    } else {
        Ren(r, 429, c.revenue);
        Ren(r, 441, -c.purchases);
        Ren(r, 453, -c.services);
        Ren(r, 465, -c.personnel);
        Ren(r, 477, -c.taxes);
        for (int o = 489; o <= 525; o += 12) Ren(r, o, x.rng.Long(-swing, swing));
        for (int o = 537; o <= 573; o += 12) Ren(r, o, x.rng.Long(-swing, swing));
        Ren(r, 633, x.rng.Long(-swing, swing));
        Ren(r, 645, x.rng.Long(-swing, swing));
        for (int o = 669; o <= 729; o += 12) Ren(r, o, x.rng.Long(-swing, swing));
        Ren(r, 945, liquid);
    }
    out->push_back(std::move(r.bytes()));
}

// A ratio in hundredths, kept inside a 6-character field.
long long Ratio(long long num, long long den) {
    if (den == 0) return 0;
    return std::clamp<long long>(num * 10000 / den, -9999, 99999);
}

void Relg(const Company& c, Ctx& x, Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    r.Flag("MARCA1", true);
    const long long assets = c.IntangibleNet() + c.TangibleNet() + c.HoldingsValue() + c.inventory +
                             c.customers + c.other_receivables + c.bank + c.cash;
    const long long ebit = c.Profit() + c.interest + c.taxes;
    const long long current = c.inventory + c.customers + c.other_receivables + c.bank + c.cash;
    const long long ratios[5] = {Ratio(c.Profit() * 100, c.Equity()), Ratio(ebit * 100, assets),
                                 Ratio(ebit * 100, c.revenue),
                                 Ratio(current, c.suppliers + c.tax_payables),
                                 Ratio(assets - c.Equity(), c.Equity())};
    for (int i = 0; i < 5; ++i) r.Hundredths("REL", ratios[i], i);
    r.Flag("MARCA2", true);
    r.Number("RELVALORE", c.employees);
    for (int i = 0; i < 149; ++i) r.Number("GRIGLIA", Percent(x.rng, c.revenue, 0, 40), i);
    out->push_back(std::move(r.bytes()));
}

// ---- Second notes group ------------------------------------------------------------------

const char* const kIntangibleNames[] = {"COSTI DI IMPIANTO E DI AMPLIAMENTO",
                                        "COSTI DI SVILUPPO",
                                        "DIRITTI DI BREVETTO E SOFTWARE",
                                        "CONCESSIONI, LICENZE E MARCHI",
                                        "AVVIAMENTO",
                                        "IMMOBILIZZAZIONI IN CORSO E ACCONTI",
                                        "ALTRE IMMOBILIZZAZIONI IMMATERIALI"};
const char* const kTangibleNames[] = {
    "TERRENI E FABBRICATI", "IMPIANTI E MACCHINARIO", "ATTREZZATURE INDUSTRIALI E COMMERCIALI",
    "ALTRI BENI MATERIALI", "IMMOBILIZZAZIONI MATERIALI IN CORSO"};

void NotaAt2(const Company& c, Ctx& x, Records* out) {
    for (size_t k = 0; k < 7; ++k) {
        const AssetBlock& b = c.intangible[k];
        if (b.closing == 0 || (b.additions == 0 && !(c.all_sections && out->empty()))) continue;
        Record r = x.New();
        r.Key(gen::KeyOf(c));
        r.Flag("PRIMACOL", c.first_column);
        r.Text("CODICE1", "IMM" + std::to_string(1001 + k));
        r.Text("CODICE2", "B.I." + std::to_string(k + 1));
        r.Text("DATAMOV", PeriodDate(x.rng, x.options));
        r.Text("DESCR1", kIntangibleNames[k]);
        r.Text("DESCR2", gen::CounterpartName(x.rng));
        r.Number("RIF", x.rng.Int(1, 9999), 0);
        r.Flag("FLGMOV", b.additions != 0);
        const long long cost[4] = {b.cost, b.additions, b.disposals,
                                   b.cost + b.additions - b.disposals};
        for (int i = 0; i < 4; ++i) r.Number("COSTO", cost[i], i);
        const long long mov[7] = {b.prior_amortisation,
                                  b.amortisation,
                                  0,
                                  b.prior_amortisation + b.amortisation,
                                  b.opening,
                                  b.closing,
                                  0};
        for (int i = 0; i < 7; ++i) r.Number("MOV", mov[i], i);
        out->push_back(std::move(r.bytes()));
    }
}

void FixedAssetLine(const Company& c, Ctx& x, char selector, const std::string& descr,
                    long long previous, long long current, Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    r.Flag("PRIMACOL", c.first_column);
    r.Text("SELETTORE", std::string(1, selector));
    r.Text("DESCR", descr);
    r.Number("IMPORTO1", previous);
    r.Number("IMPORTO2", current);
    out->push_back(std::move(r.bytes()));
}

void NotaAt3(const Company& c, Ctx& x, Records* out) {
    static constexpr char kSelectors[] = {'C', 'D', 'E'};
    for (size_t k = 0; k < 5; ++k)
        if (c.tangible[k].closing != 0)
            FixedAssetLine(c, x, kSelectors[k % 3], kTangibleNames[k], c.tangible[k].opening,
                           c.tangible[k].closing, out);
}

void NotaAt4(const Company& c, Ctx& x, Records* out) {
    const std::pair<const char*, long long> lines[] = {
        {"CREDITI VERSO CLIENTI", c.customers},
        {"CREDITI DIVERSI", c.other_receivables},
        {"RIMANENZE", c.inventory},
        {"DISPONIBILITA' LIQUIDE", c.bank + c.cash},
        {"RATEI E RISCONTI ATTIVI", Percent(x.rng, c.services, 0, 3)},
        {"PARTECIPAZIONI", c.HoldingsValue()}};
    for (int i = 0; i < 6; ++i)
        if (lines[i].second != 0)
            FixedAssetLine(c, x, static_cast<char>('A' + i), lines[i].first,
                           Percent(x.rng, lines[i].second, 70, 130), lines[i].second, out);
}

void Holdings(const Company& c, Ctx& x, char section, Records* out) {
    int n = 0;
    for (const Holding& h : c.holdings) {
        ++n;
        if (h.section != section) continue;
        Record r = x.New();
        r.Key(gen::KeyOf(c));
        r.Flag("PRIMACOL", c.first_column);
        r.Text("SELETTORE", std::string(1, h.selector));
        r.Text("CODICE1", "PART" + std::to_string(10000 + n));
        r.Text("CODICE2", h.selector == '0' ? "CONTROLL." : "COLLEGATE");
        r.Text("DENOMINAZ", h.name);
        r.Text("CODCAT", h.cadastral);
        r.Text("CODFISCPART", h.vat);
        r.Number("CAPSOC", h.capital);
        r.Number("PATRNETTO", h.equity);
        r.Number("UTILE", h.profit);
        r.Number("VALBIL", h.book_value);
        r.Hundredths("PERCPOSS", h.percent_hundredths);
        if (h.receivable != 0) r.Number("CREDITO", h.receivable);
        out->push_back(std::move(r.bytes()));
    }
}

void NotaAt5(const Company& c, Ctx& x, Records* out) {
    Holdings(c, x, '5', out);
}
void NotaAt6(const Company& c, Ctx& x, Records* out) {
    Holdings(c, x, '6', out);
}

void NotaPa2(const Company& c, Ctx& x, Records* out) {
    if (c.loans == 0) return;
    const int n = x.rng.Int(1, 3);
    long long residual = c.loans + Percent(x.rng, c.loans, 10, 30);
    const long long instalment = (residual - c.loans) / n;
    for (int i = 0; i < n; ++i) {
        residual = (i + 1 == n) ? c.loans : residual - instalment;
        Record r = x.New();
        r.Key(gen::KeyOf(c));
        r.Text("DATAMOV", PeriodDate(x.rng, x.options));
        r.Number("IMPORTO1", instalment);
        r.Number("IMPORTO2", residual);
        out->push_back(std::move(r.bytes()));
    }
}

void DescribedAmount(const Company& c, Ctx& x, const std::string& descr, long long v,
                     Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    r.Text("DESCR", descr);
    r.Number("IMPORTO", v);
    out->push_back(std::move(r.bytes()));
}

void NotaPa3(const Company& c, Ctx& x, Records* out) {
    DescribedAmount(c, x, "CAPITALE SOCIALE", c.capital, out);
    DescribedAmount(c, x, "RISERVE E UTILI (PERDITE) PORTATI A NUOVO", c.reserves, out);
    DescribedAmount(c, x, "UTILE (PERDITA) DELL'ESERCIZIO", c.Profit(), out);
}

void NotaEc2(const Company& c, Ctx& x, Records* out) {
    static const char* const kMarkets[] = {"VENDITE ITALIA", "VENDITE PAESI UE",
                                           "VENDITE PAESI EXTRA UE"};
    const int n = c.all_sections ? 3 : x.rng.Int(1, 3);
    long long given = 0;
    for (int i = 0; i < n; ++i) {
        const long long v =
            (i + 1 == n) ? c.revenue - given : Percent(x.rng, c.revenue - given, 40, 90);
        given += v;
        DescribedAmount(c, x, kMarkets[i], v, out);
    }
}

void IncomeLine(const Company& c, Ctx& x, const std::string& descr, long long current,
                Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    r.Flag("PRIMACOL", c.first_column);
    r.Text("DESCR", descr);
    r.Number("IMPORTO1", Percent(x.rng, current, 60, 140));
    r.Number("IMPORTO2", current);
    out->push_back(std::move(r.bytes()));
}

// Sections whose lines a company has only now and then.
bool Sometimes(const Company& c, Ctx& x) {
    return c.all_sections || x.rng.Percent(30);
}

void NotaEc3(const Company& c, Ctx& x, Records* out) {
    const long long on_loans = Percent(x.rng, c.interest, 40, 90);
    IncomeLine(c, x, "INTERESSI PASSIVI SU MUTUI", on_loans, out);
    IncomeLine(c, x, "INTERESSI PASSIVI BANCARI", c.interest - on_loans, out);
}
void NotaEc4(const Company& c, Ctx& x, Records* out) {
    if (!c.holdings.empty())
        IncomeLine(c, x, "DIVIDENDI DA PARTECIPAZIONI", Percent(x.rng, c.other_revenue, 10, 50),
                   out);
}
void NotaEc5(const Company& c, Ctx& x, Records* out) {
    if (Sometimes(c, x))
        IncomeLine(c, x, "PLUSVALENZE DA ALIENAZIONE", Percent(x.rng, c.other_revenue, 5, 40), out);
}
void NotaEc6(const Company& c, Ctx& x, Records* out) {
    if (Sometimes(c, x))
        IncomeLine(c, x, "SOPRAVVENIENZE PASSIVE", Percent(x.rng, c.services, 1, 3), out);
}
void NotaEc7(const Company& c, Ctx& x, Records* out) {
    const long long irap = std::min(c.taxes, Percent(x.rng, c.revenue, 0, 1) + 1);
    IncomeLine(c, x, "IRES", c.taxes - irap, out);
    IncomeLine(c, x, "IRAP", irap, out);
}
void NotaEc8(const Company& c, Ctx& x, Records* out) {
    if (Sometimes(c, x))
        IncomeLine(c, x, "IMPOSTE DIFFERITE SU AMMORTAMENTI ANTICIPATI",
                   Percent(x.rng, c.taxes, 1, 5), out);
}
void NotaEc9(const Company& c, Ctx& x, Records* out) {
    if (Sometimes(c, x))
        IncomeLine(c, x, "IMPOSTE ANTICIPATE SU ACCANTONAMENTI", Percent(x.rng, c.taxes, 1, 5),
                   out);
}
void NotaE10(const Company& c, Ctx& x, Records* out) {
    if (Sometimes(c, x))
        IncomeLine(c, x, "COMPENSI AMMINISTRATORI NON CORRISPOSTI",
                   Percent(x.rng, c.services, 1, 4), out);
}

using Writer = void (*)(const Company&, Ctx&, Records*);

struct SectionWriter {
    const char* code;
    Writer write;
};

constexpr SectionWriter kWriters[] = {
    {"ANABIL", Anabil},    {"SIT-CONT", SitCont}, {"BILANCIO", Bilancio}, {"NOTA-AT1", NotaAt1},
    {"NOTA-PA1", NotaPa1}, {"NOTA-INF", NotaInf}, {"NOTA-REN", NotaRen},  {"RELG", Relg},
    {"NOTA-AT2", NotaAt2}, {"NOTA-AT3", NotaAt3}, {"NOTA-AT4", NotaAt4},  {"NOTA-AT5", NotaAt5},
    {"NOTA-AT6", NotaAt6}, {"NOTA-PA2", NotaPa2}, {"NOTA-PA3", NotaPa3},  {"NOTA-EC2", NotaEc2},
    {"NOTA-EC3", NotaEc3}, {"NOTA-EC4", NotaEc4}, {"NOTA-EC5", NotaEc5},  {"NOTA-EC6", NotaEc6},
    {"NOTA-EC7", NotaEc7}, {"NOTA-EC8", NotaEc8}, {"NOTA-EC9", NotaEc9},  {"NOTA-E10", NotaE10},
};

Writer WriterOf(const char* code) {
    for (const SectionWriter& w : kWriters)
        if (std::strcmp(w.code, code) == 0) return w.write;
    return nullptr;
}

// Whether the accounting program exports the section for the company: the notes only for the
// types that have them (the other-information section for every type), the management report
// only with the ordinary balance sheet.
bool Exported(const Section& s, const Company& c) {
    if (s.group == SectionGroup::kRegistry || s.group == SectionGroup::kSituation ||
        s.group == SectionGroup::kBalance || std::strcmp(s.code, "NOTA-INF") == 0)
        return true;
    if (std::strcmp(s.code, "RELG") == 0) return c.balance_type == 0;
    return c.notes_type != 2 && c.balance_type != 2;
}

// A section file written in large blocks.
class SectionFile {
  public:
    bool Open(const std::string& path) {
        out_.open(path, std::ios::binary | std::ios::trunc);
        return static_cast<bool>(out_);
    }
    void Add(const std::string& record) {
        buffer_ += record;
        buffer_ += "\r\n";
        ++lines_;
        if (buffer_.size() >= (1u << 20)) Flush();
    }
    void AddRaw(std::string_view bytes) { buffer_ += bytes; }
    int lines() const { return lines_; }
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
    explicit Planter(std::vector<PlantedAnomaly>* planted) : planted_(planted) {}

    void Note(const std::string& where, const std::string& what, const std::string& listing) {
        planted_->push_back({where, what, listing});
    }

  private:
    std::vector<PlantedAnomaly>* planted_;
};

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
    SectionRun(const GenerateOptions& o, const SectionLayout& layout,
               const std::vector<Company>& firm, Planter& planter, SectionFile& file)
        : o_(o),
          layout_(layout),
          code_(layout.section->code),
          firm_(firm),
          planter_(planter),
          file_(file) {}

    void WriteCompany(int i) {
        const Company& c = firm_[static_cast<size_t>(i)];
        if (Exported(*layout_.section, c)) {
            Records recs;
            Write(c, &recs);
            if (o_.anomalies) PlantInRecords(i, c, &recs);
            for (const std::string& rec : recs) file_.Add(rec);
        }
        if (o_.anomalies && i == 0) PlantAfterFirst();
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
        Ctx x{o_, layout_, Rng::For(o_.seed, c.index, layout_.section->table)};
        WriterOf(layout_.section->code)(c, x, recs);
    }
    // FILE:LINE:OFFSET of the next line written, or of the line `ahead` lines further.
    std::string Here(int offset, int ahead = 0) const {
        return code_ + ":" + std::to_string(file_.lines() + 1 + ahead) + ":" +
               std::to_string(offset);
    }

    // Faults inside the records of the first and the last company.
    void PlantInRecords(int i, const Company& c, Records* recs) {
        const int last = o_.companies - 1;
        Record r(layout_);
        if (i == 0 && code_ == "ANABIL") {
            const int at = r.OffsetOf("TESTO", 79);
            (*recs)[0].replace(static_cast<size_t>(at), 3, std::string(3, '\0'));
            planter_.Note(Here(at), "3 NUL bytes in a text field",
                          "none: NUL bytes are read as blanks and the record is transferred "
                          "as usual");
        } else if (i == 0 && code_ == "SIT-CONT" && o_.companies >= 2 && recs->size() >= 2) {
            held_ = recs->back();  // written after the second company
            recs->pop_back();
        } else if (i == last && code_ == "BILANCIO") {
            planter_.Note(Here(r.OffsetOf("TIPOBIL")),
                          "company " + gen::KeyOf(c) + " has balance-sheet type 0 and notes type 1",
                          "code 28 in the registry pass when the company is already in the "
                          "registry (a new one is created, code 10), code 27 in the situation, "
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
        const bool unknown =
            std::find_if(std::begin(kUnknownIn), std::end(kUnknownIn),
                         [&](const char* c) { return code_ == c; }) != std::end(kUnknownIn);
        if (unknown) {
            // The ghost is a legal person: it has records in every section.
            const Company& ghost = firm_[static_cast<size_t>(o_.companies)];
            Company full = ghost;
            full.all_sections = true;
            Records recs;
            Write(full, &recs);
            if (recs.empty())
                throw std::logic_error("no " + code_ + " record for an unknown company");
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
    const std::string key = gen::KeyOf(c);
    std::string bc = XmlHead(c, o, "Bilancio");
    bc += Item("BB.I", "Immobilizzazioni immateriali", c.IntangibleNet());
    bc += Item("BB.II", "Immobilizzazioni materiali", c.TangibleNet());
    bc += Item("BB.III", "Immobilizzazioni finanziarie", c.HoldingsValue());
    bc += Item("BC.I", "Rimanenze", c.inventory);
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
    for (const auto& [prefix, text] : {std::pair{"BC_", &bc}, std::pair{"NI_", &ni}}) {
        std::ofstream out(std::filesystem::path(dir) / CompanyXmlName(prefix, key),
                          std::ios::binary | std::ios::trunc);
        out.write(text->data(), static_cast<std::streamsize>(text->size()));
        if (!out) return false;
    }
    return true;
}

bool WriteManifest(const GenerateOptions& o, const std::vector<PlantedAnomaly>& planted) {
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
    gen::ReferenceData data;
    if (!gen::LoadReferenceData(o.data_dir, &data, error)) return false;
    std::error_code ec;
    fs::create_directories(o.out_dir, ec);
    if (!fs::is_directory(o.out_dir)) {
        *error = "cannot create the folder " + o.out_dir;
        return false;
    }
    std::vector<Company> firm =
        gen::MakeCompanies(o.seed, o.companies, o.anomalies ? 1 : 0, data, o.period_start);
    if (o.anomalies) {  // the incoherent company
        firm[static_cast<size_t>(o.companies - 1)].balance_type = 0;
        firm[static_cast<size_t>(o.companies - 1)].notes_type = 1;
    }
    planted->clear();
    Planter planter(planted);
    try {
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
                if (progress) progress(layout.section->code, i + 1, o.companies);
            }
            run.End();
            if (!file.Close()) {
                *error = "cannot write " + path;
                return false;
            }
        }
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
    if (o.anomalies && !WriteManifest(o, *planted)) {
        *error = std::string("cannot write ") + kManifestName + " in " + o.out_dir;
        return false;
    }
    return true;
}

}  // namespace ctb::tools
