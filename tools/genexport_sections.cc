/*
 * Writes the fixed-width records of every export section for one company. Each writer builds
 * Record objects field by field through the section layout held in Ctx, derives the figures the
 * company does not store from the company's balances and from draws on the Ctx random stream, and
 * appends the finished bytes to the output list. kWriters maps each section code to its writer,
 * and WriterOf looks it up. Exported decides which sections a company receives, based on its
 * group, balance type and notes type. Because every derived figure comes from the shared stream,
 * the number and order of draws inside a writer fix its output for a given seed: adding, removing
 * or reordering a draw changes every later value in that stream.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "tools/genexport_records.h"

namespace ctb::tools::gen {
namespace {

// Takes lo..hi percent of v, truncated toward zero: v = 1000 with a draw of 85 gives 850, and a
// negative v stays negative.
long long Percent(Rng& r, long long v, int lo, int hi) {
    return v * r.Int(lo, hi) / 100;
}

std::string PeriodDate(Rng& r, const GenerateOptions& o) {
    // A day of the period's last year no later than its end (months kept short of the 29th).
    const int end_month = std::stoi(o.period_end.substr(2, 2));
    // The month and day come from the end date's ddmm characters. For an end of 15032024, the
    // month is 1..3, and in March the day is at most min(28, 15) = 15.
    const int month = r.Int(1, end_month);
    const int day =
        r.Int(1, month == end_month ? std::min(28, std::stoi(o.period_end.substr(0, 2))) : 28);
    char buf[12];
    std::snprintf(buf, sizeof buf, "%02d%02d%s", day, month, o.period_end.substr(4, 4).c_str());
    std::string d = buf;
    // A drawn date earlier than the period start is moved up to the start: for a period of
    // 01032024-31122024, a draw of 10022024 returns 01032024.
    return CompareDates(d, o.period_start) < 0 ? o.period_start : d;
}

// ---- ANABIL ------------------------------------------------------------------------------

void Anabil(const Company& c, Ctx& x, Records* out) {
    // Writes one registry record per company. Every field is addressed by its meaning-table name,
    // and text longer than its field is cut.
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
    // Share capital is written only for capital companies. Hundredths expects hundredths, so euros
    // are multiplied by 100: 10000 euros becomes "10000.00".
    if (c.subject_type == 3) {
        r.Hundredths("CAPSOC", c.capital * 100);
        r.Hundredths("CAPVERS", c.paid_capital * 100);
    }
    r.Text("INDIRSA", c.office_address);
    r.Text("COMUNESA", c.office.name);
    r.Number("REGIMEIVA", c.vat_regime);
    r.Text("DATAISCR", c.registration_date);
    // NOMIA is a repeated field; indexes 0..2 receive the director's surname, name and tax code.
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
    // A natural person is recorded as the holder with representation type 1; any other subject is
    // recorded as an administrator with type 2.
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
    // After the label at index 0, the activity description is cut into at most three 20-character
    // pieces for TESTO 1..3. A 45-character description fills pieces 0-19, 20-39 and 40-44, and a
    // 15-character one fills only the first.
    for (int i = 0; i < 3 && static_cast<size_t>(i) * 20 < c.activity.description.size(); ++i)
        r.Text("TESTO", c.activity.description.substr(static_cast<size_t>(i) * 20, 20), 1 + i);
    // The accounting code is the company's 0-based index plus one.
    r.Number("CODCONTAB", c.index + 1);
    out->push_back(std::move(r.bytes()));
}

// ---- SIT-CONT ----------------------------------------------------------------------------

enum class Acc {
    // Has one value per chart row; Balance turns each value into a signed amount taken from the
    // company's figures.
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
    // The sign decides the wording of bank sub-accounts: a debit row is a current account, a
    // credit row is a loan.
    int sign;  // +1 debit balance, -1 credit balance
    Sub sub;
    // Only rows with this flag receive the sub-accounts beyond the first when --accounts asks for
    // more records.
    bool many;  // takes the extra sub-accounts
};

// The chart has 24 rows, and each is written only if its balance is non-zero.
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
// Ties the smallest allowed --accounts value to one sub-account per chart row; adding or removing
// a row requires changing kMinAccounts as well.
static_assert(std::size(kChart) == static_cast<size_t>(kMinAccounts));

// The account's balance in euros with its sign (debit positive).
long long Balance(const Company& c, Acc what) {
    // Cost sums cost + additions - disposals over the blocks, and the fund sums prior and current
    // amortisation, returned negative as a credit balance. One block with cost 1000, additions
    // 200, prior 300 and amortisation 100 gives a cost of 1200 and a fund of -400.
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
    // Reached only if what holds a value outside the enum.
    return 0;
}

// Splits a balance in cents into n parts of its sign that sum to it exactly.
std::vector<long long> SplitCents(Rng& r, long long cents, int n) {
    // Each part gets a random weight of 1..1000. The quotient and remainder by the weight total
    // are scaled separately, so cents * w never has to be formed whole.
    std::vector<long long> parts(static_cast<size_t>(n));
    long long weights = 0;
    std::vector<long long> w(static_cast<size_t>(n));
    for (auto& v : w) weights += (v = r.Int(1, 1000));
    long long given = 0;
    for (int i = 0; i + 1 < n; ++i) {
        // With cents = 100000 and weights {1, 3} (total 4), the first part is 25000 * 1 + 0 =
        // 25000.
        parts[i] = cents / weights * w[i] + (cents % weights) * w[i] / weights;
        // Sub-account balances carry cents of their own; the last part closes the sum.
        if (std::llabs(parts[i]) > 100) parts[i] += (cents > 0 ? -1 : 1) * r.Int(0, 99);
        given += parts[i];
    }
    // The last part is whatever the others did not take, so the parts sum exactly to cents. With n
    // = 1 the loop is skipped and the single part is the whole balance; n must be at least 1.
    parts.back() = cents - given;
    return parts;
}

// Rows with a zero balance get no records at all, and each remaining row starts with one
// sub-account.
void SitCont(const Company& c, Ctx& x, Records* out) {
    std::vector<const ChartRow*> rows;
    for (const ChartRow& row : kChart)
        if (Balance(c, row.what) != 0) rows.push_back(&row);
    std::vector<int> subs(rows.size(), 1);
    std::vector<size_t> many;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->many) many.push_back(i);
    // The records asked for beyond one per row go one at a time to random rows flagged many. With
    // --accounts 30 and 22 non-zero rows, 8 extra sub-accounts are spread over those rows.
    for (int extra = x.options.accounts - static_cast<int>(rows.size()); extra > 0; --extra)
        ++subs[many[static_cast<size_t>(x.rng.Int(0, static_cast<int>(many.size()) - 1))]];
    const std::string key = gen::KeyOf(c);
    for (size_t i = 0; i < rows.size(); ++i) {
        const ChartRow& row = *rows[i];
        // The euro balance is converted to cents before splitting, so each sub-account can carry
        // cents of its own.
        const std::vector<long long> parts = SplitCents(x.rng, Balance(c, row.what) * 100, subs[i]);
        for (int s = 0; s < subs[i]; ++s) {
            char code[24];
            // The sub-account code is the account code plus a 5-digit serial starting at 1, as in
            // 0501.00001.
            std::snprintf(code, sizeof code, "%s.%05d", row.code, s + 1);
            std::string descr = row.description;
            // Customer and supplier rows take a counterpart name. Bank rows take a bank name, the
            // word for a current account or a loan depending on the row's sign, and a random
            // number. Plain rows keep the chart description.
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
    // Writes one record holding the balance type, the notes type and the three flags.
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
    // Field n of the section is AT1 index n - 7, so field 7 is index 0. A zero value leaves the
    // field blank.
    if (v != 0) r.Number("AT1", v, n - 7);
}

void Triple(Record& r, int first, long long cost, long long fund) {
    // Writes cost, fund and net value into three consecutive fields.
    At1(r, first, cost);
    At1(r, first + 1, fund);
    At1(r, first + 2, cost - fund);
}

void NotaAt1(const Company& c, Ctx& x, Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    r.Flag("PRIMACOL", c.first_column);
    // The funds come back negative from Balance, so they are negated to show positive amounts.
    // Holdings have no fund, so their net value equals their value.
    if (c.balance_type == 1) {  // abbreviated scheme: net totals by class
        Triple(r, 7, Balance(c, Acc::kIntangibleCost), -Balance(c, Acc::kIntangibleFund));
        Triple(r, 10, Balance(c, Acc::kTangibleCost), -Balance(c, Acc::kTangibleFund));
        Triple(r, 13, c.HoldingsValue(), 0);
    }
    // The first field of each intangible block's 11 columns. Block 0 occupies fields 27..37.
    static constexpr int kIntangibleStarts[] = {27, 54, 77, 88, 99, 110, 121};
    for (size_t k = 0; k < 7; ++k) {
        const AssetBlock& b = c.intangible[k];
        // Blocks with a zero closing value are left out entirely.
        if (b.closing == 0) continue;
        // The columns with no figure of their own stay zero. Column 9 is the net change: additions
        // 200, disposals 50 and amortisation 100 give 50.
        const long long cols[11] = {b.cost,    b.prior_amortisation,
                                    b.opening, b.additions,
                                    0,         b.disposals,
                                    0,         b.amortisation,
                                    0,         b.additions - b.disposals - b.amortisation,
                                    b.closing};
        for (int i = 0; i < 11; ++i) At1(r, kIntangibleStarts[k] + i, cols[i]);
    }
    // Only the ordinary balance sheet repeats block 0's opening, additions, amortisation and
    // closing in fields 38..41, just after that block's own columns.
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
        // Each tangible block has 10 fields starting at 132 + 10k, so block 4 ends at field 181.
        for (int i = 0; i < 10; ++i) At1(r, 132 + 10 * static_cast<int>(k) + i, cols[i]);
    }
    // Receivables (customers, others): previous year, change, closing, within and beyond a year.
    const long long receivables[2] = {c.customers, c.other_receivables};
    // Customer receivables use fields 188..191 and other receivables 194..197. The previous year
    // is 80..120% of the closing value: customers of 10000 with a draw of 90 give 9000, then a
    // change of 1000, then 10000 written twice.
    for (int j = 0; j < 2; ++j) {
        const long long prev = Percent(x.rng, receivables[j], 80, 120);
        const int n = 188 + 6 * j;
        At1(r, n, prev);
        At1(r, n + 1, receivables[j] - prev);
        At1(r, n + 2, receivables[j]);
        At1(r, n + 3, receivables[j]);
    }
    // Cash and bank are combined into one liquidity line: previous year, change, closing.
    const long long liquid = c.bank + c.cash, prev_liquid = Percent(x.rng, liquid, 70, 130);
    At1(r, 224, prev_liquid);
    At1(r, 225, liquid - prev_liquid);
    At1(r, 226, liquid);
    // The accrued amount is 0..3% of services. Field 227 receives 50..150% of it, and field 229
    // the amount itself.
    const long long accrued = Percent(x.rng, c.services, 0, 3);
    At1(r, 227, Percent(x.rng, accrued, 50, 150));
    At1(r, 229, accrued);
    out->push_back(std::move(r.bytes()));
}

// ---- NOTA-PA1 ----------------------------------------------------------------------------

void Pa1(Record& r, int n, long long v) {
    // Field n is PA1 index n - 6.
    if (v != 0) r.Number("PA1", v, n - 6);
}

void NotaPa1(const Company& c, Ctx& x, Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    // Equity items in blocks of four (opening, increases, decreases, closing): capital (0),
    // legal reserve (3), other reserves (6), profit of the year (16).
    const long long legal = c.reserves > 0 ? std::min(c.reserves / 5, c.capital / 5) : 0;
    // Drawn before the loop, so the draw happens even when the profit is zero.
    const long long prev_profit = Percent(x.rng, c.Profit(), 50, 150);
    const long long items[][2] = {
        {0, c.capital}, {3, legal}, {6, c.reserves - legal}, {16, c.Profit()}};
    for (const auto& [block, closing] : items) {
        // Each item's block starts at field 6 + 4 * block: capital at 6, legal reserve at 18,
        // other reserves at 30, profit at 70.
        const int n = 6 + 4 * static_cast<int>(block);
        // Every item except profit opens at its closing value, so only the profit line can show an
        // increase or a decrease.
        const long long opening = block == 16 ? prev_profit : closing;
        Pa1(r, n, opening);
        if (closing > opening) Pa1(r, n + 1, closing - opening);
        if (closing < opening) Pa1(r, n + 2, opening - closing);
        Pa1(r, n + 3, closing);
    }
    if (c.severance != 0) {  // severance fund: opening, provision, uses, closing
        // Uses are 0..10% and the opening is 75..95% of the closing fund. The provision is then
        // set so that opening + provision - uses = closing: a closing of 10000 with an opening of
        // 8000 and uses of 500 gives a provision of 2500.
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
    // Fields 104..112 hold suppliers, then loans, then tax payables, each as total, within a year
    // and beyond a year.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) Pa1(r, 104 + 3 * j + i, debts[j][i]);
    out->push_back(std::move(r.bytes()));
}

// ---- NOTA-INF, NOTA-REN, RELG ------------------------------------------------------------

void NotaInf(const Company& c, Ctx& x, Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    // Workers are 30..70% of the employees. Managers are drawn only from 15 employees upward,
    // between 1 and 1 + employees/30. Clerks take whatever is left, never less than zero. For 40
    // employees with a draw of 50: 20 workers, 1..2 managers, and the rest are clerks.
    const int workers = c.employees * x.rng.Int(30, 70) / 100;
    const int managers = c.employees >= 15 ? x.rng.Int(1, 1 + c.employees / 30) : 0;
    const int clerks = std::max(0, c.employees - workers - managers);
    const long long counts[6] = {0, managers, clerks, workers, 0, c.employees};
    for (int i = 0; i < 6; ++i) r.Number("INF", counts[i], i);
    // Index 6 is 1..3% of revenue for capital companies only. Index 7 is a multiple of 1000
    // between 5000 and 25000, only when capital exceeds 50000. Both draws are conditional, so
    // which draws happen depends on the company.
    r.Number("INF", c.subject_type == 3 ? Percent(x.rng, c.revenue, 1, 3) : 0, 6);
    r.Number("INF", c.capital > 50000 ? x.rng.Int(5, 25) * 1000 : 0, 7);
    out->push_back(std::move(r.bytes()));
}

void Ren(Record& r, int offset, long long v) {
    // Converts a REN field offset into its index, with fields 12 apart starting at offset 21:
    // offset 45 is index 2 and 957 is index 78.
    r.Number("REN", v, (offset - 21) / 12);
}

void NotaRen(const Company& c, Ctx& x, Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    // Companies with every section always use method 1 (indirect); the others use it 70% of the
    // time.
    const bool indirect = c.all_sections || x.rng.Percent(70);
    r.Text("METODO", indirect ? "1" : "2");
    const long long liquid = c.bank + c.cash;
    // The random movements stay within ±2% of revenue, but never within less than ±100: revenue of
    // 1000000 gives ±20000.
    const long long swing = std::max<long long>(100, c.revenue / 50);
    if (indirect) {
        Ren(r, 45, c.Profit());
        Ren(r, 213, c.taxes);
        Ren(r, 741, c.amortisation);
        Ren(r, 957, Percent(x.rng, liquid, 70, 130));
        // Offsets 753..921 in steps of 12 are 15 fields, each filled with a random movement.
        for (int o = 753; o <= 921; o += 12) Ren(r, o, x.rng.Long(-swing, swing));
        Ren(r, 321, x.rng.Long(-swing, swing));
        Ren(r, 333, x.rng.Long(-swing, swing));
        // Offsets 369..417 in steps of 12 are 5 fields.
        for (int o = 369; o <= 417; o += 12) Ren(r, o, x.rng.Long(-swing, swing));
        Ren(r, 933, liquid);
    } else {
        Ren(r, 429, c.revenue);
        // On the direct method, costs and taxes enter as negative outflows against revenue.
        Ren(r, 441, -c.purchases);
        Ren(r, 453, -c.services);
        Ren(r, 465, -c.personnel);
        Ren(r, 477, -c.taxes);
        // These loops cover 4, 4 and 6 fields of random movements respectively.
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
    // Returns num/den * 100 in hundredths, so 30000/20000 gives 15000, written as 150.00. A zero
    // denominator gives 0, and the result is kept between -9999 and 99999 so that "-99.99" and
    // "999.99" fit in six characters.
    if (den == 0) return 0;
    return std::clamp<long long>(num * 10000 / den, -9999, 99999);
}

void Relg(const Company& c, Ctx& x, Records* out) {
    Record r = x.New();
    r.Key(gen::KeyOf(c));
    r.Flag("MARCA1", true);
    // Assets are the sum of every net asset figure, and ebit adds interest and taxes back to the
    // profit.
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
    // All 149 grid cells are filled, each with 0..40% of revenue.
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
        // Blocks with a zero closing value are skipped, and so are blocks without additions. The
        // exception is a company with every section: its first block with a value is written even
        // without additions, while *out is still empty.
        if (b.closing == 0 || (b.additions == 0 && !(c.all_sections && out->empty()))) continue;
        Record r = x.New();
        r.Key(gen::KeyOf(c));
        r.Flag("PRIMACOL", c.first_column);
        // The codes follow the block position: block 0 gives IMM1001 and B.I.1.
        r.Text("CODICE1", "IMM" + std::to_string(1001 + k));
        r.Text("CODICE2", "B.I." + std::to_string(k + 1));
        r.Text("DATAMOV", PeriodDate(x.rng, x.options));
        r.Text("DESCR1", kIntangibleNames[k]);
        r.Text("DESCR2", gen::CounterpartName(x.rng));
        r.Number("RIF", x.rng.Int(1, 9999), 0);
        r.Flag("FLGMOV", b.additions != 0);
        // The cost columns are opening cost, additions, disposals and closing cost.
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
    // Writes one record holding a selector, a description and the previous and current amounts.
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
    // The selectors repeat every three blocks, so blocks 3 and 4 get C and D again.
    static constexpr char kSelectors[] = {'C', 'D', 'E'};
    for (size_t k = 0; k < 5; ++k)
        if (c.tangible[k].closing != 0)
            FixedAssetLine(c, x, kSelectors[k % 3], kTangibleNames[k], c.tangible[k].opening,
                           c.tangible[k].closing, out);
}

void NotaAt4(const Company& c, Ctx& x, Records* out) {
    // The accrual line draws from the stream even when it turns out to be zero, because the whole
    // list is built before any line is filtered.
    const std::pair<const char*, long long> lines[] = {
        {"CREDITI VERSO CLIENTI", c.customers},
        {"CREDITI DIVERSI", c.other_receivables},
        {"RIMANENZE", c.inventory},
        {"DISPONIBILITA' LIQUIDE", c.bank + c.cash},
        {"RATEI E RISCONTI ATTIVI", Percent(x.rng, c.services, 0, 3)},
        {"PARTECIPAZIONI", c.HoldingsValue()}};
    // Selectors A..F follow the line position, so a skipped line leaves a gap in the letters. The
    // previous amount is 70..130% of the current one and is drawn only for lines that are written.
    for (int i = 0; i < 6; ++i)
        if (lines[i].second != 0)
            FixedAssetLine(c, x, static_cast<char>('A' + i), lines[i].first,
                           Percent(x.rng, lines[i].second, 70, 130), lines[i].second, out);
}

void Holdings(const Company& c, Ctx& x, char section, Records* out) {
    int n = 0;
    for (const Holding& h : c.holdings) {
        // The counter includes holdings of the other section, so codes are numbered across both
        // sections: the third holding in the list is PART10003 in whichever section it falls.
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
        // The receivable field is written only when it is non-zero.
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
    // A company without loans gets no records in this section.
    if (c.loans == 0) return;
    const int n = x.rng.Int(1, 3);
    // The residual starts 10..30% above the loans and falls by equal instalments. The last record
    // is forced to the loans themselves, which absorbs the division remainder: loans of 10000 plus
    // 2000, over 3 records, give instalments of 666 and residuals of 11334, 10668 and 10000.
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
    // Writes three fixed lines: capital, reserves and the profit of the year.
    DescribedAmount(c, x, "CAPITALE SOCIALE", c.capital, out);
    DescribedAmount(c, x, "RISERVE E UTILI (PERDITE) PORTATI A NUOVO", c.reserves, out);
    DescribedAmount(c, x, "UTILE (PERDITA) DELL'ESERCIZIO", c.Profit(), out);
}

void NotaEc2(const Company& c, Ctx& x, Records* out) {
    static const char* const kMarkets[] = {"VENDITE ITALIA", "VENDITE PAESI UE",
                                           "VENDITE PAESI EXTRA UE"};
    // Each market except the last takes 40..90% of the revenue still unassigned, and the last
    // takes the remainder, so the lines sum to revenue: 1000 over two markets with a draw of 60
    // gives 600 and 400.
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
    // The previous year's amount is 60..140% of the current one.
    r.Number("IMPORTO1", Percent(x.rng, current, 60, 140));
    r.Number("IMPORTO2", current);
    out->push_back(std::move(r.bytes()));
}

// Sections whose lines a company has only now and then.
bool Sometimes(const Company& c, Ctx& x) {
    // Because of the short-circuit, no draw is made for companies with every section, so their
    // stream advances differently.
    return c.all_sections || x.rng.Percent(30);
}

void NotaEc3(const Company& c, Ctx& x, Records* out) {
    // Splits interest into 40..90% on loans, with the remainder charged as bank interest.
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
    // IRAP is 0..1% of revenue plus 1, capped at the total taxes, and IRES takes the rest: taxes
    // of 5000 and revenue of 200000 with a draw of 1 give IRAP 2001 and IRES 2999.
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

struct SectionWriter {
    const char* code;
    Writer write;
};

// Has one entry per section code, and each code must match the section code used by the layouts.
constexpr SectionWriter kWriters[] = {
    {"ANABIL", Anabil},    {"SIT-CONT", SitCont}, {"BILANCIO", Bilancio}, {"NOTA-AT1", NotaAt1},
    {"NOTA-PA1", NotaPa1}, {"NOTA-INF", NotaInf}, {"NOTA-REN", NotaRen},  {"RELG", Relg},
    {"NOTA-AT2", NotaAt2}, {"NOTA-AT3", NotaAt3}, {"NOTA-AT4", NotaAt4},  {"NOTA-AT5", NotaAt5},
    {"NOTA-AT6", NotaAt6}, {"NOTA-PA2", NotaPa2}, {"NOTA-PA3", NotaPa3},  {"NOTA-EC2", NotaEc2},
    {"NOTA-EC3", NotaEc3}, {"NOTA-EC4", NotaEc4}, {"NOTA-EC5", NotaEc5},  {"NOTA-EC6", NotaEc6},
    {"NOTA-EC7", NotaEc7}, {"NOTA-EC8", NotaEc8}, {"NOTA-EC9", NotaEc9},  {"NOTA-E10", NotaE10},
};

}  // namespace

Writer WriterOf(const char* code) {
    // A linear search by code; an unknown code returns nullptr.
    for (const SectionWriter& w : kWriters)
        if (std::strcmp(w.code, code) == 0) return w.write;
    return nullptr;
}

bool Exported(const Section& s, const Company& c) {
    // The registry, situation and balance groups and NOTA-INF go to every company.
    if (s.group == SectionGroup::kRegistry || s.group == SectionGroup::kSituation ||
        s.group == SectionGroup::kBalance || std::strcmp(s.code, "NOTA-INF") == 0)
        return true;
    // The management report goes only with balance type 0.
    if (std::strcmp(s.code, "RELG") == 0) return c.balance_type == 0;
    // Every other section, meaning the notes, is left out for notes type 2 and for balance type 2.
    return c.notes_type != 2 && c.balance_type != 2;
}

}  // namespace ctb::tools::gen
