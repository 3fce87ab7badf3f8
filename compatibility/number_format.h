// Percentages in the pattern "#0.##": at least one digit before the decimal
// separator, at most two after it, no thousands separator.
#pragma once

#include <string>

namespace biocompat {

// The value is rounded to two decimals, a half away from zero, deciding on
// its decimal form with 18 significant digits; trailing zeros and then a
// bare separator are dropped.
void AppendPercentage(std::string& out, double value, char decimal_separator);

}  // namespace biocompat
