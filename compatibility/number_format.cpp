#include "compatibility/number_format.h"

#include <charconv>
#include <cmath>

namespace biocompat {
namespace {

constexpr int SignificantDigits = 18;

// Below this the product value * 100 in double is within 1e-11 of the exact
// product, and the 18-digit form of the value within 1e-13 (in hundredths):
// unless the hundredths' fraction lies within FastPathMargin of a half, both
// round the same way.
constexpr double FastPathLimit = 1000;
constexpr double FastPathMargin = 1e-9;

}  // namespace

unsigned long long HundredthsBy18Digits(double value)
{
    // "d.ddddddddddddddddde±x": the 18 digits and the power of ten of the first.
    char form[40];
    const auto written =
        std::to_chars(form, form + sizeof form, value, std::chars_format::scientific, SignificantDigits - 1);
    const char* mark = form;
    while (mark < written.ptr && *mark != 'e') ++mark;
    // The exponent: a sign and at least two digits.
    int exponent = 0;
    for (const char* digit = mark + 2; digit < written.ptr; ++digit)
        exponent = exponent * 10 + (*digit - '0');
    if (mark + 1 < written.ptr && mark[1] == '-') exponent = -exponent;
    char digits[SignificantDigits];
    digits[0] = form[0];
    for (int i = 1; i < SignificantDigits; ++i) digits[i] = form[i + 1];

    // Hundredths: digit i stands for 10^(exponent - i).
    unsigned long long hundredths = 0;
    for (int i = 0; i < SignificantDigits && exponent - i >= -2; ++i)
        hundredths = hundredths * 10 + static_cast<unsigned>(digits[i] - '0');
    for (int i = SignificantDigits; i <= exponent + 2; ++i) hundredths *= 10;
    const int next = exponent + 3;  // the first digit dropped
    if (next >= 0 && next < SignificantDigits && digits[next] >= '5') ++hundredths;
    return hundredths;
}

unsigned long long Hundredths(double value)
{
    // Percentages are far below the limit and rarely near a half: the
    // decimal form is written only when the product cannot decide.
    if (value < FastPathLimit) {
        const double scaled = value * 100;
        const double whole = std::floor(scaled);
        const double fraction = scaled - whole;
        if (std::fabs(fraction - 0.5) > FastPathMargin)
            return static_cast<unsigned long long>(whole) + (fraction > 0.5 ? 1 : 0);
    }
    return HundredthsBy18Digits(value);
}

void AppendPercentage(std::string& out, double value, char decimal_separator)
{
    if (!std::isfinite(value)) value = 0;  // never produced; keeps the text well-formed
    if (value < 0) {
        out += '-';
        value = -value;
    }
    const unsigned long long hundredths = Hundredths(value);

    char integer_part[24];
    const auto integer_end =
        std::to_chars(integer_part, integer_part + sizeof integer_part, hundredths / 100).ptr;
    out.append(integer_part, integer_end);
    const unsigned fraction = static_cast<unsigned>(hundredths % 100);
    if (fraction == 0) return;
    out += decimal_separator;
    out += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) out += static_cast<char>('0' + fraction % 10);
}

}  // namespace biocompat
