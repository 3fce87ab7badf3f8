/*
 * Checks the byte arithmetic that keeps outgoing IRC lines within 512 bytes including CR LF.
 * LineBudget works out the room left after the prefix a server adds, SplitMessage spreads a long
 * text over several lines within such a budget, and FitIrcLine and PongLine cut what is too long
 * for one line. Cuts must not split a valid UTF-8 character.
 */
#include "hosts/bot/irc/line_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace biocompat::bot {
namespace {

// Puts the text back together by dropping the first head bytes of each line, so a lost, repeated
// or added byte shows up in the comparison.
std::string Join(const std::vector<std::string>& lines, std::size_t head)
{
    std::string text;
    for (const std::string& line : lines) text += line.substr(head);
    return text;
}

// Looks at the first byte only: 10xxxxxx is a continuation byte, which at the start of a line
// means that a character was split.
bool IsValidUtf8Start(const std::string& text)
{
    return text.empty() || (static_cast<unsigned char>(text.front()) & 0xC0) != 0x80;
}

TEST(LineBudget, LeavesRoomForTheRelayPrefixAndLineEnd)
{
    // The 2 is CR LF, the ones are the colon before the prefix and the space after it, and 18 is
    // the prefix length, leaving 490.
    EXPECT_EQ(LineBudget("bot!~bot@127.0.0.1"), 512u - 2 - 1 - 18 - 1);
    // A prefix longer than the whole line gives 0 rather than wrapping round below zero.
    EXPECT_EQ(LineBudget(std::string(600, 'x')), 0u);
    EXPECT_EQ(AssumedRelayPrefix("bot", "b"), "bot!~b@" + std::string(63, 'h'));
}

TEST(SplitMessage, FitsEveryLineAndLosesNothing)
{
    const std::string cyrillic = "Совместимость";  // two bytes a letter
    struct Row {
        const char* name;
        std::string text;
        std::size_t budget;
        bool utf8;
        std::size_t lines;
    };
    const std::string head = "PRIVMSG #chan :";
    // With 11 bytes of room only five two-byte letters fit, so 39 letters take 8 lines; single
    // bytes fill all 11, so 30 take 3. A budget of 5 is below the 15-byte head, yet each line
    // still carries 4 bytes of text, hence 2 lines for 8 letters.
    const Row rows[] = {
        {"short", "hello", 100, true, 1},
        {"exactly full", std::string(100 - head.size(), 'a'), 100, true, 1},
        {"one byte over", std::string(101 - head.size(), 'a'), 100, true, 2},
        {"empty text", "", 100, true, 1},
        {"two-byte letters across an odd cut", cyrillic + cyrillic + cyrillic, head.size() + 11, true, 8},
        {"four-byte characters", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", head.size() + 6, true,
         3},
        {"cp1251 cuts anywhere", std::string(30, '\xC0'), head.size() + 11, false, 3},
        {"invalid UTF-8 still cut and kept", std::string(30, '\x80'), head.size() + 11, true, 3},
        {"a budget below the head still progresses", "abcdefgh", 5, true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto lines = SplitMessage("PRIVMSG", "#chan", row.text, row.budget, row.utf8);
        EXPECT_EQ(lines.size(), row.lines);
        EXPECT_EQ(Join(lines, head.size()), row.text);
        for (const std::string& line : lines) {
            ASSERT_TRUE(line.starts_with(head));
            // Four bytes is the longest UTF-8 character. With less room than that, lines may
            // exceed the budget so that the split still moves forward.
            if (row.budget >= head.size() + 4) {
                EXPECT_LE(line.size(), row.budget);
            }
            if (row.utf8 && !row.text.empty() && row.text.front() != '\x80') {
                EXPECT_TRUE(IsValidUtf8Start(line.substr(head.size())));
            }
        }
    }
}

TEST(FitIrcLine, KeepsEveryLineWithinTheLimitWithItsLineEnd)
{
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    struct Row {
        const char* name;
        std::string line;
        std::string expected;
    };
    // 510 is 512 less CR LF. After 509 letters only one byte of the euro sign would fit, so it
    // goes entirely; after 507 it ends exactly at 510 and stays.
    const Row rows[] = {
        {"short", "PRIVMSG #chan :hi", "PRIVMSG #chan :hi"},
        {"exactly full", std::string(510, 'a'), std::string(510, 'a')},
        {"one byte over", std::string(511, 'a'), std::string(510, 'a')},
        {"far over", std::string(8000, 'a'), std::string(510, 'a')},
        {"UTF-8 is cut between characters", std::string(509, 'a') + euro, std::string(509, 'a')},
        {"a character that ends at the limit stays", std::string(507, 'a') + euro + "b",
         std::string(507, 'a') + euro},
        {"bytes that are no UTF-8 are cut anywhere", std::string(509, 'a') + "\xE2\x82\xFF",
         std::string(509, 'a') + "\xE2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FitIrcLine(row.line), row.expected);
    }
}

TEST(PongLine, EchoesTheTokenAndCutsOneThatCannotFit)
{
    struct Row {
        const char* name;
        std::string token;
        std::string expected;
    };
    // Both long tokens are cut to 504 bytes, which with 'PONG ' and a colon makes 510. The one
    // that needs no colon therefore ends a byte short, at 509.
    const Row rows[] = {
        {"a word", "irc.test", "PONG irc.test"},
        {"with a space", "a b", "PONG :a b"},
        {"beginning with ':'", ":x", "PONG ::x"},
        {"empty", "", "PONG :"},
        {"an 8000-byte token", std::string(8000, 't'), "PONG " + std::string(504, 't')},
        {"an overlong trailing token", "x" + std::string(8000, ' '), "PONG :x" + std::string(503, ' ')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string line = PongLine(row.token);
        EXPECT_EQ(line, row.expected);
        EXPECT_LE(line.size() + 2, MaxIrcLine);
    }
}

}  // namespace
}  // namespace biocompat::bot
