#include "compatibility/number_format.h"

#include <charconv>
#include <cmath>

namespace biocompat {
namespace {

constexpr int SignificantDigits = 18;

}  // namespace

void AppendPercentage(std::string& out, double value, char decimal_separator)
{
    if (!std::isfinite(value)) value = 0;  // never produced; keeps the text well-formed
    if (value < 0) {
        out += '-';
        value = -value;
    }
    // "d.ddddddddddddddddde±x": the 18 digits and the power of ten of the first.
    char form[40];
    const auto written =
        std::to_chars(form, form + sizeof form, value, std::chars_format::scientific, SignificantDigits - 1);
    const char* mark = form;
    while (mark < written.ptr && *mark != 'e') ++mark;
    // The exponent: a sign and at least two digits.
    int exponent = 0;
    for (const char* digit = mark + 2; digit < written.ptr; ++digit) exponent = exponent * 10 + (*digit - '0');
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

    char integer_part[24];
    const auto integer_end = std::to_chars(integer_part, integer_part + sizeof integer_part, hundredths / 100).ptr;
    out.append(integer_part, integer_end);
    const unsigned fraction = static_cast<unsigned>(hundredths % 100);
    if (fraction == 0) return;
    out += decimal_separator;
    out += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) out += static_cast<char>('0' + fraction % 10);
}

}  // namespace biocompat
