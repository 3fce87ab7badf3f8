/*
 * Pins down RenderIrcFormatting, which turns IRC control codes into ANSI terminal sequences or
 * removes them. One table sends each input through both modes, and a second test walks the sixteen
 * colour numbers as foreground and as background. The expected strings show the rules: a sequence
 * starts with a reset (0) and restates whatever is still on, it is written only when text follows,
 * and a line that ends formatted is closed with a final reset.
 */
#include "hosts/console/irc_colours.h"

#include <gtest/gtest.h>

#include <string>

namespace biocompat::console {
namespace {

struct RenderCase {
    const char* name;
    // Literals are split after \x03 because a hex escape swallows every hex digit that follows it,
    // so the colour digits must start a new piece.
    std::string irc;
    // For colours 01,08 the sequence is 0 (reset), 30 (black text) and 103 (yellow, 93, plus 10
    // for a background).
    std::string ansi;
    std::string plain;
};

// One row a line: clang-format would give each piece of a split literal ("\x03" "04") a line.
// clang-format off
const RenderCase RenderCases[] = {
    {"no codes", "!cp 11.11.1981", "!cp 11.11.1981", "!cp 11.11.1981"},
    {"colour ended by a bare colour byte", "\x03" "04red\x03 rest", "\x1b[0;91mred\x1b[0m rest", "red rest"},
    {"one-digit colour", "\x03" "4red", "\x1b[0;91mred\x1b[0m", "red"},
    {"foreground and background", "\x03" "01,08x", "\x1b[0;30;103mx\x1b[0m", "x"},
    {"comma without a digit stays text", "\x03" "04,x", "\x1b[0;91m,x\x1b[0m", ",x"},
    {"a third digit is text", "\x03" "123", "\x1b[0;94m3\x1b[0m", "3"},
    {"codes in a row cost one sequence", "\x03" "10\x03" "04a", "\x1b[0;91ma\x1b[0m", "a"},
    {"codes at the end write nothing", "a\x03" "04", "a", "a"},
    {"bold toggles", "\x02" "b\x02" "n", "\x1b[0;1mb\x1b[0mn", "bn"},
    {"italic then reverse", "\x1d" "i\x16r", "\x1b[0;3mi\x1b[0;3;7mr\x1b[0m", "ir"},
    {"plain code ends everything", "\x02\x1f\x03" "03x\x0fy", "\x1b[0;1;4;32mx\x1b[0my", "xy"},
    {"bare colour byte keeps bold", "\x02\x03" "04a\x03" "b", "\x1b[0;1;91ma\x1b[0;1mb\x1b[0m", "ab"},
    {"99 and extended colours show as the default", "\x03" "99a\x03" "52b", "ab", "ab"},
    {"background 99 clears the background", "\x03" "04,02a\x03" "04,99b", "\x1b[0;91;44ma\x1b[0;91mb\x1b[0m", "ab"},
    {"other control bytes are dropped", "a\x1b[31mb\x07\x7f\t", "a[31mb", "a[31mb"},
    {"UTF-8 passes", "\xd0\xa1\x03" "13\xd1\x8f", "\xd0\xa1\x1b[0;95m\xd1\x8f\x1b[0m", "\xd0\xa1\xd1\x8f"},
    {"empty", "", "", ""},
};
// clang-format on

TEST(RenderIrcFormatting, TurnsCodesIntoAnsiOrRemovesThem)
{
    for (const auto& row : RenderCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RenderIrcFormatting(row.irc, Formatting::Ansi), row.ansi);
        EXPECT_EQ(RenderIrcFormatting(row.irc, Formatting::Plain), row.plain);
    }
}

TEST(RenderIrcFormatting, MapsTheSixteenStandardColours)
{
    struct Colour {
        const char* name;
        int ansi;
    };
    // The index is the IRC colour number; the value is the ANSI foreground code.
    const Colour colours[16] = {
        {"white", 97},      {"black", 30},       {"blue", 34},   {"green", 32},
        {"red", 91},        {"brown", 31},       {"purple", 35}, {"orange", 33},
        {"yellow", 93},     {"light green", 92}, {"cyan", 36},   {"light cyan", 96},
        {"light blue", 94}, {"pink", 95},        {"grey", 90},   {"light grey", 37},
    };
    for (int number = 0; number < 16; ++number) {
        SCOPED_TRACE(colours[number].name);
        const std::string digits = (number < 10 ? "0" : "") + std::to_string(number);
        const std::string fg = std::to_string(colours[number].ansi);
        // ANSI background codes lie ten above the foreground ones: 34 becomes 44, 91 becomes 101.
        const std::string bg = std::to_string(colours[number].ansi + 10);
        EXPECT_EQ(RenderIrcFormatting("\x03" + digits + "x", Formatting::Ansi), "\x1b[0;" + fg + "mx\x1b[0m");
        // The foreground stays at 01 (black, 30), so only the background varies: number 4 must
        // give 0;30;101.
        EXPECT_EQ(RenderIrcFormatting("\x03"
                                      "01," +
                                          digits + "x",
                                      Formatting::Ansi),
                  "\x1b[0;30;" + bg + "mx\x1b[0m");
    }
}

}  // namespace
}  // namespace biocompat::console
