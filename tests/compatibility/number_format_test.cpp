/*
 * Checks how a percentage is written: at most two decimals, no trailing zeros, the given decimal
 * mark. Fixed examples pin the text, and a sweep compares the fast Hundredths with
 * HundredthsBy18Digits, which serves as the reference. The sweep shows only that the two agree, so
 * the examples are what ties the rounding to expected results.
 */
#include "compatibility/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace biocompat {
namespace {

// AppendPercentage adds to the end of its string, so each call starts from an empty one.
std::string Format(double value, char separator = ',')
{
    std::string out;
    AppendPercentage(out, value, separator);
    return out;
}

struct FormatCase {
    const char* name;
    double value;
    const char* expected;
};

const FormatCase FormatCases[] = {
    {"whole number", 100, "100"},
    {"zero", 0, "0"},
    {"one decimal", 18.2, "18,2"},
    {"rounded up with a leading zero decimal", 80.0588, "80,06"},
    {"below one", 0.2599, "0,26"},
    {"trailing zero dropped", 49.9501, "49,95"},
    {"rounds up to a whole number", 59.996, "60"},
    {"rounds up across the decimal point", 99.999, "100"},
    {"half away from zero", 0.125, "0,13"},
    {"just below a half stays down", 0.124999, "0,12"},
    // 1.005 is stored as 1.00499999999999989...: the 18-digit form rounds down.
    {"binary value below the written half", 1.005, "1"},
    {"binary value just below a written half", 0.015, "0,01"},
    {"binary value just above a written half", 0.035, "0,04"},
    {"tiny value", 0.004, "0"},
    {"tiny value rounding up", 0.005, "0,01"},
    {"denormal", 5e-320, "0"},
};

TEST(AppendPercentage, WritesThePattern)
{
    for (const auto& row : FormatCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Format(row.value), row.expected);
    }
}

TEST(AppendPercentage, UsesTheGivenDecimalSeparator)
{
    EXPECT_EQ(Format(85.7632, '.'), "85.76");
    EXPECT_EQ(Format(62.4, '.'), "62.4");
}

// The fast rounding must agree with the 18-digit rule everywhere, above all
// next to the halves, where only the decimal form decides.
TEST(Hundredths, AgreesWithTheEighteenDigitRule)
{
    // ASSERT_EQ leaves only the lambda, so the sweep goes on after a mismatch. The hexfloat output
    // shows the exact double, which a rounded decimal would hide.
    const auto expect_agreement = [](double value) {
        ASSERT_EQ(Hundredths(value), HundredthsBy18Digits(value)) << std::hexfloat << value;
    };
    for (int half = 0; half <= 100'000; ++half) {  // every half of a hundredth up to 1000
        // For half = 1 this is 0.015, whose nearest double lies just below the written half.
        // Others, such as 0.035, lie just above, so the neighbours on both sides are tried.
        const double midpoint = (half + 0.5) / 100;
        double below = midpoint, above = midpoint;
        // The first step tests the midpoint itself, the other seven its nearest doubles on either
        // side.
        for (int step = 0; step < 8; ++step) {
            expect_agreement(below);
            expect_agreement(above);
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, 2000.0);
        }
        expect_agreement(half / 100.0);
    }
    // The fixed seed repeats the same values on every run with the same library, so a mismatch can
    // be reproduced.
    std::mt19937_64 random(20261230);
    std::uniform_real_distribution<double> percentages(0, 100), wide(0, 5000);
    for (int i = 0; i < 200'000; ++i) {
        expect_agreement(percentages(random));
        expect_agreement(wide(random));
    }
    for (double value : {0.0, 5e-320, 1e-300, 999.995, 1000.0, 1000.005, 1e15, 1e300})
        expect_agreement(value);
}

}  // namespace
}  // namespace biocompat
