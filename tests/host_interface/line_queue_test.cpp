// The paced release of an answer and the busy notice, on the fake clock.
#include "host_interface/line_queue.h"

#include <gtest/gtest.h>

#include "host_interface/module_state.h"
#include "support/cp1251.h"
#include "support/plugin_fixture.h"

namespace biocompat {
namespace {

using testing::AdvanceClock;
using testing::Cp1251;
using testing::SetClock;

// Begins with the blank after the nick, so a test puts "NOTICE" and the nick in front.
const std::string BusyTail = Cp1251(" :Подождите, выполняется предыдущий запрос!");
constexpr const char* Request = "!CP 11.11.1981 12.12.1980";

class LineRelease : public testing::PluginTest {
protected:
    // Idle calls one second apart from `from`, each reply in order.
    std::vector<std::string> IdleEverySecond(std::int64_t from, int count)
    {
        std::vector<std::string> replies;
        for (int i = 0; i < count; ++i) {
            // The time is set rather than advanced, so reply i belongs to the moment from + 1000 *
            // i, whatever the clock showed before.
            SetClock(from + 1000 * i);
            replies.push_back(Idle());
        }
        return replies;
    }
};

TEST_F(LineRelease, ReleasesOneLineOnEveryThirdCallOneSecondApartThenResets)
{
    SetClock(100);
    ASSERT_EQ(Say(Request), "");
    // Copied because the reset at the end of the run empties LineQueue.
    const std::vector<std::string> queued = LineQueue;
    ASSERT_EQ(queued.size(), 3u);

    // Loaded at 0: calls at 1000 and 2000 are not more than 2 s after it.
    const auto replies = IdleEverySecond(1000, 12);
    // Time counts from the last release. The calls at 3000, 6000 and 9000 are the first to come
    // more than 2000 ms after the one before, so they carry the lines. The call at 12000 finds
    // none left and only resets the queue.
    const std::vector<std::string> expected = {"", "", queued[0], "", "", queued[1],
                                               "", "", queued[2], "", "", ""};
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(QueuePosition, 0u);  // the call at 12000 was the reset
    EXPECT_TRUE(LineQueue.empty());
}

TEST_F(LineRelease, NothingIsReleasedAtExactlyTwoSeconds)
{
    SetClock(5000);
    Say(Request);
    EXPECT_NE(Idle(), "");  // load lies 5 s back: the first line goes at once
    // The first line left at 5000. At 7000 exactly 2000 ms have passed, which is not yet enough;
    // at 7001 the second line goes.
    AdvanceClock(2000);
    EXPECT_EQ(Idle(), "");
    AdvanceClock(1);
    EXPECT_NE(Idle(), "");
}

TEST_F(LineRelease, CommandWhileReleasingGetsTheBusyNoticeToItsSender)
{
    SetClock(5000);
    Say(Request, "#chan", "bob");
    Idle();
    // The command is typed in Cyrillic letters here and counts as well. The notice goes to carol
    // herself, not to the channel she wrote in.
    EXPECT_EQ(Say(Cp1251("!ср 01.01.2000 01.01.2000"), "#other", "carol"), "NOTICE carol" + BusyTail);
    // The refused request adds no lines and does not move the position, which is 2 because one
    // line has gone out.
    EXPECT_EQ(LineQueue.size(), 3u);
    EXPECT_EQ(QueuePosition, 2u);
    // A plain message meanwhile only moves the target.
    EXPECT_EQ(Say("hi", "#other", "carol"), "");
    EXPECT_EQ(Target(), "#other");
}

TEST_F(LineRelease, BusyNoticeNickIsCutToItsSafeForm)
{
    struct Row {
        const char* name;
        const char* sender;
        const char* expected_nick;
    };
    const Row rows[] = {
        {"stops at the first blank", "carol :x\r\nQUIT", "carol"},
        {"a leading ':' leaves no nick", ":carol", ""},
        {"several leading colons", "::carol x", ""},
        {"a colon inside is kept", "car:ol", "car:ol"},
    };
    SetClock(5000);
    // One request serves all rows: no idle call follows, so nothing is released and the queue
    // stays busy.
    Say(Request);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty nick leaves two blanks in a row, one from "NOTICE " and one from the tail.
        EXPECT_EQ(Say(Request, "#chan", row.sender), "NOTICE " + std::string(row.expected_nick) + BusyTail);
    }
}

TEST_F(LineRelease, NonBlankSixthNeverReleases)
{
    SetClock(5000);
    Say(Request);
    // Far more than two seconds have passed, so only the filled sixth argument can be what holds
    // the line back.
    SetClock(60000);
    EXPECT_EQ(Call("hello", "#chan", "bob", "bob@host"), "");
    EXPECT_EQ(Call(Request, "#chan", "bob", "bob@host"), "NOTICE bob" + BusyTail);
    EXPECT_EQ(QueuePosition, 1u);
}

TEST_F(LineRelease, SixthOfBlanksAndControlBytesCountsAsBlank)
{
    SetClock(5000);
    Say(Request);
    // A released line stays in LineQueue until the reset and only the position moves on, so it can
    // still be compared here.
    EXPECT_EQ(Call("", "", "", " \t\x01 "), LineQueue[0]);
}

TEST_F(LineRelease, CommandInAReleasingCallIsNeitherAnsweredNorRemembered)
{
    SetClock(5000);
    Say(Request);
    const std::string first = LineQueue[0];
    // The blank sixth argument makes this a releasing call, and the due line takes the whole
    // reply. The command gets no busy notice, sets no target and is not kept for later, so carol
    // would have to send it again.
    EXPECT_EQ(Call("!CP 01.01.2000 01.01.2000", "#other", "carol", ""), first);
    EXPECT_EQ(Target(), "#chan");
    EXPECT_EQ(LineQueue.size(), 3u);
}

TEST_F(LineRelease, NextCommandIsAcceptedAfterTheReset)
{
    SetClock(5000);
    Say(Request);
    // Three calls release the three lines; the fourth performs the reset, without which the next
    // request would be refused as busy.
    for (int i = 0; i < 4; ++i) {
        AdvanceClock(2001);
        Idle();
    }
    ASSERT_EQ(QueuePosition, 0u);
    EXPECT_EQ(Say("!CP 01.01.2000 01.01.2000"), "");
    EXPECT_EQ(QueuePosition, 1u);
}

TEST_F(LineRelease, LongLineGoesOutCutTo255Characters)
{
    // The long channel name becomes part of every line and helps to bring the third above 255
    // characters.
    const std::string channel = "#" + std::string(40, 'c');
    SetClock(5000);
    Say("!CP 01.01.2000 01.01.2000", channel);  // all four values high
    // Checks that the case still tests something: LineQueue holds the line uncut, and the cut is
    // made only on release.
    ASSERT_GT(LineQueue[2].size(), 255u);
    const std::string third = LineQueue[2];
    std::vector<std::string> released;
    for (int i = 0; i < 3; ++i) {
        released.push_back(Idle());
        AdvanceClock(2001);
    }
    EXPECT_EQ(released[2], third.substr(0, 255));
}

TEST_F(LineRelease, ClockThatStandsStillReleasesNothing)
{
    SetClock(5000);
    Say(Request);
    Idle();
    // The first line went out at this same moment, so the elapsed time stays 0. The number of
    // calls does not count, only the clock.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(Idle(), "");
    EXPECT_EQ(QueuePosition, 2u);
}

TEST_F(LineRelease, UnloadDropsQueuedLines)
{
    SetClock(5000);
    Say(Request);
    // Unloading has to clear the position along with the lines, since a position other than 0
    // would make the next request look busy.
    PluginUnload();
    EXPECT_TRUE(LineQueue.empty());
    EXPECT_EQ(QueuePosition, 0u);
}

}  // namespace
}  // namespace biocompat
