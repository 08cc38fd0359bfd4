/*
 * Describes the fixed-width records of each export section as tables of field meanings and ties
 * each section code to a record-table number, a group, a text prefix and its field table.
 * LoadSectionLayouts loads the record definitions if needed and accepts a section only when every
 * field occurrence matches a field defined for its table, producing the layouts the export check
 * reads. The same file provides the text tests the check applies: source keys, numeric and
 * ddmmyyyy text, date order and periods, balance and notes type pairs, and the check characters of
 * VAT numbers and personal tax codes.
 */
#include "tools/export_model.h"

#include <cctype>
#include <cstdlib>

#include "platform/text.h"
#include "storage/catalogue.h"
#include "storage/vectors.h"

namespace ctb::tools {
namespace {

using K = FieldKind;

// Every section record begins with these fields.
#define CTB_SOURCE_KEY                                                                      \
    {"TIPOREC", 0, 1, K::kText}, {"CODCTB", 1, 2, K::kText}, {"CODFISC", 3, 16, K::kKey}, { \
        "CODSOGG", 19, 1, K::kKey                                                           \
    }

// Each entry gives name, offset, width and kind, then optionally a repeat count, a step and
// allowed values. TESTO's 80 occurrences of 20 bytes from 1403 end exactly at 3003, where
// CODCONTAB starts.
constexpr FieldMeaning kAnabil[] = {
    CTB_SOURCE_KEY,
    {"RAGSOC", 20, 60, K::kText},
    {"PARTIVA", 80, 11, K::kNumeric},
    {"TIPOSOGG", 91, 1, K::kNumeric},
    {"CODCATSL", 92, 4, K::kText},
    {"COMUNESL", 96, 28, K::kText},
    {"PROVSL", 124, 2, K::kText},
    {"INDIRSL", 126, 30, K::kText},
    {"CAPSL", 156, 5, K::kNumeric},
    {"CODREA", 161, 10, K::kText},
    {"CAPSOC", 171, 16, K::kNumeric},
    {"CAPVERS", 187, 16, K::kNumeric},
    {"INDIRSA", 203, 28, K::kText},
    {"COMUNESA", 231, 28, K::kText},
    {"REGIMEIVA", 259, 1, K::kNumeric},
    {"DATAISCR", 260, 8, K::kDate},
    {"NOMIA", 268, 20, K::kText, 20, 20},
    {"PROVREG", 680, 2, K::kText},
    {"COMUNEREG", 682, 20, K::kText},
    {"NUMREG", 702, 7, K::kNumeric},
    {"PROVTRIB", 709, 2, K::kText},
    {"COMUNETRIB", 711, 20, K::kText},
    {"NUMTRIB", 731, 7, K::kNumeric},
    {"NOMIB", 738, 20, K::kText, 18, 20},
    {"CODCARICA", 1098, 3, K::kText},
    {"TIPORAPPR", 1101, 1, K::kText},
    {"RAPPRLEG", 1102, 60, K::kText},
    {"EMAIL", 1162, 50, K::kText},
    {"NOMIC", 1212, 20, K::kText, 4, 20},
    {"EMAILREF", 1292, 40, K::kText},
    {"CODATECO", 1332, 6, K::kText},
    {"DESCRATT", 1338, 60, K::kText},
    {"CODNAZ", 1398, 3, K::kNumeric},
    {"FLGESTERO", 1401, 1, K::kFlag},
    {"FLGGRUPPO", 1402, 1, K::kFlag},
    {"TESTO", 1403, 20, K::kText, 80, 20},
    {"CODCONTAB", 3003, 12, K::kNumeric},
};

constexpr FieldMeaning kSitCont[] = {
    CTB_SOURCE_KEY,
    {"SOTTOCONTO", 20, 15, K::kText},
    {"DESCR", 35, 52, K::kText},
    {"CONTO", 87, 12, K::kText},
    {"SALDO", 99, 13, K::kNumeric},
    {"CODPIANO", 112, 6, K::kText},
    {"DESCRPIANO", 118, 40, K::kText},
};

constexpr FieldMeaning kBilancio[] = {
    CTB_SOURCE_KEY,
    {"TIPOBIL", 20, 1, K::kSelector, 1, 0, "0|1|2"},
    {"TIPONI", 21, 1, K::kSelector, 1, 0, "0|1|2"},
    {"FLAGA", 22, 1, K::kFlag},
    {"FLAGB", 23, 1, K::kFlag},
    {"FLAGC", 24, 1, K::kFlag},
};

// The 251 occurrences of 12 bytes from 22 put the last AT1 at 22 + 250 × 12 = 3022.
constexpr FieldMeaning kNotaAt1[] = {
    CTB_SOURCE_KEY,
    {"PRIMACOL", 20, 1, K::kFlag},
    {"AT1", 22, 12, K::kNumeric, 251, 12},  // fields 7 to 257
};

// The repeated groups sit back to back: RIF 4 × 8 from 170 ends at 202 (FLGMOV), and COSTO 4 × 12
// from 203 ends at 251, where MOV's 7 × 12 begin.
constexpr FieldMeaning kNotaAt2[] = {
    CTB_SOURCE_KEY,
    {"PRIMACOL", 20, 1, K::kFlag},
    {"CODICE1", 22, 10, K::kText},
    {"CODICE2", 32, 10, K::kText},
    {"DATAMOV", 42, 8, K::kDate},
    {"DESCR1", 50, 60, K::kText},
    {"DESCR2", 110, 60, K::kText},
    {"RIF", 170, 8, K::kNumeric, 4, 8},
    {"FLGMOV", 202, 1, K::kFlag},
    {"COSTO", 203, 12, K::kNumeric, 4, 12},
    {"MOV", 251, 12, K::kNumeric, 7, 12},
};

// The two fixed-asset layouts are identical except for the values allowed in SELETTORE, which the
// macro takes as its argument.
#define CTB_FIXED_ASSET_LINE(selectors)                                                   \
    CTB_SOURCE_KEY, {"PRIMACOL", 20, 1, K::kFlag},                                        \
        {"SELETTORE", 21, 1, K::kSelector, 1, 0, selectors}, {"DESCR", 22, 80, K::kText}, \
        {"IMPORTO1", 102, 12, K::kNumeric}, {                                             \
        "IMPORTO2", 114, 12, K::kNumeric                                                  \
    }

constexpr FieldMeaning kNotaAt3[] = {CTB_FIXED_ASSET_LINE("C|D|E")};
constexpr FieldMeaning kNotaAt4[] = {CTB_FIXED_ASSET_LINE("A|B|C|D|E|F")};

constexpr FieldMeaning kHolding[] = {
    CTB_SOURCE_KEY,
    {"PRIMACOL", 20, 1, K::kFlag},
    {"SELETTORE", 22, 1, K::kSelector, 1, 0, "0|1"},
    {"CODICE1", 23, 9, K::kText},
    {"CODICE2", 32, 9, K::kText},
    {"DENOMINAZ", 41, 60, K::kText},
    {"CODCAT", 101, 5, K::kText},
    {"CODFISCPART", 106, 16, K::kText},
    {"CAPSOC", 122, 12, K::kNumeric},
    {"PATRNETTO", 134, 12, K::kNumeric},
    {"UTILE", 146, 12, K::kNumeric},
    {"VALBIL", 158, 12, K::kNumeric},
    {"PERCPOSS", 170, 6, K::kNumeric},
    {"CREDITO", 176, 12, K::kNumeric},
};

// PA1 starts at 21, not 20; its 182 occurrences of 12 bytes end at byte 2205.
constexpr FieldMeaning kNotaPa1[] = {
    CTB_SOURCE_KEY, {"PA1", 21, 12, K::kNumeric, 182, 12},  // fields 6 to 187
};

constexpr FieldMeaning kNotaPa2[] = {
    CTB_SOURCE_KEY,
    {"DATAMOV", 21, 8, K::kDate},
    {"IMPORTO1", 29, 12, K::kNumeric},
    {"IMPORTO2", 41, 12, K::kNumeric},
};

constexpr FieldMeaning kDescribedAmount[] = {
    CTB_SOURCE_KEY,
    {"DESCR", 21, 80, K::kText},
    {"IMPORTO", 101, 12, K::kNumeric},
};

// The five 6-byte INFA values from 22 end at 52, where INF begins.
constexpr FieldMeaning kNotaInf[] = {
    CTB_SOURCE_KEY,
    {"TIPOINFO", 21, 1, K::kText},
    {"INFA", 22, 6, K::kText, 5, 6},
    {"INF", 52, 12, K::kNumeric, 9, 12},  // fields 12 to 20
};

constexpr FieldMeaning kNotaRen[] = {
    CTB_SOURCE_KEY,
    {"METODO", 20, 1, K::kSelector, 1, 0, "1|2"},
    {"REN", 21, 12, K::kNumeric, 80, 12},
};

// GRIGLIA's 149 occurrences of 9 bytes from 60 end at 1401.
constexpr FieldMeaning kRelg[] = {
    CTB_SOURCE_KEY,
    {"MARCA1", 21, 1, K::kFlag},
    {"REL", 22, 6, K::kNumeric, 5, 6},
    {"MARCA2", 52, 1, K::kFlag},
    {"RELVALORE", 54, 6, K::kNumeric},
    {"GRIGLIA", 60, 9, K::kNumeric, 149, 9},
};

constexpr FieldMeaning kIncomeLine[] = {
    CTB_SOURCE_KEY,
    {"PRIMACOL", 20, 1, K::kFlag},
    {"DESCR", 21, 80, K::kText},
    {"IMPORTO1", 101, 13, K::kNumeric},
    {"IMPORTO2", 114, 13, K::kNumeric},
};

#undef CTB_FIXED_ASSET_LINE
#undef CTB_SOURCE_KEY

// These prefixes are shared by all note sections of the same statement.
constexpr const char* kAssets = "|N.I. ATTIVO    | |CF: ";
constexpr const char* kLiabilities = "|N.I. PASSIVO   | |CF: ";
constexpr const char* kIncome = "|CONTO ECONOMICO| |CF: ";

using G = SectionGroup;
// The order matters: layouts are built in this order and CheckExport checks files in it, so ANABIL
// comes first and its registry exists before the other files are tested.
const Section kSections[] = {
    {"ANABIL", 801, G::kRegistry, "", kAnabil},
    {"SIT-CONT", 802, G::kSituation, "|Sit. contabile | |CF: ", kSitCont},
    {"BILANCIO", 803, G::kBalance, "|Bilancio       | |CF: ", kBilancio},
    {"NOTA-AT1", 840, G::kFirstNotes, kAssets, kNotaAt1},
    {"NOTA-PA1", 850, G::kFirstNotes, kLiabilities, kNotaPa1},
    {"NOTA-INF", 870, G::kFirstNotes, "|ALTRE INFO     | |CF: ", kNotaInf},
    {"NOTA-REN", 880, G::kFirstNotes, "|RENDICONTO     | |CF: ", kNotaRen},
    {"RELG", 881, G::kFirstNotes, "|RELAZIONE GEST.| |CF: ", kRelg},
    {"NOTA-AT2", 841, G::kSecondNotes, kAssets, kNotaAt2},
    {"NOTA-AT3", 842, G::kSecondNotes, kAssets, kNotaAt3},
    {"NOTA-AT4", 843, G::kSecondNotes, kAssets, kNotaAt4},
    {"NOTA-AT5", 844, G::kSecondNotes, kAssets, kHolding},
    {"NOTA-AT6", 845, G::kSecondNotes, kAssets, kHolding},
    {"NOTA-PA2", 851, G::kSecondNotes, kLiabilities, kNotaPa2},
    {"NOTA-PA3", 853, G::kSecondNotes, kLiabilities, kDescribedAmount},
    {"NOTA-EC2", 861, G::kSecondNotes, kIncome, kDescribedAmount},
    {"NOTA-EC3", 882, G::kSecondNotes, kIncome, kIncomeLine},
    {"NOTA-EC4", 883, G::kSecondNotes, kIncome, kIncomeLine},
    {"NOTA-EC5", 884, G::kSecondNotes, kIncome, kIncomeLine},
    {"NOTA-EC6", 885, G::kSecondNotes, kIncome, kIncomeLine},
    {"NOTA-EC7", 886, G::kSecondNotes, kIncome, kIncomeLine},
    {"NOTA-EC8", 887, G::kSecondNotes, kIncome, kIncomeLine},
    {"NOTA-EC9", 888, G::kSecondNotes, kIncome, kIncomeLine},
    {"NOTA-E10", 889, G::kSecondNotes, kIncome, kIncomeLine},
};

// True when the table has a field with exactly this offset and width.
bool HasField(int table, int offset, int width) {
    // Descriptors are numbered from 1. The match must be exact in both offset and width, so a
    // field that only overlaps a defined one does not count.
    const int n = FieldCount(table);
    for (int i = 1; i <= n; ++i) {
        const FieldDescriptor d = FieldDescriptorOf(table, i);
        if (d.offset == offset && d.len == width) return true;
    }
    return false;
}

bool AllDigits(std::string_view s) {
    // An empty string is not all digits, so a lone sign, "." or ".5" fails IsNumericText.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::span<const Section> Sections() {
    return kSections;
}

// Exact match on the section code; nullptr for any unknown code.
const Section* FindSection(std::string_view code) {
    for (const Section& s : kSections)
        if (code == s.code) return &s;
    return nullptr;
}

bool LoadSectionLayouts(const std::string& defs_dir, std::vector<SectionLayout>* layouts,
                        std::string* error) {
    std::string folder = defs_dir;
    // A trailing '/' is added because the loaders get the folder as a prefix for their file names.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // Definitions are loaded only when none are loaded yet or table 801 (ANABIL) has no fields, so
    // definitions already in memory are reused.
    if (!VectorTablesLoaded() || FieldCount(801) == 0) {
        if (!LoadVectorTablesFrom(folder, "TCO", error)) return false;
        if (!LoadCatalogueFrom(folder, "TCO", error)) return false;
    }
    // On a failure the vector keeps the layouts of the sections before the failing one, and error
    // says which table or field failed.
    layouts->clear();
    for (const Section& s : kSections) {
        const int len = NRTABLEN(s.table);
        if (len <= 0 || FieldCount(s.table) == 0) {
            *error = "the definitions in " + defs_dir + " have no record table " +
                     std::to_string(s.table) + " for " + s.code;
            return false;
        }
        for (const FieldMeaning& f : s.fields) {
            const int step = f.step != 0 ? f.step : f.width;
            for (int i = 0; i < f.count; ++i) {
                const int at = f.offset + i * step;
                // Every occurrence of a repeated field is tested, e.g. AT1's last occurrence at
                // 3022 needs a record length of at least 3034 and a defined 12-byte field at 3022.
                if (at + f.width > len || !HasField(s.table, at, f.width)) {
                    *error = std::string(s.code) + ": field " + f.name + " at offset " +
                             std::to_string(at) + " (" + std::to_string(f.width) +
                             " bytes) is not a field of record table " + std::to_string(s.table) +
                             " in the definitions";
                    return false;
                }
            }
        }
        layouts->push_back({&s, len});
    }
    return true;
}

// Always 17 characters: the trimmed CODFISC padded to 16, then the first non-blank CODSOGG
// character or a blank. Records too short for a part get blanks there, so "  ABC  " with subject
// "1" yields "ABC" plus 13 blanks plus "1".
std::string SourceKeyOf(std::string_view record) {
    const std::string tax =
        platform::Trim(record.size() >= 19 ? record.substr(3, 16) : std::string_view());
    const std::string subject =
        platform::Trim(record.size() >= 20 ? record.substr(19, 1) : std::string_view());
    return platform::PadRight(tax, 16) + (subject.empty() ? ' ' : subject[0]);
}

std::string CompanyXmlName(std::string_view prefix, std::string_view source_key) {
    std::string name(prefix);
    // Blanks in the padded key become underscores, so a key with a blank subject ends the name
    // with "_.XML".
    for (char c : source_key) name += (c == ' ') ? '_' : c;
    return name + ".XML";
}

// Balance type 0 fits only notes 0, type 1 fits anything but 2, and type 2 fits neither 0 nor 1.
// Other balance types are accepted.
bool TypesCoherent(int balance_type, int notes_type) {
    switch (balance_type) {
        case 0:
            return notes_type == 0;
        case 1:
            return notes_type != 2;
        case 2:
            return notes_type != 0 && notes_type != 1;
        default:
            return true;
    }
}

// Accepts blank or empty text, and otherwise one optional sign, digits, and an optional '.' with
// optional digits after it. "  -12.50 " and "12." pass; "1,5", "1 2", "+" and ".5" fail.
bool IsNumericText(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    if (b == e) return true;
    std::string_view s = text.substr(b, e - b);
    if (s[0] == '-' || s[0] == '+') s.remove_prefix(1);
    const size_t dot = s.find('.');
    if (dot == std::string_view::npos) return AllDigits(s);
    return AllDigits(s.substr(0, dot)) && (dot + 1 == s.size() || AllDigits(s.substr(dot + 1)));
}

bool IsDateText(std::string_view text) {
    // A day of 00, a month outside 1 to 12 or a year before 1900 fails; February 29 needs a
    // Gregorian leap year, so 29021900 fails and 29022000 passes.
    if (text.size() != 8 || !AllDigits(text)) return false;
    const int d = std::atoi(std::string(text.substr(0, 2)).c_str());
    const int m = std::atoi(std::string(text.substr(2, 2)).c_str());
    const int y = std::atoi(std::string(text.substr(4, 4)).c_str());
    if (y < 1900 || m < 1 || m > 12 || d < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + ((m == 2 && leap) ? 1 : 0);
}

int CompareDates(std::string_view a, std::string_view b) {
    // Reordering ddmmyyyy to yyyymmdd makes plain string comparison chronological; both arguments
    // are expected in ddmmyyyy form.
    const auto ordered = [](std::string_view d) {
        return std::string(d.substr(4, 4)) + std::string(d.substr(2, 2)) +
               std::string(d.substr(0, 2));
    };
    return ordered(a).compare(ordered(b));
}

bool ParsePeriod(std::string_view text, std::string* start, std::string* end) {
    // Expects exactly "ddmmyyyy-ddmmyyyy" with start not after end. The outputs are written only
    // on success.
    if (text.size() != 17 || text[8] != '-') return false;
    const std::string_view s = text.substr(0, 8), e = text.substr(9, 8);
    if (!IsDateText(s) || !IsDateText(e) || CompareDates(s, e) > 0) return false;
    *start = std::string(s);
    *end = std::string(e);
    return true;
}

// Returns '\0' unless given exactly ten digits. For "1234567890" the doubled digits 2, 4, 6, 8, 0
// give 4 + 8 + 3 + 7 + 0 = 22, the others sum to 25, and 47 gives (10 - 7) % 10 = 3, so
// "12345678903" is valid.
char VatCheckDigit(std::string_view first10) {
    if (first10.size() != 10 || !AllDigits(first10)) return '\0';
    int sum = 0;
    for (int i = 0; i < 10; ++i) {
        int d = first10[i] - '0';
        if (i % 2 == 1) {  // the 2nd, 4th, ... digit is doubled
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

bool IsValidVatNumber(std::string_view vat) {
    return vat.size() == 11 && VatCheckDigit(vat.substr(0, 10)) == vat[10];
}

char TaxCodeCheckChar(std::string_view first15) {
    // Values of the characters in odd (1st, 3rd, ...) positions; digits count as A..J.
    static constexpr int kOdd[26] = {1,  0,  5, 7, 9, 13, 15, 17, 19, 21, 2,  4,  18,
                                     20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};
    // Only upper-case letters and digits are accepted; anything else yields '\0'. Characters at
    // even indices are looked up in kOdd, the others add their own value, and a sum of 27 gives
    // 'B'.
    if (first15.size() != 15) return '\0';
    int sum = 0;
    for (int i = 0; i < 15; ++i) {
        const char c = first15[i];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else
            return '\0';
        sum += (i % 2 == 0) ? kOdd[v] : v;
    }
    return static_cast<char>('A' + sum % 26);
}

bool IsValidPersonalTaxCode(std::string_view code) {
    if (code.size() != 16) return false;
    // Letters where letters belong; the digit places may hold the replacement letters used
    // when two people would get the same code.
    static constexpr std::string_view kDigitLetters = "LMNPQRSTUV";
    for (int i = 0; i < 16; ++i) {
        const char c = code[i];
        // Positions 0 to 5, 8, 11 and 15 must be letters. The others take digits or one of
        // kDigitLetters, and position 8 is further limited to the letters listed below.
        const bool letter_place = i < 6 || i == 8 || i == 11 || i == 15;
        if (letter_place) {
            if (c < 'A' || c > 'Z') return false;
        } else if (!(c >= '0' && c <= '9') && kDigitLetters.find(c) == std::string_view::npos) {
            return false;
        }
    }
    if (std::string_view("ABCDEHLMPRST").find(code[8]) == std::string_view::npos) return false;
    return TaxCodeCheckChar(code.substr(0, 15)) == code[15];
}

}  // namespace ctb::tools
