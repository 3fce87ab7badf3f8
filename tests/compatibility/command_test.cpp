// Recognising the command, splitting its dates and the problem replies.
#include "compatibility/command.h"

#include <gtest/gtest.h>

#include "support/cp1251.h"
#include "support/plugin_fixture.h"

namespace biocompat {
namespace {

using testing::Cp1251;

// The words are spelled as raw bytes, so this check does not lean on the Cp1251 helper that other
// rows use.
TEST(CommandWords, AreTheBytesOfTheTable)
{
    // The four words with nothing after them, and one byte short of each.
    const std::string words[] = {
        "\x21\xD1\xD0",
        "\x21\xD1\xCE\xC2\xCC\xC5\xD1\xD2\xC8\xCC\xCE\xD1\xD2\xDC",
        "\x21\x43\x50",
        "\x21\x43\x4F\x4D\x50\x41\x54\x49\x42\x49\x4C\x49\x54\x59",
    };
    for (const auto& word : words) {
        SCOPED_TRACE(word);
        EXPECT_TRUE(IsCompatibilityCommand(word));
        // A shortened word must not pass by way of another: "!COMPATIBILIT" has O where "!CP" has
        // P, so the short word is no prefix of it.
        EXPECT_FALSE(IsCompatibilityCommand(word.substr(0, word.size() - 1)));
    }
}

struct CommandCase {
    const char* name;
    std::string text;
    bool is_command;
};

// Only the beginning has to match, in either case: "!CPX" counts because it starts with "!CP". The
// mixed-alphabet row looks like a short word on screen, but Latin and Cyrillic letters are
// different bytes, so it matches neither.
const CommandCase CommandCases[] = {
    {"latin lower case", "!cp 11.11.1981 12.12.1980", true},
    {"latin upper case", "!CP 11.11.1981 12.12.1980", true},
    {"cyrillic short word", Cp1251("!ср 11.11.1981 12.12.1980"), true},
    {"cyrillic long word", Cp1251("!совместимость 11.11.1981 12.12.1980"), true},
    {"cyrillic mixed case", Cp1251("!СовМестимость"), true},
    {"latin long word", "!Compatibility", true},
    {"prefix match", "!CPX 11.11.1981 12.12.1980", true},
    {"cyrillic prefix match", Cp1251("!сравни"), true},
    {"mixed alphabets", Cp1251("!Cр"), false},
    {"not at the start", "hello !CP 11.11.1981 12.12.1980", false},
    {"leading blank", " !CP", false},
    {"no exclamation mark", "CP 11.11.1981", false},
    {"too short", "!C", false},
};

TEST(IsCompatibilityCommand, RecognisesTheFourWordsAsPrefixes)
{
    for (const auto& row : CommandCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsCompatibilityCommand(row.text), row.is_command);
    }
}

struct ParseCase {
    const char* name;
    const char* text;
    std::optional<RequestProblem> problem;  // none: accepted
};

// The rows fix which problem is reported. "1.1.1981" has 8 characters instead of 10 and is a
// Format problem, while "31.02.1981" and "abcdefghij" have all 10 and fail as dates. With no blank
// after the word, the first date is glued to it and only one date is left, hence Usage as in the
// one-date row.
const ParseCase ParseCases[] = {
    {"example", "!CP 11.11.1981 12.12.1980", std::nullopt},
    {"word alone", "!CP", RequestProblem::Usage},
    {"one date", "!CP 11.11.1981", RequestProblem::Usage},
    {"no blank after the word", "!CP11.11.1981 12.12.1980", RequestProblem::Usage},
    {"empty second date", "!CP 11.11.1981 ", RequestProblem::Format},
    {"two blanks after the word", "!CP  11.11.1981 12.12.1980", RequestProblem::Format},
    {"short first date", "!CP 1.1.1981 12.12.1980", RequestProblem::Format},
    {"short second date", "!CP 11.11.1981 1.1.1980", RequestProblem::Format},
    {"three blanks between the dates", "!CP 11.11.1981   12.12.1980", std::nullopt},
    {"trailing blanks", "!CP 11.11.1981 12.12.1980   ", std::nullopt},
    {"impossible first date", "!CP 31.02.1981 12.12.1980", RequestProblem::FirstDateUnreadable},
    {"trailing text", "!CP 11.11.1981 12.12.1980 extra", RequestProblem::SecondDateUnreadable},
    {"letters for a date", "!CP abcdefghij 12.12.1980", RequestProblem::FirstDateUnreadable},
    {"anything glued to the word", "!CPX 11.11.1981 12.12.1980", std::nullopt},
};

TEST(ParseRequest, SplitsAndReadsTheTwoDates)
{
    for (const auto& row : ParseCases) {
        SCOPED_TRACE(row.name);
        const ParsedRequest parsed = ParseRequest(row.text, '.', 2026);
        if (row.problem) {
            // ASSERT leaves the test here, because std::get on the wrong alternative would throw.
            ASSERT_TRUE(std::holds_alternative<RequestProblem>(parsed));
            EXPECT_EQ(std::get<RequestProblem>(parsed), *row.problem);
        } else {
            ASSERT_TRUE(std::holds_alternative<RequestDates>(parsed));
        }
    }
}

TEST(ParseRequest, YieldsBothDatesInOrder)
{
    const auto parsed = ParseRequest("!CP 11.11.1981 12.12.1980", '.', 2026);
    const auto& dates = std::get<RequestDates>(parsed);
    // The first date is the later one, so a result that was swapped or sorted by time would fail.
    EXPECT_EQ(dates.D1, DaysSinceEpoch(1981, 11, 11));
    EXPECT_EQ(dates.D2, DaysSinceEpoch(1980, 12, 12));
}

class ProblemReplies : public testing::PluginTest {};

TEST_F(ProblemReplies, AreTheFourLinesByteForByte)
{
    struct Row {
        const char* text;
        // What follows "PRIVMSG " and the target, which differs between the two calls below.
        // Colour codes are split from their digits because a hex escape would swallow them.
        std::string tail;
    };
    // One row a line: clang-format would give each piece of a split literal ("\x03" "04") a line.
    // clang-format off
    const Row rows[] = {
        {"!CP", Cp1251(" :Пример: \x03" "13!CP 11.11.1981 12.12.1980\x03 - расчет совместимости двух человек")},
        {"!CP 1.1.1981 12.12.1980", Cp1251(" :\x03" "04Даты должны быть в полном формате дд.мм.гггг, н-р, 11.11.1981")},
        {"!CP 31.02.1981 12.12.1980", Cp1251(" :\x03" "04Первая дата не распознана!")},
        {"!CP 11.11.1981 32.12.1980", Cp1251(" :\x03" "04Вторая дата не распознана!")},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Say(row.text, "#chan"), "PRIVMSG #chan" + row.tail);
        // Sent to a plain name instead of a channel, the request is answered to its sender.
        EXPECT_EQ(Say(row.text, "biocompat", "bob"), "PRIVMSG bob" + row.tail);
        // The reply comes from the call itself, so nothing may be left queued to carry over into
        // the next row.
        EXPECT_EQ(QueuePosition, 0u);
        EXPECT_TRUE(LineQueue.empty());
    }
}

TEST_F(ProblemReplies, FollowTheLocaleDateSeparator)
{
    LocaleSeparators.date = '/';
    // An empty reply means the request was accepted: its lines are queued, not returned at once.
    EXPECT_EQ(Say("!CP 11/11/1981 12/12/1980"), "");
    // Reloading keeps the reading just queued from affecting the next request. Loading also reads
    // the separators afresh, so the slash has to be set again.
    PluginUnload();
    PluginLoad();
    LocaleSeparators.date = '/';
    // The dotted date has the full 10 characters, so it is reported as unreadable and not as a
    // Format problem.
    EXPECT_EQ(Say("!CP 11.11.1981 12.12.1980"), "PRIVMSG #chan" + Cp1251(" :\x03"
                                                                         "04Первая дата не распознана!"));
}

}  // namespace
}  // namespace biocompat
