#include "storage/numtext.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ctb {

double LeadingDecimal(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    double v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
    if (i < s.size() && s[i] == '.') {
        double scale = 0.1;
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10)
            v += (s[i] - '0') * scale;
    }
    return negative ? -v : v;
}

double RoundTo(double v, int decimals) {
    if (!std::isfinite(v) || decimals < 0 || decimals > 15) return v;
    // Powers of ten are exact doubles up to 10^22: the table holds what pow would give.
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double scale = kPowersOfTen[decimals];
    const double scaled = v * scale;
    if (std::fabs(scaled) > 9e15) return v;  // beyond a double's digits
    const double whole = std::floor(scaled);
    const double frac = scaled - whole;
    // Away from a half the nearest integer is plain; an integer over an exact power of ten
    // gives the double nearest the decimal value, as reading its text would.
    if (std::fabs(frac - 0.5) > 1e-6) return (frac < 0.5 ? whole : whole + 1) / scale;
    // Near a half, the decimal digits decide, so that 0.125 and 0.1 + 0.025 round alike.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return std::strtod(buf, nullptr);
}

namespace {

// The digits of a plain decimal text from its first non-zero one.
int SignificantDigits(const char* text, const char* end) {
    int digits = 0;
    for (; text < end; ++text) {
        if (*text < '0' || *text > '9' || (digits == 0 && *text == '0')) continue;
        ++digits;
    }
    return digits;
}

}  // namespace

std::string DecimalText(double v) {
    if (v == 0) return "0";
    char buf[64];
    // Where "%.15g" writes no exponent (1e-4 <= |v| < 1e15), a number whose shortest exact
    // text has at most 15 significant digits is written as that text: a decimal of 15 digits
    // comes back whole from the double nearest it. Most amounts are such numbers, and the
    // shortest text costs far less than a rounding to 15 digits.
    const double magnitude = std::fabs(v);
    if (magnitude >= 1e-4 && magnitude < 1e15) {
        char* const end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
        if (SignificantDigits(buf, end) <= 15) return std::string(buf, end);
    }
    // to_chars gives the text of printf's "%.15g" without printf's cost: every numeric field
    // read as text comes here.
    char* const end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15).ptr;
    std::string s(buf, end);
    if (s.find('e') != std::string::npos) {
        std::snprintf(buf, sizeof buf, "%.8f", v);
        s = buf;
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

}  // namespace ctb
