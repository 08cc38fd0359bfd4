// The report component of the listing: renders a closed text listing to a PDF document and
// shows it. Lines are printed exactly as in the file (Windows-1252 bytes in the WinAnsi
// encoding of the Courier font), a fixed number of lines per A4 page.
#pragma once

#include <string>
#include <string_view>

namespace ctb {

inline constexpr int kListingLinesPerPage = 64;

// Renders the listing at `listing_path` (Windows-form or native) into `pdf_path` (native).
// 0, or the libharu error number (or errno) with a description in *error.
int RenderListingPdf(std::string_view listing_path, const std::string& pdf_path,
                     std::string* error);

// The PDF's name for a print made now: the temporary folder + "/Corvalis/Fiscale/CVTMP LOG "
// + "DD-MM-YYYY-HH-MM-SS" + " " + the system tick count + ".PDF".
std::string ListingPdfName();

// Prints the listing to a PDF and shows it: with a display (DISPLAY or WAYLAND_DISPLAY) it is
// opened with xdg-open, otherwise its path is written on standard error. Nothing happens when
// the path is empty, names no file or an empty file. A failure shows 90063; the listing is
// never changed. `view_flag` and `layout_drive` are what the caller hands to the component:
// the layouts' drive is not used, since the listing prints without a layout. Returns the PDF's
// path, or empty when none was made.
std::string PrintListingToPdf(std::string_view listing_path, bool view_flag,
                              std::string_view layout_drive);

}  // namespace ctb
