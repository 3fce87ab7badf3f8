/*
 * Checks how a typed date becomes a day number. ReadDate gets a text, the locale's separator and
 * the current year, and gives either a day number or nothing. The table states its dates as year,
 * month and day and converts them with DaysSinceEpoch, so the second test pins that function to
 * literal numbers.
 */
#include "compatibility/date_reader.h"

#include <gtest/gtest.h>

namespace biocompat {
namespace {

struct Ymd {
    int year, month, day;
};

struct DateCase {
    const char* name;
    const char* text;
    std::optional<Ymd> expected;  // none: not a date
    // The defaults below let a row name a separator or a year only when it depends on them.
    char separator = '.';
    int current_year = 2026;
};

// A year of one or two digits falls in the hundred years that start 50 before the current one. For
// 2026 these are 1976 to 2075, so 76 gives 1976 and 75 gives 2075; for 2060 they start at 2010, so
// 05 gives 2105. The digits are counted as written, zeros included: 05 is moved into the window,
// but 081 has three digits and stays year 81.
const DateCase DateCases[] = {
    {"full date", "11.11.1981", Ymd{1981, 11, 11}},
    {"leading zeros", "0011.00011.01981", Ymd{1981, 11, 11}},
    {"digit left over after four", "11.11.19811", std::nullopt},
    {"leading zeros then four digits", "01.01.000019811", std::nullopt},
    {"blanks before numbers and separators", " 11 . 11 .  1981", Ymd{1981, 11, 11}},
    {"blank after the last separator", "11.11. 1981", Ymd{1981, 11, 11}},
    {"trailing blanks", "11.11.1981   ", Ymd{1981, 11, 11}},
    {"trailing separator", "11.11.1981.", Ymd{1981, 11, 11}},
    {"trailing separator then blanks", "11.11.1981 .  ", Ymd{1981, 11, 11}},
    {"two trailing separators", "11.11.1981..", std::nullopt},
    {"trailing text", "11.11.1981x", std::nullopt},
    {"missing year", "11.11", Ymd{2026, 11, 11}},
    {"separator after the month calls for the year", "11.11.", std::nullopt},
    {"two-digit year in this century's window", "11.11.81", Ymd{1981, 11, 11}},
    {"two-digit year at the window start", "11.11.76", Ymd{1976, 11, 11}},
    {"two-digit year before the window", "11.11.75", Ymd{2075, 11, 11}},
    {"one-digit year", "11.11.5", Ymd{2005, 11, 11}},
    {"two digits with a leading zero", "11.11.05", Ymd{2005, 11, 11}},
    {"three digits are taken as written", "11.11.081", Ymd{81, 11, 11}},
    {"window moves with the current year", "11.11.05", Ymd{2105, 11, 11}, '.', 2060},
    {"window of an earlier year", "11.11.49", Ymd{1949, 11, 11}, '.', 1999},
    {"31 February", "31.02.1981", std::nullopt},
    {"29 February of a leap year", "29.02.2024", Ymd{2024, 2, 29}},
    {"29 February of a century", "29.02.1900", std::nullopt},
    {"29 February of year 2000", "29.02.2000", Ymd{2000, 2, 29}},
    {"day 0", "00.01.1981", std::nullopt},
    {"month 13", "01.13.1981", std::nullopt},
    {"year 1", "01.01.0001", Ymd{1, 1, 1}},
    {"year 9999", "31.12.9999", Ymd{9999, 12, 31}},
    {"year 0", "01.01.0000", std::nullopt},
    {"other separator", "11/11/1981", std::nullopt},
    {"locale separator", "11/11/1981", Ymd{1981, 11, 11}, '/'},
    {"full stop under a slash locale", "11.11.1981", std::nullopt, '/'},
    {"sign is no digit", "+1.11.1981", std::nullopt},
    {"empty", "", std::nullopt},
    {"blanks only", "          ", std::nullopt},
};

TEST(ReadDate, FollowsTheShortDateRules)
{
    for (const auto& row : DateCases) {
        SCOPED_TRACE(row.name);
        const auto read = ReadDate(row.text, row.separator, row.current_year);
        if (!row.expected) {
            EXPECT_FALSE(read.has_value());
            continue;
        }
        // An assertion that ends the test, because the next line dereferences the result, which is
        // undefined for an empty optional.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, DaysSinceEpoch(row.expected->year, row.expected->month, row.expected->day));
    }
}

TEST(DaysSinceEpoch, CountsFromThe30thOfDecember1899)
{
    EXPECT_EQ(DaysSinceEpoch(1899, 12, 30), 0);
    EXPECT_EQ(DaysSinceEpoch(1900, 1, 1), 2);
    EXPECT_EQ(DaysSinceEpoch(1900, 3, 1), 61);  // 1900 has no 29 February
    EXPECT_EQ(DaysSinceEpoch(2000, 1, 1), 36526);
    EXPECT_EQ(DaysSinceEpoch(1981, 11, 11) - DaysSinceEpoch(1980, 12, 12), 334);
    // Days before day 0 count downwards, so a day number has to be signed. This date and the next
    // are the first and last that the table above accepts.
    EXPECT_EQ(DaysSinceEpoch(1, 1, 1), -693593);
    EXPECT_EQ(DaysSinceEpoch(9999, 12, 31), 2958465);
}

}  // namespace
}  // namespace biocompat
