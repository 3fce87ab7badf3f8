// Percentages in the pattern "#0.##": at least one digit before the decimal
// separator, at most two after it, no thousands separator.
#pragma once

#include <string>

namespace biocompat {

// The value is rounded to two decimals, a half away from zero, deciding on
// its decimal form with 18 significant digits; trailing zeros and then a
// bare separator are dropped.
void AppendPercentage(std::string& out, double value, char decimal_separator);

// The rounding for a value of at least 0, in hundredths: the rule itself,
// on the 18-digit decimal form, and the same result found faster.
unsigned long long HundredthsBy18Digits(double value);
unsigned long long Hundredths(double value);

}  // namespace biocompat
