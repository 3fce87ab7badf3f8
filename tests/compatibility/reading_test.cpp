// The lines of a reading, byte for byte.
#include "compatibility/reading.h"

#include <gtest/gtest.h>

#include "host_interface/module_state.h"
#include "support/cp1251.h"
#include "support/plugin_fixture.h"

namespace biocompat {
namespace {

using testing::Cp1251;

class Composition : public testing::PluginTest {
protected:
    // The literal is split after \x03 because a hex escape takes in all hex digits that follow:
    // "\x0310" would be read as one escape, not as the colour code and the colour number 10. The
    // expected lines below are split for the same reason.
    static std::string Prefix(const std::string& target)
    {
        return "PRIVMSG " + target +
               " :\x03"
               "10";
    }
};

TEST_F(Composition, ExampleRequestQueuesThreeLines)
{
    // The reply to an accepted request is empty; its lines go to LineQueue and are handed out by
    // later idle calls.
    ASSERT_EQ(Say("!CP 11.11.1981 12.12.1980", "#chan"), "");
    // The dates lie 334 days apart. The first line carries the four values; the second joins the
    // physical and emotional texts, the third the intellectual and intuitive ones. With 80,06 and
    // 49,95 the second line therefore pairs a High text with a Low one.
    const std::vector<std::string> expected = {
        Prefix("#chan") + Cp1251("Совместимость: \x03"
                                 "04физическая=80,06%\x03"
                                 "10, \x03"
                                 "03эмоциональная=49,95%"
                                 "\x03"
                                 "10, \x03"
                                 "11интеллектуальная=85,76%\x03"
                                 "10, \x03"
                                 "13интуитивная=62,46%\x03"),
        Prefix("#chan") + Cp1251("Идеальная совместимость физических ритмов. "
                                 "Женщину мало привлекает этот мужчина в душевном плане."),
        Prefix("#chan") +
            Cp1251("Мужчина использует максимум услилий, чтобы завоевать такую женщину, ее же может "
                   "привлекать ум мужчины или его длинный язык. "
                   "Существует понимание друг друга на бессознательном уровне."),
    };
    EXPECT_EQ(LineQueue, expected);
    // The position counts from 1 and names the next line to go out; 0 means that nothing is
    // queued.
    EXPECT_EQ(QueuePosition, 1u);
}

TEST_F(Composition, WarningReadingQueuesFourLines)
{
    // 14 days apart: every value low, the emotional one below 10.
    ASSERT_EQ(Say("!CP 15.01.2000 01.01.2000", "bot", "bob"), "");
    // This has to end the test on failure, since the checks below index up to the fourth line.
    ASSERT_EQ(LineQueue.size(), 4u);
    // The request went to "bot", which is no channel, so the lines are addressed to the sender,
    // bob.
    EXPECT_EQ(LineQueue[0], Prefix("bob") + Cp1251("Совместимость: \x03"
                                                   "04физическая=18,2%\x03"
                                                   "10, \x03"
                                                   "03эмоциональная=1,5%\x03"
                                                   "10, \x03"
                                                   "11интеллектуальная=15,57%\x03"
                                                   "10, \x03"
                                                   "13интуитивная=26,12%\x03"));
    EXPECT_EQ(
        LineQueue[2],
        Prefix("bob") + Cp1251("Понижается самооценка мужчины, возникает дискомфорт мешающий творческому "
                               "росту партнеров. Понимание друг друга на бессознательном уровне слабое или "
                               "отсутствует совсем."));
    // The warning is a line of its own after the two text lines, which is why this reading has
    // four lines instead of three.
    EXPECT_EQ(
        LineQueue[3],
        Prefix("bob") + Cp1251("Ситуация спорна и возможно полное неприятие и одного партнера другим."));
}

TEST_F(Composition, SameDateTwiceGivesFourHundredsAndTheHighTexts)
{
    ASSERT_EQ(Say("!CP 01.01.2000 01.01.2000"), "");
    ASSERT_EQ(LineQueue.size(), 3u);
    EXPECT_EQ(LineQueue[0], Prefix("#chan") + Cp1251("Совместимость: \x03"
                                                     "04физическая=100%\x03"
                                                     "10, \x03"
                                                     "03эмоциональная=100%\x03"
                                                     "10, \x03"
                                                     "11интеллектуальная=100%\x03"
                                                     "10, \x03"
                                                     "13интуитивная=100%\x03"));
    // The first sentence is the same as in the 334-day example, since the physical value is High
    // in both; the second differs because the emotional value is High here and Low there.
    EXPECT_EQ(LineQueue[1],
              Prefix("#chan") + Cp1251("Идеальная совместимость физических ритмов. Женщина может "
                                       "быть без ума от мужчины и находить в нем только "
                                       "положительные черты."));
}

TEST_F(Composition, DecimalSeparatorComesFromTheLocale)
{
    // Set before the request, because the lines are written out in full when it is accepted; a
    // later change would not reach them.
    LocaleSeparators.decimal = '.';
    ASSERT_EQ(Say("!CP 11.11.1981 12.12.1980"), "");
    // The '=' and '%' enclose the whole number, so extra digits or a missing one would fail the
    // search.
    EXPECT_NE(LineQueue[0].find("=80.06%"), std::string::npos);
    EXPECT_NE(LineQueue[0].find("=62.46%"), std::string::npos);
}

TEST_F(Composition, EmptyTargetGivesAnEmptyAddress)
{
    // An empty destination keeps the earlier target, and none has been set yet. That leaves two
    // blanks in a row after PRIVMSG.
    ASSERT_EQ(Say("!CP 11.11.1981 12.12.1980", ""), "");
    // rfind with position 0 can match only at the start of the line, so a result of 0 means that
    // the line begins with this text.
    for (const auto& line : LineQueue)
        EXPECT_EQ(line.rfind("PRIVMSG  :\x03"
                             "10",
                             0),
                  0u)
            << line;
}

TEST_F(Composition, LinesKeepTheTargetOfTheirOwnRequest)
{
    // At 5000 the last release time lies more than two seconds back, so the first idle call below
    // gets a line at once.
    testing::SetClock(5000);
    ASSERT_EQ(Say("!CP 11.11.1981 12.12.1980", "#chan"), "");
    // A plain message moves the current target to #elsewhere. The queued lines must not follow it,
    // as their address was written into them with the request.
    Say("hello", "#elsewhere");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Idle().rfind("PRIVMSG #chan :", 0), 0u);
        // A line goes out only when more than 2000 ms have passed since the one before, so 2000
        // would not be enough.
        testing::AdvanceClock(2001);
    }
}

}  // namespace
}  // namespace biocompat
