// The made-up firm behind ctb2bil-genexport: companies with their registry data and the
// figures from which every section is written. Internal to the generator.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ctb::tools::gen {

// splitmix64: small, fast and the same on every platform, so a seed gives the same firm
// everywhere (the standard distributions are not portable).
class Rng {
  public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    // A stream of its own for (seed, company, purpose).
    static Rng For(uint64_t seed, int company, int purpose);
    uint64_t Next();
    int Int(int lo, int hi);                     // lo..hi inclusive
    long long Long(long long lo, long long hi);  // lo..hi inclusive
    double Unit();                               // [0, 1)
    bool Percent(int p) { return Int(0, 99) < p; }
    template <typename T>
    const T& Pick(const std::vector<T>& v) {
        return v[static_cast<size_t>(Int(0, static_cast<int>(v.size()) - 1))];
    }

  private:
    uint64_t state_;
};

struct Municipality {
    std::string code;  // cadastral code, 4 characters
    std::string name;  // upper case, Windows code page
    std::string cap;
    std::string province;
};

struct Activity {
    std::string code;  // 6 digits
    std::string description;
};

struct ReferenceData {
    std::vector<Municipality> municipalities;
    std::vector<Activity> activities;
};

// Reads comuni.csv and attivita.csv of the data folder.
bool LoadReferenceData(const std::string& data_dir, ReferenceData* data, std::string* error);

struct Person {
    std::string surname, name;
    bool female = false;
    std::string birth_date;  // ddmmyyyy
    std::string tax_code;
};

// Figures of one block of the intangible (11 columns) or tangible (10 columns) fixed assets.
struct AssetBlock {
    long long cost = 0, prior_amortisation = 0, opening = 0, additions = 0, disposals = 0,
              amortisation = 0, closing = 0;
};

struct Holding {
    std::string name, vat, cadastral;
    long long capital = 0, equity = 0, profit = 0, book_value = 0, receivable = 0;
    int percent_hundredths = 0;
    char section = '5';  // NOTA-AT5 or NOTA-AT6
    char selector = '0';
};

struct Company {
    int index = 0;
    std::string tax_code;  // 11-digit VAT number or 16-character personal code
    char subject = ' ';
    bool natural = false;
    int subject_type = 3;  // 1 natural person, 2 partnership, 3 capital company
    std::string vat;
    std::string name;
    Municipality seat;
    std::string address;
    Municipality office;  // administrative seat
    std::string office_address;
    Activity activity;
    std::string rea;  // "MI-1234567"
    std::string registration_date;
    std::string register_number;
    int vat_regime = 0;
    std::string email, reference_email;
    Person owner;  // the legal representative, the owner of a sole proprietorship
    Person director;
    std::string plan_code, plan_description;
    int balance_type = 0, notes_type = 0;
    bool flag_a = false, flag_b = false, flag_c = false;
    bool first_column = false;  // the previous year's column is in the notes
    bool all_sections = false;  // writes every optional section (company 1 of the firm)

    // Figures in euros. Assets and costs are debit balances, the rest credit balances.
    std::array<AssetBlock, 7> intangible{};
    std::array<AssetBlock, 5> tangible{};
    std::vector<Holding> holdings;
    long long inventory = 0, customers = 0, other_receivables = 0, bank = 0, cash = 0;
    long long capital = 0, paid_capital = 0, reserves = 0, severance = 0, suppliers = 0, loans = 0,
              tax_payables = 0;
    long long revenue = 0, other_revenue = 0, purchases = 0, services = 0, personnel = 0,
              amortisation = 0, interest = 0, taxes = 0;
    int employees = 0;

    long long IntangibleNet() const;
    long long TangibleNet() const;
    long long HoldingsValue() const;
    long long Profit() const;
    long long Equity() const { return capital + reserves + Profit(); }
};

// The firm's companies, numbered from 0, with unique source keys; `ghosts` more companies
// that are never in the registry section (the unknown companies of the planted anomalies).
std::vector<Company> MakeCompanies(uint64_t seed, int count, int ghosts, const ReferenceData& data,
                                   const std::string& period_start);

// Names of customers, suppliers and banks for the sub-accounts of the situation.
std::string CounterpartName(Rng& r);
std::string BankName(Rng& r);

// The 17-character source key of a company.
std::string KeyOf(const Company& c);

}  // namespace ctb::tools::gen
