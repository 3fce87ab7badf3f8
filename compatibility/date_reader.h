// The locale-aware short-date reader for the format "dd.MM.yyyy": day, month
// and year in that order, the locale's date separator between them.
#pragma once

#include <optional>
#include <string_view>

namespace biocompat {

// A date and time as a count of days, day 0 being 30 December 1899; dates
// read from commands fall on midnight.
using DayNumber = double;

// Days from 30 December 1899 to the given Gregorian date.
long DaysSinceEpoch(int year, int month, int day);

// Empty when the text is not a date of that form.
std::optional<DayNumber> ReadDate(std::string_view text, char separator, int current_year);

}  // namespace biocompat
