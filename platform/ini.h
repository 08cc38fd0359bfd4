// INI text with the Windows profile functions' reading rules: section and key names compared
// ignoring case and surrounding blanks, values trimmed and stripped of one pair of enclosing
// double quotes, lines starting with ';' ignored. Writing keeps every other line as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ctb::platform {

class IniText {
  public:
    // `inline_comments`: also cut a value at " ;" (our own profile files allow trailing
    // comments; the firm's INI files do not, as on Windows).
    static IniText Parse(std::string_view text, bool inline_comments = false);

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Replaces the key's line, or adds the key at the end of its section, or adds the section
    // at the end of the text.
    void Set(std::string_view section, std::string_view key, std::string_view value);
    // The keys of a section in file order (empty when the section is missing).
    std::vector<std::string> Keys(std::string_view section) const;
    std::vector<std::string> Sections() const;
    // Lines joined with CR LF, as the firm's other programs expect.
    std::string Serialize() const;

  private:
    struct Line {
        std::string raw;
        std::string section;  // set on section header lines
        std::string key;      // set on key lines
        std::string value;    // key lines
    };
    // Index of the header line of `section`, or -1.
    int FindSection(std::string_view section) const;
    std::vector<Line> lines_;
    bool inline_comments_ = false;
};

}  // namespace ctb::platform
