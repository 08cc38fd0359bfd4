/*
 * Works on Windows-1252 bytes, one byte per character. Conversion goes from byte to code point to
 * UTF-8 and back, and both directions use the kHigh table: by index going forward, by search
 * coming back. Upper-casing, trimming, replacing, padding and number reading act on the bytes
 * directly. Nothing is kept between calls.
 */
#include "platform/text.h"

#include <array>
#include <cstdint>

namespace ctb::platform {
namespace {

// Unicode code points of the bytes 0x80..0x9F; 0 marks the five bytes Windows-1252 leaves
// undefined.
constexpr std::array<uint16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

uint32_t ToCodePoint(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) return kHigh[b - 0x80] ? kHigh[b - 0x80] : 0xFFFD;
    return b;
}

// Code points below 0x80 and in 0xA0..0xFF are their own byte; any other is searched in kHigh, and
// -1 means the code page has no byte for it.
int FromCodePoint(uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] != 0 && kHigh[i] == cp) return static_cast<int>(0x80 + i);
    return -1;
}

// ToCodePoint never yields more than 0xFFFF, so three bytes are enough. Example: 0xE9 gives 0xC3
// (0xC0 | 3), then 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

char UpperChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') return static_cast<char>(b - 32);
    // Latin-1 lower-case letters map 0x20 down, except the division sign (0xF7) and ÿ (0xFF),
    // whose capital sits at 0x9F; š, œ, ž are the code page's own additions.
    if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 32);
    switch (b) {
        case 0xFF:
            return static_cast<char>(0x9F);
        case 0x9A:
            return static_cast<char>(0x8A);
        case 0x9C:
            return static_cast<char>(0x8C);
        case 0x9E:
            return static_cast<char>(0x8E);
        default:
            return c;
    }
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = UpperChar(c);
    return out;
}

// Example: 'é' (0xE9) and 'É' (0xC9) compare equal, since both upper-case to 0xC9.
bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperChar(a[i]) != UpperChar(b[i])) return false;
    return true;
}

std::string Cp1252ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (char c : s) AppendUtf8(out, ToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToCp1252(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07;
        } else {
            out += '?';
            ++i;
            continue;
        }
        // A sequence cut by the end of the text, or by a byte that is not 10xxxxxx, costs one '?'
        // and advances one byte, so the bytes after it are read again as lead bytes. Example: C3
        // A9 gives (3 << 6) | 0x29 = 0xE9, stored as the single byte 0xE9.
        bool ok = i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cb & 0x3F);
        }
        if (!ok) {
            out += '?';
            ++i;
            continue;
        }
        // Four-byte sequences, and any code point the code page lacks, come back as -1.
        const int mapped = FromCodePoint(cp);
        out += mapped < 0 ? '?' : static_cast<char>(mapped);
        i += len;
    }
    return out;
}

std::string TrimLeft(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) {
    return TrimLeft(TrimRight(s));
}

// An empty `from` would match at pos forever, so the text is returned as it is. The search resumes
// after each match in the source, so inserted text is never searched again: ("aaa", "aa", "a")
// gives "aa".
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(s);
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

// Example: ("ab", 4) gives "ab  ", and ("abcdef", 3) gives "abc".
std::string PadRight(std::string_view s, size_t width) {
    std::string out(s.substr(0, width));
    out.resize(width, ' ');
    return out;
}

long long LeadingNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    long long v = 0;
    // 2^56 is about 7.2e16; ten times that plus nine stays below the long long limit of about
    // 9.2e18, and the digits after the limit are dropped.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (v > (1LL << 56)) break;  // far past any value a caller stores; stop before overflow
        v = v * 10 + (s[i] - '0');
    }
    return negative ? -v : v;
}

}  // namespace ctb::platform
