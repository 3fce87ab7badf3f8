#include "host_interface/strip_formatting.h"

#include <gtest/gtest.h>

#include <string>

#include "support/plugin_fixture.h"

namespace biocompat {
namespace {

std::string Strip(std::string_view text)
{
    CountedString s = testing::Counted(text);
    StripFormatting(s);
    return {s.text, s.length};
}

struct StripCase {
    const char* name;
    std::string input;
    std::string expected;
};

// \x02 bold, \x03 colour, \x0f plain, \x16 reverse, \x1f underline.
// One row a line: clang-format would give each piece of a split literal ("\x03" "04") a line.
// clang-format off
const StripCase StripCases[] = {
    {"colour with one digit", "\x03" "4!CP", "!CP"},
    {"colour with background", "\x03" "04,12!CP", "!CP"},
    {"one-digit foreground and background", "\x03" "4,1!CP", "!CP"},
    {"at most two foreground digits", "\x03" "123", "3"},
    {"comma without background digit stays", "\x03" "12,x", ",x"},
    {"bare colour byte before a comma", "\x03" ",5", ",5"},
    {"bold after a bare colour byte", "\x03\x02" "12", "12"},
    {"four codes in one pass", "\x02\x1f\x16\x0f!CP", "!CP"},
    {"plain before bold", "\x0f\x02!CP", "!CP"},
    {"other control bytes dropped", "a\tb\nc\rd\x01" "e", "abcde"},
    {"comma at the very end", "x\x03" "5,", "x,"},
    {"background at the very end", "x\x03" "5,1", "x"},
    {"codes only", "\x02\x03\x0f\x16\x1f\x03" "12,34", ""},
    {"empty", "", ""},
    {"plain text with high bytes", "!\xd1\xd0 11.11.1981", "!\xd1\xd0 11.11.1981"},
    {"one code as the last of 255 characters", std::string(254, 'a') + "\x02", std::string(254, 'a')},
    {"one code first in a long line", "\x1f" + std::string(200, 'b'), std::string(200, 'b')},
    {"blank, DEL and bytes above 127 are kept", " \x7f\x80\xff ", " \x7f\x80\xff "},
    {"codes inside the dates", "!CP \x02" "11.11.1981\x02 \x03" "04,01" "12.12.1980", "!CP 11.11.1981 12.12.1980"},
};
// clang-format on

TEST(StripFormatting, RemovesCodesAsTheTableSays)
{
    for (const auto& row : StripCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Strip(row.input), row.expected);
    }
}

// Every short text over an alphabet of codes, digits and commas: the result
// holds no control byte and is never longer than the input.
TEST(StripFormatting, LeavesNoControlByteInAnyShortText)
{
    const std::string alphabet = {'\x02', '\x03', '\x0f', '\x16', '\x1f', '\t', '1', ',', 'a'};
    const int base = static_cast<int>(alphabet.size());
    for (int length = 0; length <= 5; ++length) {
        int combinations = 1;
        for (int i = 0; i < length; ++i) combinations *= base;
        for (int n = 0; n < combinations; ++n) {
            std::string text;
            for (int i = 0, rest = n; i < length; ++i, rest /= base) text += alphabet[rest % base];
            const std::string stripped = Strip(text);
            ASSERT_LE(stripped.size(), text.size());
            for (char c : stripped) ASSERT_GE(static_cast<unsigned char>(c), 32) << "input index " << n;
        }
    }
}

TEST(StripFormatting, HandlesAFullBuffer)
{
    EXPECT_EQ(Strip(std::string(255, '\x03')), "");
    EXPECT_EQ(Strip(std::string(255, 'a')), std::string(255, 'a'));
}

}  // namespace
}  // namespace biocompat
