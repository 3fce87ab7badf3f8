// The date reader on raw bytes. Input: one byte choosing the date separator
// (an ASCII punctuation character, as a locale's date format gives), two
// bytes choosing the current year, then the text. An accepted date must be
// a real calendar date, and the one the text writes: its day and month are
// the text's first two numbers, its year the third (widened into the
// hundred years around the current year when it has at most two digits) or
// the current year when there is none.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "compatibility/date_reader.h"
#include "invariant.h"

namespace {

constexpr std::string_view Punctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

struct CivilDate {
    long year;
    int month, day;
};

// Day 0 is 30 December 1899; counted by whole 400-year eras of 146097 days
// from 1 March of year 0.
CivilDate FromDayNumber(long days)
{
    const long from_march_of_year_0 = days + 693899;
    const long era =
        (from_march_of_year_0 >= 0 ? from_march_of_year_0 : from_march_of_year_0 - 146096) / 146097;
    const long day_of_era = from_march_of_year_0 - era * 146097;
    const long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long month_from_march = (5 * day_of_year + 2) / 153;
    const int day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    const int month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    const long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

bool IsLeap(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int MonthLength(long year, int month)
{
    if (month == 2) return IsLeap(year) ? 29 : 28;
    return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

struct WrittenNumber {
    long value;
    std::size_t digits;
};

std::vector<WrittenNumber> NumbersIn(std::string_view text)
{
    std::vector<WrittenNumber> numbers;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        WrittenNumber number{0, 0};
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++number.digits)
            if (number.value < 1'000'000) number.value = number.value * 10 + (text[i] - '0');
        numbers.push_back(number);
    }
    return numbers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return -1;
    const char separator = Punctuation[data[0] % Punctuation.size()];
    const int current_year = 1970 + (data[1] | data[2] << 8) % (9999 - 1970 + 1);
    const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);

    const auto read = biocompat::ReadDate(text, separator, current_year);
    if (!read) return 0;

    BIOCOMPAT_REQUIRE(std::isfinite(*read) && *read == std::floor(*read), "a date falls on midnight");
    BIOCOMPAT_REQUIRE(std::fabs(*read) < 1e7, "the day number is far outside the years 1 to 9999");
    const CivilDate date = FromDayNumber(static_cast<long>(*read));
    BIOCOMPAT_REQUIRE(date.year >= 1 && date.year <= 9999,
                      "an accepted date lies outside the years 1 to 9999");
    BIOCOMPAT_REQUIRE(date.month >= 1 && date.month <= 12 && date.day >= 1 &&
                          date.day <= MonthLength(date.year, date.month),
                      "the day number is no calendar date");

    const auto numbers = NumbersIn(text);
    BIOCOMPAT_REQUIRE(numbers.size() == 2 || numbers.size() == 3,
                      "an accepted date has two or three numbers");
    BIOCOMPAT_REQUIRE(numbers[0].value == date.day, "the date's day is not the text's first number");
    BIOCOMPAT_REQUIRE(numbers[1].value == date.month, "the date's month is not the text's second number");
    if (numbers.size() == 2) {
        BIOCOMPAT_REQUIRE(date.year == current_year, "a date without a year is not in the current year");
    } else if (numbers[2].digits <= 2) {
        BIOCOMPAT_REQUIRE(date.year % 100 == numbers[2].value && date.year >= current_year - 50 &&
                              date.year < current_year + 50,
                          "a short year is not widened into the hundred years around the current one");
    } else {
        BIOCOMPAT_REQUIRE(date.year == numbers[2].value, "the date's year is not the text's third number");
    }
    return 0;
}
