/*
 * Keeps an INI text as its list of lines. Each line holds its raw text and, parsed once, either
 * the section name of a header or the key and value of a key line. Get, Keys and Sections read
 * only the parsed fields, and a section runs from its header to the next line that has a section
 * name. Set edits only the line it replaces or adds, and Serialize writes back every raw text, so
 * untouched lines keep their spelling, comments and blank lines.
 */
#include "platform/ini.h"

#include "platform/text.h"

namespace ctb::platform {
namespace {

// Strips one pair only when the value both starts and ends with a quote: "a b" in quotes gives a
// b, while a lone quote character stays.
std::string Unquote(std::string v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

IniText IniText::Parse(std::string_view text, bool inline_comments) {
    IniText ini;
    ini.inline_comments_ = inline_comments;
    size_t pos = 0;
    while (pos < text.size()) {
        // A text that ends in a newline yields no empty last line, since pos then equals the size;
        // an empty text yields no lines at all.
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string raw(text.substr(pos, end - pos));
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        pos = end + 1;

        Line line{raw, "", "", ""};
        const std::string t = Trim(raw);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            // A header whose trimmed name is empty leaves section empty, so it does not end the
            // section before it.
            line.section = Trim(std::string_view(t).substr(1, t.size() - 2));
        } else if (!t.empty() && t.front() != ';') {
            const size_t eq = t.find('=');
            // A line without '=', or one starting with it, keeps an empty key, so lookups skip it
            // while Serialize still writes it.
            if (eq != std::string::npos && eq > 0) {
                line.key = Trim(std::string_view(t).substr(0, eq));
                std::string v(t.substr(eq + 1));
                if (inline_comments) {
                    // The value is not trimmed yet: "k= ;x" is cut at 0 by the search for " ;",
                    // "k=;x" is cleared by the check on ';', and "k=a;b" keeps a;b.
                    const size_t c = v.find(" ;");
                    if (c != std::string::npos) v.resize(c);
                    if (!v.empty() && v.front() == ';') v.clear();
                }
                line.value = Unquote(Trim(v));
            }
        }
        ini.lines_.push_back(std::move(line));
    }
    return ini;
}

int IniText::FindSection(std::string_view section) const {
    // The first matching header wins; a later header with the same name is never found.
    const std::string want = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i)
        if (!lines_[i].section.empty() && IEquals(lines_[i].section, want))
            return static_cast<int>(i);
    return -1;
}

std::optional<std::string> IniText::Get(std::string_view section, std::string_view key) const {
    const int start = FindSection(section);
    if (start < 0) return std::nullopt;
    const std::string want = Trim(key);
    for (size_t i = start + 1; i < lines_.size() && lines_[i].section.empty(); ++i)
        if (!lines_[i].key.empty() && IEquals(lines_[i].key, want)) return lines_[i].value;
    return std::nullopt;
}

void IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string k = Trim(key);
    // The raw line holds the value as given, without quotes or trimming, so a value with blanks at
    // its ends reads back trimmed after a new Parse.
    Line line{k + "=" + std::string(value), "", k, std::string(value)};
    int start = FindSection(section);
    if (start < 0) {
        // A blank line separates the new section from a non-blank last line; an empty text gets
        // none.
        if (!lines_.empty() && !Trim(lines_.back().raw).empty()) lines_.push_back({"", "", "", ""});
        lines_.push_back({"[" + Trim(section) + "]", Trim(section), "", ""});
        lines_.push_back(std::move(line));
        return;
    }
    size_t insert_at = start + 1;
    for (size_t i = start + 1; i < lines_.size() && lines_[i].section.empty(); ++i) {
        if (!lines_[i].key.empty() && IEquals(lines_[i].key, k)) {
            lines_[i] = std::move(line);
            return;
        }
        // The insert point follows the last non-blank line, so blank lines before the next header
        // stay after the new key: for [A], x=1, blank, [B] it is 2.
        if (!Trim(lines_[i].raw).empty()) insert_at = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<long>(insert_at), std::move(line));
}

std::vector<std::string> IniText::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    const int start = FindSection(section);
    if (start < 0) return keys;
    for (size_t i = start + 1; i < lines_.size() && lines_[i].section.empty(); ++i)
        if (!lines_[i].key.empty()) keys.push_back(lines_[i].key);
    return keys;
}

std::vector<std::string> IniText::Sections() const {
    std::vector<std::string> out;
    for (const Line& l : lines_)
        if (!l.section.empty()) out.push_back(l.section);
    return out;
}

std::string IniText::Serialize() const {
    std::string out;
    // Every line, the last one too, ends with CR LF, so LF-only or unterminated input gains them.
    for (const Line& l : lines_) out += l.raw + "\r\n";
    return out;
}

}  // namespace ctb::platform
