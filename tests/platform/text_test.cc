/*
 * Checks the code-page text helpers, the fixed-width binary number images and the workstation-name
 * rule, each against literal inputs and expected results.
 */
#include <gtest/gtest.h>

#include "platform/numimage.h"
#include "platform/process.h"
#include "platform/text.h"

namespace ctb::platform {
namespace {

TEST(Text, UpperUsesTheCodePageTable) {
    // Bytes above 0x7F go through the table too; the expected output leaves the last byte as it
    // was.
    EXPECT_EQ(Upper("abc\xE0\xE8\xF9\xFF\x9A\xF7"), "ABC\xC0\xC8\xD9\x9F\x8A\xF7");
    EXPECT_TRUE(IEquals("citt\xE0", "CITT\xC0"));
    EXPECT_FALSE(IEquals("abc", "abcd"));
}

TEST(Text, Utf8RoundTripAndUnmappable) {
    const std::string cp = "Contabilit\xE0 \x80 \x93x\x94";
    EXPECT_EQ(Cp1252ToUtf8(cp), "Contabilità € “x”");
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(cp)), cp);
    // Each character with no code-page form becomes one question mark, and so does a cut-off UTF-8
    // sequence.
    EXPECT_EQ(Utf8ToCp1252("漢\xC3"), "??");
}

TEST(Text, LeadingNumberReadsLikeVal) {
    const struct {
        const char* in;
        long long want;
    } cases[] = {{"  007x", 7}, {"abc", 0}, {"-12", -12}, {"", 0}, {"90028", 90028}};
    // Leading spaces are skipped and reading stops at the first non-digit. Text with no leading
    // digits, or empty text, gives 0.
    for (const auto& c : cases) EXPECT_EQ(LeadingNumber(c.in), c.want) << c.in;
}

TEST(NumberImages, LittleEndianAndIeee) {
    // Integers are two's complement with the low byte first. MKD and MKS give IEEE images in the
    // same byte order.
    EXPECT_EQ(MKI(-2), std::string("\xFE\xFF", 2));
    EXPECT_EQ(MKL(0x01020304), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(MKD(1.0), std::string("\0\0\0\0\0\0\xF0\x3F", 8));
    EXPECT_EQ(MKS(1.0f), std::string("\0\0\x80\x3F", 4));
    EXPECT_EQ(CVI(MKI(-32768)), -32768);
    EXPECT_EQ(CVL(MKL(-123456789)), -123456789);
    EXPECT_DOUBLE_EQ(CVD(MKD(-1234.5678)), -1234.5678);
    EXPECT_FLOAT_EQ(CVS(MKS(3.25f)), 3.25f);
    EXPECT_EQ(CVI(std::string("\x05", 1)), 5);  // short text reads as zero-padded
}

TEST(NumberImages, CSNull) {
    EXPECT_TRUE(CSNull(""));
    // Text made only of spaces and NUL bytes counts as null, while a digit anywhere makes it not
    // null.
    EXPECT_TRUE(CSNull(std::string("  \0 ", 4)));
    EXPECT_FALSE(CSNull(" 0 "));
}

TEST(Process, WorkstationNameRule) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {{"/srv/ws/PC01/", "PC01"}, {"PC02", "PC02"}, {"a/b", "b"}, {"", ""}};
    // A trailing slash is ignored, so the last named element is returned. Empty input gives empty
    // output.
    for (const auto& c : cases) EXPECT_EQ(LastPathElement(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace ctb::platform
