// Text in the firm's code page. Records, export files, INI files and the listing hold
// Windows-1252 bytes in std::string; these helpers upper-case and compare them with the code
// page's own rules and convert to and from UTF-8 at the edges (terminal, XML, file names).
#pragma once

#include <string>
#include <string_view>

namespace ctb::platform {

// Upper-cases one Windows-1252 byte with the code page's own table (à -> À, ÿ -> Ÿ).
char UpperChar(char c);
std::string Upper(std::string_view s);

// Case-insensitive equality under the Windows-1252 upper-case table.
bool IEquals(std::string_view a, std::string_view b);

// Windows-1252 -> UTF-8. Bytes that the code page leaves undefined map to U+FFFD.
std::string Cp1252ToUtf8(std::string_view s);
// UTF-8 -> Windows-1252. Characters the code page cannot hold, and malformed sequences,
// become '?'.
std::string Utf8ToCp1252(std::string_view s);

// Blanks here are spaces and tabs, as in the profile functions.
std::string Trim(std::string_view s);
std::string TrimRight(std::string_view s);
std::string TrimLeft(std::string_view s);

// Replaces every occurrence of `from` (non-empty) with `to`, left to right, in one pass.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Left-aligned, blank-padded (or cut) to exactly `width` bytes.
std::string PadRight(std::string_view s, size_t width);

// The leading decimal number of a text, as the VB Val() reads it: leading blanks skipped,
// an optional sign, digits; anything else ends the number. "  007x" -> 7, "abc" -> 0.
long long LeadingNumber(std::string_view s);

}  // namespace ctb::platform
