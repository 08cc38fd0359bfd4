// Numbers to and from text as the record layer reads and writes them.
#include "storage/numtext.h"

#include <gtest/gtest.h>

#include <limits>

namespace ctb {
namespace {

TEST(NumTextTest, DecimalTextIsPlainDecimalsWithFifteenSignificantDigits) {
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {0, "0"},
        {12, "12"},
        {1.5, "1.5"},
        {-0.25, "-0.25"},
        {0.1 + 0.2, "0.3"},  // 15 digits hide the binary tail
        {123456.78, "123456.78"},
        {-98765432.125, "-98765432.125"},
        {123456789012345.6, "123456789012346"},  // rounded to 15 digits
        {1e15, "1000000000000000"},              // no exponent: fixed decimals instead
        {0.00001, "0.00001"},
        {0.0001, "0.0001"},
        {12345678.1234567, "12345678.1234567"},  // 15 digits: written as they are
        {999999999999999.0, "999999999999999"},
        {1.5e-9, "0"},  // beyond 8 decimals
        {-2.5e-7, "-0.00000025"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecimalText(c.v), c.text) << c.v;
}

TEST(NumTextTest, RoundToRoundsToTheNearestWithEveryNumberOfDecimals) {
    const double third = 1.0 / 3, two_thirds = -2.0 / 3;
    const struct {
        double v;
        int decimals;
        double expected;
    } cases[] = {
        {third, 0, 0},
        {two_thirds, 0, -1},
        {third, 1, 0.3},
        {two_thirds, 1, -0.7},
        {third, 2, 0.33},
        {two_thirds, 3, -0.667},
        {third, 4, 0.3333},
        {two_thirds, 5, -0.66667},
        {third, 6, 0.333333},
        {two_thirds, 7, -0.6666667},
        {third, 8, 0.33333333},
        {two_thirds, 9, -0.666666667},
        {third, 10, 0.3333333333},
        {two_thirds, 11, -0.66666666667},
        {third, 12, 0.333333333333},
        {two_thirds, 13, -0.6666666666667},
        {third, 14, 0.33333333333333},
        {two_thirds, 15, -0.666666666666667},
        {123456.784, 2, 123456.78},
        {42.4, -1, 42.4},  // a number of decimals outside 0..15 leaves the value
        {42.4, 16, 42.4},
        {1e17 + 0.5, 2, 1e17 + 0.5},  // beyond a double's digits once scaled
        {std::numeric_limits<double>::infinity(), 2, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundTo(c.v, c.decimals), c.expected) << c.v << " to " << c.decimals;
}

}  // namespace
}  // namespace ctb
