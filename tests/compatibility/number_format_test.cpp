#include "compatibility/number_format.h"

#include <gtest/gtest.h>

namespace biocompat {
namespace {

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

}  // namespace
}  // namespace biocompat
