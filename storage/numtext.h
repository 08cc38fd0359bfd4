// Numbers read from and written to text the way the record layer does it.
#pragma once

#include <string>
#include <string_view>

namespace ctb {

// The leading decimal number of a text (the leading-number rule): leading blanks skipped, an
// optional sign, digits, an optional "." and digits; anything else ends the number, so a text
// without a leading number reads 0 and "1,005" reads 1.
double LeadingDecimal(std::string_view s);

// Rounds to `decimals` places, as the record layer rounds before comparing values.
double RoundTo(double v, int decimals);

// Invariant decimal text of a number: "." as decimal point, no exponent, no trailing zeros,
// at most 15 significant digits ("1.5", "-0.25", "12").
std::string DecimalText(double v);

}  // namespace ctb
