#include "hosts/bot/flood_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace biocompat::bot {
namespace {

const TimePoint Start{seconds(1000)};

TEST(FloodGuard, ASenderPastTheBudgetIsIgnoredForAWhile)
{
    const FloodSettings settings{.lines = 4, .window = seconds(10), .ignore = seconds(60)};
    FloodGuard guard(settings, Start);
    int admitted = 0;
    for (int i = 0; i < 20; ++i)
        admitted += guard.Admit("bob", "flood.example", "#c", Start + milliseconds(100 * i));
    EXPECT_EQ(admitted, 4);
    EXPECT_FALSE(guard.Admit("bob", "flood.example", "#c", Start + seconds(59)));
    EXPECT_TRUE(guard.Admit("amy", "quiet.example", "#c", Start + seconds(1)));
    EXPECT_TRUE(guard.Admit("bob", "flood.example", "#c", Start + seconds(62)));
}

TEST(FloodGuard, AWindowOfTheBudgetIsFreshAfterItEnds)
{
    const FloodSettings settings{.lines = 3, .window = seconds(10)};
    FloodGuard guard(settings, Start);
    for (int window = 0; window < 5; ++window)
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(window);
            EXPECT_TRUE(guard.Admit("bob", "h", "#c", Start + seconds(10 * window + i)));
        }
}

TEST(FloodGuard, NickAndHostAreEachASender)
{
    const FloodSettings settings{.lines = 2};
    FloodGuard guard(settings, Start);
    EXPECT_TRUE(guard.Admit("a1", "same.host", "#c", Start));
    EXPECT_TRUE(guard.Admit("a2", "same.host", "#c", Start));
    EXPECT_FALSE(guard.Admit("a3", "same.host", "#c", Start)) << "a new nick from the same host";
    EXPECT_FALSE(guard.Admit("A3", "other.host", "#c", Start))
        << "the ignored nick, in another case, elsewhere";
}

TEST(FloodGuard, CtcpRepliesPerSenderInAllAndNotIntoAChannelFlood)
{
    const FloodSettings settings{.lines = 100,
                                 .window = seconds(10),
                                 .channel_lines = 5,
                                 .ctcp_interval = seconds(5),
                                 .ctcp_replies = 3};
    FloodGuard guard(settings, Start);
    EXPECT_TRUE(guard.MayAnswerCtcp("bob", "cpbot", Start));
    EXPECT_FALSE(guard.MayAnswerCtcp("bob", "cpbot", Start + seconds(4)));
    EXPECT_TRUE(guard.MayAnswerCtcp("bob", "cpbot", Start + seconds(5)));
    EXPECT_TRUE(guard.MayAnswerCtcp("amy", "cpbot", Start + seconds(5)));
    EXPECT_FALSE(guard.MayAnswerCtcp("cat", "cpbot", Start + seconds(6))) << "three in the window already";

    const TimePoint later = Start + seconds(100);
    for (int i = 0; i < 6; ++i) guard.Admit("u" + std::to_string(i), "h" + std::to_string(i), "#c", later);
    EXPECT_FALSE(guard.MayAnswerCtcp("dan", "#c", later)) << "the channel is in flood";
    EXPECT_TRUE(guard.MayAnswerCtcp("dan", "cpbot", later));
    EXPECT_TRUE(guard.MayAnswerCtcp("eve", "#c", later + seconds(11)));
}

TEST(FloodGuard, TracksABoundedNumberOfSenders)
{
    const FloodSettings settings;
    FloodGuard guard(settings, Start);
    for (int i = 0; i < 100000; ++i) {
        guard.Admit("n" + std::to_string(i), "h" + std::to_string(i), "#c" + std::to_string(i % 5000),
                    Start + milliseconds(i));
        ASSERT_LE(guard.tracked(), FloodGuard::MaxTracked) << i;
    }
}

TEST(FloodGuard, LogsAFewSendersByNameAndTheRestAsCounts)
{
    const FloodSettings settings{.lines = 1, .report = seconds(60)};
    FloodGuard guard(settings, Start);
    for (int sender = 0; sender < 50; ++sender)
        for (int i = 0; i < 100; ++i)
            guard.Admit("f" + std::to_string(sender), "h" + std::to_string(sender), "#c", Start);
    guard.MayAnswerCtcp("f0", "#c", Start);
    guard.CountShed(7);
    const auto now = guard.TakeLog(Start + seconds(1));
    EXPECT_EQ(now.size(), 5u) << "senders named one by one, up to five a report";
    EXPECT_EQ(guard.NextReport(), Start + seconds(60));
    const auto report = guard.TakeLog(Start + seconds(60));
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find("ignored 4950 lines (50 senders past their budget)"), std::string::npos)
        << report[0];
    EXPECT_NE(report[0].find("7 queued lines dropped"), std::string::npos) << report[0];
    EXPECT_TRUE(guard.TakeLog(Start + seconds(200)).empty()) << "nothing to report";
    EXPECT_EQ(guard.NextReport(), TimePoint::max());
}

}  // namespace
}  // namespace biocompat::bot
