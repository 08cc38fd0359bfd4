/*
 * Reads a text listing, splits it into lines and draws them with libharu in 10-point Courier,
 * kListingLinesPerPage lines to each A4 page, then saves the document. OnPdfError records the
 * first libharu error into a PdfError that the page loop and the save both check, and that error
 * becomes the return value. PrintListingToPdf builds a name in the temporary folder, creates its
 * folder and renders; on failure it removes the file and shows message 90063, and on success it
 * opens the PDF with xdg-open when a display is set, or writes its path on standard error.
 */
#include "report/listing_pdf.h"

#include <hpdf.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "env/messages.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace ctb {
namespace {

constexpr HPDF_REAL kFontSize = 10;
// With 64 lines per page the first baseline sits 40 points below the top and 63 steps of 12 points
// follow, so on A4 (about 842 points tall) the last baseline lands near 46 points, just above the
// bottom margin.
constexpr HPDF_REAL kLeading = 12;
constexpr HPDF_REAL kMargin = 40;

// The first error libharu reports; a number of 0 means no error so far.
struct PdfError {
    HPDF_STATUS number = 0;
    HPDF_STATUS detail = 0;
};

void OnPdfError(HPDF_STATUS number, HPDF_STATUS detail, void* data) {
    auto* e = static_cast<PdfError*>(data);
    // Only the first error is kept, and later ones do not overwrite it.
    if (e->number == 0) *e = PdfError{number, detail};
}

// The unique_ptr deleter, so the document is freed on every return path.
struct DocFree {
    void operator()(HPDF_Doc d) const { HPDF_Free(d); }
};

// The lines of the listing without their CR LF.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Each '\n' ends a line. A last line without '\n' is still kept, and a trailing '\n' adds no
    // empty line: "a\r\nb" gives "a" and "b", and "a\n" gives "a" alone.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // ShowText takes a C string and would stop at a NUL, so NULs are printed as blanks.
        for (char& c : line)
            if (c == '\0') c = ' ';
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Last two digits, zero-padded: 7 gives "07" and 123 gives "23".
std::string Two(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v % 100);
    return b;
}

}  // namespace

int RenderListingPdf(std::string_view listing_path, const std::string& pdf_path,
                     std::string* error) {
    std::string text;
    if (const int rc = platform::ReadWholeFile(listing_path, &text); rc != 0) {
        *error = "lettura di " + std::string(listing_path) + " non riuscita";
        return rc;
    }
    PdfError e;
    // `e` is declared before `doc`, so it is destroyed after it and stays valid for the callback
    // as long as the document lives.
    std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocFree> doc(HPDF_New(OnPdfError, &e));
    if (!doc) {
        *error = "creazione del documento PDF non riuscita";
        return ENOMEM;
    }
    HPDF_Font font = HPDF_GetFont(doc.get(), "Courier", "WinAnsiEncoding");
    const std::vector<std::string> lines = SplitLines(text);
    // The loop ends at the next page once an error is recorded. An empty listing adds no page.
    for (size_t first = 0; first < lines.size() && e.number == 0; first += kListingLinesPerPage) {
        HPDF_Page page = HPDF_AddPage(doc.get());
        HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
        HPDF_Page_BeginText(page);
        HPDF_Page_SetFontAndSize(page, font, kFontSize);
        HPDF_Page_SetTextLeading(page, kLeading);
        // Starts at the top margin; each MoveToNextLine then steps down by the leading.
        HPDF_Page_MoveTextPos(page, kMargin, HPDF_Page_GetHeight(page) - kMargin);
        for (size_t i = first; i < lines.size() && i < first + kListingLinesPerPage; ++i) {
            HPDF_Page_ShowText(page, lines[i].c_str());
            HPDF_Page_MoveToNextLine(page);
        }
        HPDF_Page_EndText(page);
    }
    // The save runs only when no error has been recorded, and an error from the save itself lands
    // in `e` and is checked next.
    if (e.number == 0) HPDF_SaveToFile(doc.get(), pdf_path.c_str());
    if (e.number != 0) {
        char desc[64];
        // The number is shown in hex and the detail in decimal; the number is also the return
        // value.
        std::snprintf(desc, sizeof desc, "errore PDF 0x%04X/%u", static_cast<unsigned>(e.number),
                      static_cast<unsigned>(e.detail));
        *error = desc;
        return static_cast<int>(e.number);
    }
    return 0;
}

std::string ListingPdfName() {
    const platform::LocalTime t = platform::Now();
    // The seconds together with the uptime in milliseconds keep two prints made in the same second
    // from getting the same name.
    return platform::TemporaryFolder() + "/Corvalis/Fiscale/CVTMP LOG " + Two(t.day) + "-" +
           Two(t.month) + "-" + std::to_string(t.year) + "-" + Two(t.hour) + "-" + Two(t.minute) +
           "-" + Two(t.second) + " " + std::to_string(platform::UptimeMillis()) + ".PDF";
}

std::string PrintListingToPdf(std::string_view listing_path, bool /*view_flag*/,
                              std::string_view /*layout_drive*/) {
    // An empty path, or a size of 0 or less, returns empty without making any file.
    if (listing_path.empty() || platform::FileSize(listing_path) <= 0) return {};
    const std::string pdf = ListingPdfName();
    std::string error;
    // The folder is everything before the last '/', that is "Corvalis/Fiscale" under the temporary
    // folder.
    int rc = platform::CreateFolders(pdf.substr(0, pdf.rfind('/')));
    if (rc != 0) error = "cartella temporanea non creata";
    if (rc == 0) rc = RenderListingPdf(listing_path, pdf, &error);
    if (rc != 0) {
        // Any failure, including the folder's, removes whatever PDF may have been written.
        platform::RemoveFile(pdf);
        // The message text is the code, a blank, and the description converted to Windows-1252.
        ShowMessage(90063, std::to_string(rc) + " " + platform::Utf8ToCp1252(error));
        return {};
    }
    const bool display = !platform::EnvironmentValue("DISPLAY").empty() ||
                         !platform::EnvironmentValue("WAYLAND_DISPLAY").empty();
    // The path is still returned when no viewer could be started.
    if (!display || platform::StartDetached({"xdg-open", pdf}) != 0)
        std::cerr << "Elenco anomalie in PDF: " << pdf << "\n";
    return pdf;
}

}  // namespace ctb
