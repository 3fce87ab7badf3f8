/*
 * Checks the two Windows-1251 helpers: the compile-time conversion from UTF-8 is held against what
 * iconv makes of the same text, and upper-casing is tried byte by byte, on chosen rows and then
 * over 0xE0 to 0xFF.
 */
#include <gtest/gtest.h>

#include "platform/cp1251_literal.h"
#include "platform/cp1251_upper.h"
#include "support/cp1251.h"

namespace biocompat {
namespace {

TEST(Cp1251Literal, AgreesWithIconvOnTheWholeRussianAlphabet)
{
    constexpr auto alphabet = ToCp1251(
        u8"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя !\x03"
        u8"09");
    EXPECT_EQ(std::string(alphabet.view()),
              testing::Cp1251("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя !\x03"
                              "09"));
}

TEST(UpperCase1251, UpperCasesLatinAndCyrillicOnly)
{
    struct Row {
        unsigned char in, out;
    };
    // Letters outside the main block sit at other distances from their capitals: 0xB8 goes down by
    // 0x10 and 0xB3 by 1, so subtracting 0x20 throughout would fail here.
    const Row rows[] = {
        {'a', 'A'},   {'z', 'Z'}, {'A', 'A'}, {'1', '1'}, {'!', '!'}, {0xE0, 0xC0},  // а
        {0xFF, 0xDF},                                                                // я
        {0xF1, 0xD1},                                                                // с
        {0xB8, 0xA8},                                                                // ё
        {0xB3, 0xB2},                                                                // і
        {0xBF, 0xAF},                                                                // ї
        {0xA2, 0xA1},                                                                // ў
        {0xC0, 0xC0},                                                                // А stays
        {0xB5, 0xB5},                                                                // µ has no capital here
        {0xAB, 0xAB},                                                                // «
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.in));
        // Where char is signed, 0xC0 would compare as a negative number without the cast back.
        EXPECT_EQ(static_cast<unsigned char>(UpperCase1251(static_cast<char>(row.in))), row.out);
    }
}

TEST(UpperCase1251, MapsEverySmallCyrillicLetterToItsCapital)
{
    // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
    // not end.
    for (int c = 0xE0; c <= 0xFF; ++c)
        EXPECT_EQ(static_cast<unsigned char>(UpperCase1251(static_cast<char>(c))), c - 0x20) << c;
}

}  // namespace
}  // namespace biocompat
