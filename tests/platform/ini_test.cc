/*
 * Checks the profile-style text parser: lookups ignore the case of section and key names, setting
 * a value edits the text while keeping every other line, and inline comments are cut only on
 * request.
 */
#include <gtest/gtest.h>

#include "platform/ini.h"

namespace ctb::platform {
namespace {

TEST(Ini, ReadsWithProfileRules) {
    const IniText ini = IniText::Parse(
        "; comment\r\n[Drive]\r\n  DbUtenti = \"C:\\DB \" "
        "\r\nArchiviUNC=\\\\SRV\\C\r\n[other]\r\nx=1");
    // The spaces before the key are dropped and the quotes are stripped, but the space inside the
    // quotes is kept.
    EXPECT_EQ(ini.Get("drive", "dbutenti"), "C:\\DB ");
    EXPECT_EQ(ini.Get("DRIVE", "ArchiviUNC"), "\\\\SRV\\C");
    EXPECT_EQ(ini.Get("other", "x"), "1");
    EXPECT_FALSE(ini.Get("Drive", "x").has_value());
    EXPECT_FALSE(ini.Get("missing", "x").has_value());
}

TEST(Ini, SetReplacesAppendsAndKeepsOtherLines) {
    IniText ini = IniText::Parse("; keep me\r\n[A]\r\nk=1\r\n\r\n[B]\r\nz=9\r\n");
    ini.Set("a", "K", "2");
    ini.Set("A", "new", "3");
    ini.Set("C", "c", "4");
    // The replaced line takes the key's new spelling. A new key goes after the section's last
    // entry and before its blank line. A new section comes last, after a blank line.
    EXPECT_EQ(ini.Serialize(),
              "; keep me\r\n[A]\r\nK=2\r\nnew=3\r\n\r\n[B]\r\nz=9\r\n\r\n[C]\r\nc=4\r\n");
}

TEST(Ini, InlineCommentsOnlyWhenAsked) {
    const std::string text = "[Drives]\nC=/srv/c            ; drive letter\n";
    // Passing true cuts the text from the semicolon on, along with the spaces before it.
    EXPECT_EQ(IniText::Parse(text, true).Get("Drives", "C"), "/srv/c");
    EXPECT_EQ(IniText::Parse(text).Get("Drives", "C"), "/srv/c            ; drive letter");
}

}  // namespace
}  // namespace ctb::platform
