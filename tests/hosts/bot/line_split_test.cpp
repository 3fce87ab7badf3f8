#include "hosts/bot/line_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace biocompat::bot {
namespace {

std::string Join(const std::vector<std::string>& lines, std::size_t head)
{
    std::string text;
    for (const std::string& line : lines) text += line.substr(head);
    return text;
}

bool IsValidUtf8Start(const std::string& text)
{
    return text.empty() || (static_cast<unsigned char>(text.front()) & 0xC0) != 0x80;
}

TEST(LineBudget, LeavesRoomForTheRelayPrefixAndLineEnd)
{
    EXPECT_EQ(LineBudget("bot!~bot@127.0.0.1"), 512u - 2 - 1 - 18 - 1);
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
    const Row rows[] = {
        {"short", "hello", 100, true, 1},
        {"exactly full", std::string(100 - head.size(), 'a'), 100, true, 1},
        {"one byte over", std::string(101 - head.size(), 'a'), 100, true, 2},
        {"empty text", "", 100, true, 1},
        {"two-byte letters across an odd cut", cyrillic + cyrillic + cyrillic, head.size() + 11, true, 8},
        {"four-byte characters", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", head.size() + 6, true, 3},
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
            if (row.budget >= head.size() + 4) {
                EXPECT_LE(line.size(), row.budget);
            }
            if (row.utf8 && !row.text.empty() && row.text.front() != '\x80') {
                EXPECT_TRUE(IsValidUtf8Start(line.substr(head.size())));
            }
        }
    }
}

}  // namespace
}  // namespace biocompat::bot
