// The export of the accounting program as data: the 24 section files, what each field of a
// section record means, and the rules a record must follow to be transferable (source key,
// numeric texts, selectors, coherent balance-sheet and notes types, check digits of tax codes).
// ctb2bil-genexport writes exports by these tables and ctb2bil-admin check-export tests
// exports against them, so the two can never disagree.
//
// Record layouts are not repeated here: the record length and the field positions come from
// the compiled definitions of the "TCO" family. The meaning tables below only say what a field
// holds; LoadSectionLayouts checks every row against the definitions' fields (same offset and
// width) before either tool writes or reads a byte.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ctb::tools {

// How a field's text is to be read.
enum class FieldKind {
    kKey,       // part of the source key (tax code, subject code)
    kText,      // free text in the Windows code page
    kNumeric,   // numeric text: blank, or an optional sign, digits and an optional "." part
    kDate,      // "ddmmyyyy" digits, or blank
    kSelector,  // one of `values` ("|"-separated); anything else selects nothing
    kFlag,      // "X" (either case) or blank
};

// One field, or `count` equal fields `step` bytes apart. `name` is the definitions' field name
// (with the index of a repeated field appended by the tools when they report it).
struct FieldMeaning {
    const char* name;
    int offset;
    int width;
    FieldKind kind;
    int count = 1;
    int step = 0;
    const char* values = "";
};

enum class SectionGroup { kRegistry, kSituation, kBalance, kFirstNotes, kSecondNotes };

struct Section {
    const char* code;  // also the file name in the import folder
    int table;         // record table of the "TCO" definitions
    SectionGroup group;
    const char* label;  // listing label piece for a company that is not found (codes 18, 29)
    std::span<const FieldMeaning> fields;
};

// The 24 sections in transfer order.
std::span<const Section> Sections();
const Section* FindSection(std::string_view code);

// A section with its record length from the definitions.
struct SectionLayout {
    const Section* section = nullptr;
    int record_length = 0;
};

// Loads the "TCO" definitions from `defs_dir` (the folder of FIL_TCO.XML and VET_TCO.TAB) and
// checks that every meaning row lies on a defined field of the same offset and width. Returns
// the 24 layouts in transfer order, or false with *error naming the first disagreement.
bool LoadSectionLayouts(const std::string& defs_dir, std::vector<SectionLayout>* layouts,
                        std::string* error);

// The 17-character source key of a record: trimmed tax code padded to 16, then the first
// character of the trimmed subject code (a blank when empty).
std::string SourceKeyOf(std::string_view record);

// Name of a company's XML file: prefix ("BC_" or "NI_") + source key with blanks as "_" +
// ".XML".
std::string CompanyXmlName(std::string_view prefix, std::string_view source_key);

// Balance-sheet type and notes type that the transfer accepts together.
bool TypesCoherent(int balance_type, int notes_type);

// Numeric text as the record layer reads it in full (blank is 0); false for anything the
// leading-number rule would cut short.
bool IsNumericText(std::string_view text);
// A calendar date "ddmmyyyy".
bool IsDateText(std::string_view text);
// Compares two "ddmmyyyy" dates in calendar order (<0, 0, >0).
int CompareDates(std::string_view a, std::string_view b);
// "ddmmyyyy-ddmmyyyy" with the start not after the end.
bool ParsePeriod(std::string_view text, std::string* start, std::string* end);

// Check digit of an 11-digit VAT number from its first 10 digits; '\0' when not 10 digits.
char VatCheckDigit(std::string_view first10);
bool IsValidVatNumber(std::string_view vat);
// Check character of a 16-character personal tax code from its first 15; '\0' when the text
// is not 15 letters and digits.
char TaxCodeCheckChar(std::string_view first15);
bool IsValidPersonalTaxCode(std::string_view code);

}  // namespace ctb::tools
