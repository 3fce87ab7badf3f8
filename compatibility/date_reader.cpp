#include "compatibility/date_reader.h"

namespace biocompat {
namespace {

struct Number {
    int value = 0;
    int digits = 0;  // leading zeros counted
};

class DateScanner {
public:
    DateScanner(std::string_view text, char separator) : text_(text), separator_(separator) {}

    void SkipBlanks()
    {
        while (position_ < text_.size() && text_[position_] == ' ') ++position_;
    }

    // Blanks may stand before a number. A further digit is taken only while
    // the value so far is below 1000, so at most four digits follow leading
    // zeros and a leftover digit is trailing text.
    std::optional<Number> ReadNumber()
    {
        SkipBlanks();
        Number number;
        while (position_ < text_.size() && IsDigit(text_[position_]) &&
               (number.digits == 0 || number.value < 1000)) {
            number.value = number.value * 10 + (text_[position_] - '0');
            ++number.digits;
            ++position_;
        }
        if (number.digits == 0) return std::nullopt;
        return number;
    }

    // Blanks may stand before a separator; they stay read only if one follows.
    bool ReadSeparator()
    {
        const std::size_t start = position_;
        SkipBlanks();
        if (position_ < text_.size() && text_[position_] == separator_) {
            ++position_;
            return true;
        }
        position_ = start;
        return false;
    }

    bool AtEndAfterBlanks()
    {
        SkipBlanks();
        return position_ == text_.size();
    }

private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    std::string_view text_;
    char separator_;
    std::size_t position_ = 0;
};

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month)
{
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// A year of at most two digits lies in the hundred years that begin 50
// years before the current one.
int WidenShortYear(int year, int current_year)
{
    const int window_start = current_year - 50;
    year += 100 * (window_start / 100);
    if (year < window_start) year += 100;
    return year;
}

}  // namespace

long DaysSinceEpoch(int year, int month, int day)
{
    // Days from 1 March of year 0 (proleptic Gregorian), by whole eras of 400 years.
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400;
    const int year_of_era = y - era * 400;
    const int month_from_march = (month + 9) % 12;
    const int day_of_year = (153 * month_from_march + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    const long from_march_of_year_0 = static_cast<long>(era) * 146097 + day_of_era;
    constexpr long epoch = 693899;  // 30 December 1899 counted the same way
    return from_march_of_year_0 - epoch;
}

std::optional<DayNumber> ReadDate(std::string_view text, char separator, int current_year)
{
    DateScanner scanner(text, separator);
    const auto day = scanner.ReadNumber();
    if (!day || !scanner.ReadSeparator()) return std::nullopt;
    const auto month = scanner.ReadNumber();
    if (!month) return std::nullopt;

    int year = current_year;
    if (scanner.ReadSeparator()) {
        const auto written = scanner.ReadNumber();
        if (!written) return std::nullopt;  // a separator after the month calls for the year
        year = written->digits <= 2 ? WidenShortYear(written->value, current_year) : written->value;
        scanner.ReadSeparator();
    }
    if (!scanner.AtEndAfterBlanks()) return std::nullopt;

    if (year < 1 || year > 9999 || month->value < 1 || month->value > 12) return std::nullopt;
    if (day->value < 1 || day->value > DaysInMonth(year, month->value)) return std::nullopt;
    return static_cast<DayNumber>(DaysSinceEpoch(year, month->value, day->value));
}

}  // namespace biocompat
