// The printed listing: a PDF whose pages hold the listing's lines as they are.
#include "report/listing_pdf.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "env/messages.h"
#include "tests/support/test_home.h"
#include "tools/install.h"

namespace ctb {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so CR LF pairs and bytes above 127 come back exactly as
// written.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts every occurrence of what; the search restarts one byte after each hit, so overlapping
// hits count too, e.g. "aa" in "aaa" gives 2.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ListingPdfTest : public test::HomeTest {
  protected:
    // TMPDIR is pointed into the test home so the PDF lands where the checks look, and both
    // display variables are cleared so nothing under test can reach a graphical display.
    void SetUp() override {
        HomeTest::SetUp();
        // The message file is loaded so that a failure box carries its message number, which the
        // failure case later compares.
        LoadMessageFile(tools::DefaultDefsDir() + "/MESSAGGI.XML");
        tmpdir_ = tmp_->path() + "/tmp";
        fs::create_directories(tmpdir_);
        ::setenv("TMPDIR", tmpdir_.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // Only the path is set here; a case that writes nothing first meets a missing listing.
        listing_ = tmp_->path() + "/IMPCEE007.LST";
    }
    // TMPDIR is removed before the base teardown so no later case inherits this case's temporary
    // folder.
    void TearDown() override {
        ::unsetenv("TMPDIR");
        HomeTest::TearDown();
    }
    void WriteListing(const std::string& text) {
        std::ofstream(listing_, std::ios::binary) << text;
    }
    std::string tmpdir_;
    std::string listing_;
};

// 130 lines at 64 per page give 64, 64 and 2, hence three page objects.
TEST_F(ListingPdfTest, LinesPrintAsTheyAreOnFixedPages) {
    // 130 lines: three pages of 64, 64 and 2; the Windows-1252 byte of "à" goes through as is.
    std::string text;
    for (int i = 0; i < 130; ++i) text += "|riga " + std::to_string(i) + " citt\xE0|\r\n";
    WriteListing(text);
    // The return value is the path of the PDF written, or an empty string when nothing was
    // printed.
    const std::string pdf = PrintListingToPdf(listing_, false, "C:");
    ASSERT_FALSE(pdf.empty());
    // rfind with position 0 succeeds only at the start, so these checks test a prefix.
    EXPECT_EQ(pdf.rfind(tmpdir_ + "/Corvalis/Fiscale/CVTMP LOG ", 0), 0u) << pdf;
    EXPECT_EQ(pdf.substr(pdf.size() - 4), ".PDF");
    const std::string bytes = Slurp(pdf);
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
    // Requiring a newline or CR right after "/Type /Page" keeps the "/Type /Pages" tree node out
    // of the count.
    EXPECT_EQ(Count(bytes, "/Type /Page\n") + Count(bytes, "/Type /Page\r"), 3u);
    // libharu writes bytes above 126 as octal escapes of the string.
    EXPECT_NE(bytes.find("(|riga 129 citt\\340|) Tj"), std::string::npos);
    EXPECT_NE(bytes.find("/WinAnsiEncoding"), std::string::npos);
    EXPECT_NE(bytes.find("/Courier"), std::string::npos);
    // Printing reads the listing and leaves it byte for byte as it was, and raises no box.
    EXPECT_EQ(Slurp(listing_), text);
    EXPECT_TRUE(boxes_->boxes().empty());
}

TEST_F(ListingPdfTest, NothingForAnEmptyOrMissingListingAndAFailureIsReported) {
    EXPECT_EQ(PrintListingToPdf(listing_, false, "C:"), "");
    WriteListing("");
    EXPECT_EQ(PrintListingToPdf(listing_, false, "C:"), "");
    // Neither a missing nor an empty listing creates the document's folder.
    EXPECT_FALSE(fs::exists(tmpdir_ + "/Corvalis"));
    EXPECT_TRUE(boxes_->boxes().empty());

    // The temporary folder cannot hold the document's folder: 90063, the listing unchanged.
    WriteListing("|riga|\r\n");
    // A plain file named Corvalis sits where the folder must be made, so creating it fails.
    std::ofstream(tmpdir_ + "/Corvalis") << "a file";
    EXPECT_EQ(PrintListingToPdf(listing_, false, "C:"), "");
    EXPECT_EQ(boxes_->Numbers(), std::vector<int32_t>({90063}));
    EXPECT_EQ(Slurp(listing_), "|riga|\r\n");
}

}  // namespace
}  // namespace ctb
