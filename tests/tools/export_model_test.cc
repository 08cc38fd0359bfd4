/*
 * Tests the export-model helpers: check digits of VAT numbers and personal tax codes, the text
 * rules for numeric fields, dates and periods, the coherence of balance-sheet and notes types, and
 * the building of source keys and XML names. It also tests how section layouts load from compiled
 * definitions. The layout tests clear process-wide storage state before and after each case. One
 * of them edits a definition source in memory, compiles it, and writes it into a temporary folder,
 * to check that LoadSectionLayouts refuses it with a message naming the section, field and offset.
 */
#include "tools/export_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "defs/defc.h"
#include "storage/catalogue.h"
#include "storage/state.h"
#include "tests/support/test_home.h"

namespace ctb::tools {
namespace {

// Each case pairs a code with its expected validity. The failing VAT cases cover a changed last
// digit, a ten-digit code, and a letter in place of a digit.
TEST(CheckDigits, KnownCodes) {
    struct Case {
        const char* code;
        bool valid;
    };
    // Published VAT numbers of large Italian bodies, and personal codes of the usual examples.
    const Case vat[] = {{"06363391001", true},  {"00488410010", true},  {"00905811006", true},
                        {"06363391002", false}, {"00488410011", false}, {"0048841001", false},
                        {"0048841001A", false}};
    for (const Case& c : vat) EXPECT_EQ(IsValidVatNumber(c.code), c.valid) << c.code;
    // The personal codes fail on a wrong check character, a letter that is not a month, a
    // 14-character code, and lower case, so validation is case-sensitive.
    const Case personal[] = {{"RSSMRA80A01H501U", true},  {"MRTMTT25D09F205Z", true},
                             {"RSSMRA80A01H501V", false},  // check character
                             {"RSSMRA80F01H501U", false},  // F is not a month letter
                             {"RSSMRA80A01H50", false},   {"rssmra80a01h501u", false}};
    for (const Case& c : personal) EXPECT_EQ(IsValidPersonalTaxCode(c.code), c.valid) << c.code;
    // Both functions take a code without its last character and return that character: the first
    // ten digits of the first valid VAT number give its final '1', and the first fifteen
    // characters of the first valid personal code give 'U'.
    EXPECT_EQ(VatCheckDigit("0636339100"), '1');
    EXPECT_EQ(TaxCodeCheckChar("RSSMRA80A01H501"), 'U');
}

TEST(ExportRules, NumericTextDatesAndTypes) {
    // Empty and all-blank text count as numeric, and so do surrounding blanks, one leading sign
    // and a trailing point. A comma, a doubled sign, an inner blank or a letter do not.
    const std::pair<const char*, bool> numeric[] = {
        {"", true},     {"     ", true}, {"  1234", true}, {"-12.50 ", true},
        {"+3", true},   {"12.", true},   {"12A45", false}, {"1,5", false},
        {"--1", false}, {"1 2", false},  {"X", false}};
    for (const auto& [text, ok] : numeric) EXPECT_EQ(IsNumericText(text), ok) << text;
    // Dates are DDMMYYYY and are checked against the calendar: 29 February exists in 2024 but not
    // in 2025, and April has no 31st.
    EXPECT_TRUE(IsDateText("29022024"));
    EXPECT_FALSE(IsDateText("29022025"));
    EXPECT_FALSE(IsDateText("31042025"));
    // The comparison must put the year first, because as plain text "31122024" sorts after
    // "01012025".
    EXPECT_LT(CompareDates("31122024", "01012025"), 0);
    std::string s, e;
    // A period is two dates joined by '-' and comes back as separate start and end. A period whose
    // end is before its start is refused.
    EXPECT_TRUE(ParsePeriod("01012025-31122025", &s, &e));
    EXPECT_EQ(s + e, "0101202531122025");
    EXPECT_FALSE(ParsePeriod("31122025-01012025", &s, &e));
    // Coherent pairs: (0,0), (1,0), (1,1), (2,2); other balance-sheet types take any notes type.
    for (int b = 0; b <= 3; ++b)
        for (int n = 0; n <= 2; ++n) {
            // Every pair of balance-sheet type 0..3 and notes type 0..2 is tried. For example, 1/1
            // is coherent, while 0/1 and 2/1 are not.
            const bool expected =
                b == 3 || (b == 0 && n == 0) || (b == 1 && n != 2) || (b == 2 && n == 2);
            EXPECT_EQ(TypesCoherent(b, n), expected) << b << "/" << n;
        }
    // The source key is the 17 characters after the first three: eleven digits and six blanks. The
    // trailing twenty blanks are dropped.
    EXPECT_EQ(SourceKeyOf("   12345678901      " + std::string(20, ' ')), "12345678901      ");
    // Each blank of the 17-character key becomes an underscore between the prefix and ".XML", so
    // the five blanks before the final '1' give five underscores.
    EXPECT_EQ(CompanyXmlName("BC_", "12345678901     1"), "BC_12345678901_____1.XML");
}

// Each test starts and ends with storage state cleared, so layouts loaded by one test cannot reach
// another.
class Layouts : public ::testing::Test {
  protected:
    void SetUp() override { ResetStorageState(); }
    void TearDown() override { ResetStorageState(); }
};

TEST_F(Layouts, FollowTheDefinitions) {
    std::vector<SectionLayout> layouts;
    std::string error;
    ASSERT_TRUE(LoadSectionLayouts(CTB2BIL_COMPILED_DEFS, &layouts, &error)) << error;
    // The compiled definitions give 24 sections, in order, with ANABIL first and NOTA-E10 last.
    ASSERT_EQ(layouts.size(), 24u);
    EXPECT_STREQ(layouts.front().section->code, "ANABIL");
    EXPECT_STREQ(layouts.back().section->code, "NOTA-E10");
    // Record lengths come from each section's table through NRTABLEN rather than from fixed
    // numbers, so a definition change moves them together.
    for (const SectionLayout& l : layouts)
        EXPECT_EQ(l.record_length, NRTABLEN(l.section->table)) << l.section->code;
    EXPECT_EQ(layouts[1].record_length, 158);  // SIT-CONT
}

// A definition that moves a field the tools rely on is refused before anything is written.
TEST_F(Layouts, RefuseDefinitionsThatDisagree) {
    std::ifstream in(std::string(CTB2BIL_DEF_SOURCES) + "/TCO.def");
    std::stringstream text;
    text << in.rdbuf();
    std::string source = text.str();
    // The only edit narrows SALDO at offset 99 from 13 characters to 12. The assertion that the
    // text is present keeps the test from passing on an unedited definition.
    const std::string from = "@99 + SALDO text 13", to = "@99 + SALDO text 12";
    ASSERT_NE(source.find(from), std::string::npos);
    source.replace(source.find(from), from.size(), to);
    // Parse fills one family, Compile works on the vector, and each name/bytes pair from Emit is
    // written in binary to the temporary folder. LoadSectionLayouts then reads that folder as its
    // definitions.
    std::vector<defc::Family> families(1);
    std::string error;
    ASSERT_TRUE(defc::Parse(source, "TCO.def", &families[0], &error)) << error;
    ASSERT_TRUE(defc::Compile(&families, &error)) << error;
    test::TempDir dir;
    for (const auto& [name, bytes] : defc::Emit(families[0]))
        std::ofstream(dir.path() + "/" + name, std::ios::binary) << bytes;
    std::vector<SectionLayout> layouts;
    EXPECT_FALSE(LoadSectionLayouts(dir.path(), &layouts, &error));
    // The refusal must name the section, the field and its offset, not merely fail.
    EXPECT_NE(error.find("SIT-CONT: field SALDO at offset 99"), std::string::npos) << error;
}

}  // namespace
}  // namespace ctb::tools
