/*
 * Puts made-up chat traffic through a FloodGuard and checks whom it admits, ignores, answers and
 * reports. Time is an argument counted from Start, so an ignore of a minute passes without
 * waiting. Admit charges a line to its sender's budget, Hear lets chat by without charging it to
 * the sender, and MayAnswerCtcp has limits of its own. A guard carries its counts and ignores from
 * call to call, so the order of calls within a test is part of the case.
 */
#include "hosts/bot/policy/flood_guard.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace biocompat::bot {
namespace {

using biocompat::testing::Start;

TEST(FloodGuard, ASenderPastTheBudgetIsIgnoredForAWhile)
{
    const FloodSettings settings{.lines = 4, .window = seconds(10), .ignore = seconds(60)};
    FloodGuard guard(settings, Start);
    int admitted = 0;
    for (int i = 0; i < 20; ++i)
        admitted += guard.Admit("bob", "flood.example", "#c", Start + milliseconds(100 * i));
    EXPECT_EQ(admitted, 4);
    // The fifth line, at 0.4 s, went past the budget of 4, so the ignore ends at about 60.4 s: 59
    // s is inside it, 62 s is not. The line refused here must not start the minute again.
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
            // Lines fall at 0, 1, 2, then 10, 11, 12 s and so on. The one at exactly 10 s has to
            // open a new window; as a fourth line of the old one it would be refused.
            EXPECT_TRUE(guard.Admit("bob", "h", "#c", Start + seconds(10 * window + i)));
        }
}

// Nobody is ignored for another's lines: a nick's budget follows the person
// who holds it, and a host carries three times a nick's.
TEST(FloodGuard, NoInnocentIsIgnoredForAnothersLines)
{
    struct Line {
        const char* nick;
        const char* host;
        int times = 1;
    };
    struct Row {
        const char* name;
        std::vector<Line> before;
        std::vector<std::pair<const char*, const char*>> nick_changes;  // from, to
        std::vector<const char*> quits;
        Line then;
        bool admitted;
    };
    // Seven lines are one past the default nick budget of 6 but far below the host's 3 * 6 = 18,
    // so the first five rows turn on the nick alone. The gateway nicks send 6 at most, so that
    // none is ignored itself: after 6 + 6 + 6 alice's line is the host's 19th, after 6 + 6 + 5 it
    // is the 18th and still fits.
    const Row rows[] = {
        {"a troll's nick, taken after it quit",
         {{"alice", "troll.example", 7}},
         {},
         {"alice"},
         {"alice", "home.example"},
         true},
        {"a troll's nick, given up with a nick change",
         {{"alice", "troll.example", 7}},
         {{"alice", "troll"}},
         {},
         {"alice", "home.example"},
         true},
        {"the troll under its new nick",
         {{"alice", "troll.example", 7}},
         {{"alice", "troll"}},
         {},
         {"troll", "troll.example"},
         false},
        {"the troll while it holds the nick, from anywhere",
         {{"alice", "troll.example", 7}},
         {},
         {},
         {"ALICE", "home.example"},
         false},
        {"another nick on the troll's host",
         {{"troll", "gateway.example", 7}},
         {},
         {},
         {"alice", "gateway.example"},
         true},
        {"a host past three budgets",
         {{"t1", "gateway.example", 6}, {"t2", "gateway.example", 6}, {"t3", "gateway.example", 6}},
         {},
         {},
         {"alice", "gateway.example"},
         false},
        {"a host within three budgets",
         {{"t1", "gateway.example", 6}, {"t2", "gateway.example", 6}, {"t3", "gateway.example", 5}},
         {},
         {},
         {"alice", "gateway.example"},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FloodSettings settings;  // 6 lines in 10 s
        FloodGuard guard(settings, Start);
        TimePoint now = Start;
        for (const Line& line : row.before)
            for (int i = 0; i < line.times; ++i)
                guard.Admit(line.nick, line.host, "cpbot", now += milliseconds(10));
        for (const auto& [from, to] : row.nick_changes) guard.NickChanged(from, to);
        for (const char* nick : row.quits) guard.Quit(nick);
        // One second on, the earlier lines are still inside the 10 s window; beyond it the full
        // host would have its budget back.
        EXPECT_EQ(guard.Admit(row.then.nick, row.then.host, "cpbot", now + seconds(1)), row.admitted);
    }
}

// Chat in a channel counts toward the channel, not against the sender.
TEST(FloodGuard, ChatIsHeardWhateverItsAmount)
{
    const FloodSettings settings{.lines = 6, .channel_lines = 30};
    FloodGuard guard(settings, Start);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(guard.Hear("chatty", "home.example", "#c", Start + milliseconds(50 * i))) << i;
    // A flood in #c does not stop a reply asked for in private, but it does stop one into #c, even
    // for dan, who has said nothing.
    EXPECT_TRUE(guard.MayAnswerCtcp("chatty", "cpbot", Start + seconds(5)));
    EXPECT_FALSE(guard.MayAnswerCtcp("dan", "#c", Start + seconds(5))) << "but the channel is in flood";
    // What turns out to be for the bot counts, from the next line on.
    for (int i = 0; i < 7; ++i) guard.CountAddressed("chatty", "home.example", Start + seconds(6));
    // Seven addressed lines are one past the budget of 6, and the ignore they start stops plain
    // chat too.
    EXPECT_FALSE(guard.Hear("chatty", "home.example", "#c", Start + seconds(6)));
}

// With the table full of senders being ignored, and more coming, a newcomer
// is still counted.
TEST(FloodGuard, ANewcomerGetsItsBudgetWhileIgnoredSendersFillTheTable)
{
    const FloodSettings settings;  // 6 lines in 10 s, 60 s ignored
    FloodGuard guard(settings, Start);
    TimePoint now = Start;
    int strangers = 0;
    // The number of strangers runs on between calls, so a later flood brings new nicks and hosts.
    // Seven lines at one moment put a sender one past its budget, which makes it an ignored one.
    const auto flood = [&](int senders) {
        for (int s = 0; s < senders; ++s, ++strangers) {
            now += std::chrono::microseconds(100);
            for (int i = 0; i < 7; ++i)
                guard.Admit("f" + std::to_string(strangers), "h" + std::to_string(strangers), "cpbot", now);
        }
    };
    flood(3000);
    int admitted = 0;
    for (int i = 0; i < 30; ++i) {
        admitted += guard.Admit("newcomer", "new.example", "cpbot", now += milliseconds(100));
        flood(100);
    }
    // The 30 rounds take 110 ms each, 3.3 s together, and so stay in one window. More than 6 would
    // mean the newcomer's count was pushed out and begun again, fewer that it found no room.
    EXPECT_EQ(admitted, 6);
    EXPECT_LE(guard.tracked(), FloodGuard::MaxTracked);
    EXPECT_FALSE(
        guard.Admit("f" + std::to_string(strangers - 1), "h" + std::to_string(strangers - 1), "cpbot", now))
        << "the latest ignores are kept";
}

// An ignore holds until it ends, however many others come: 3,000 flooding
// senders, and past that as many as the table holds, push out counts, never
// an ignore; once only ignores are left, a new sender is not counted (nor
// answered) rather than one of them forgotten. The table stays bounded.
TEST(FloodGuard, AnIgnoreHoldsUntilItEndsWhateverFloodsAfterIt)
{
    const FloodSettings settings;  // 6 lines in 10 s, 60 s ignored
    struct Row {
        const char* name;
        int flooders;
        bool newcomer_counted;
    };
    const Row rows[] = {
        {"3,000 flooders", 3000, true},
        {"more flooders than the table holds", static_cast<int>(FloodGuard::MaxTracked), false},
        {"100,000 flooders", 100000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FloodGuard guard(settings, Start);
        TimePoint now = Start;
        for (int i = 0; i < 7; ++i) guard.Admit("troll", "troll.example", "cpbot", now);
        ASSERT_TRUE(guard.Ignored("troll", "troll.example", now));
        // Quiet chatters, whose counts are what may go.
        for (int i = 0; i < 2000; ++i)
            guard.Admit("quiet" + std::to_string(i), "q" + std::to_string(i), "cpbot",
                        now += milliseconds(1));
        for (int s = 0; s < row.flooders; ++s) {
            now += std::chrono::microseconds(500);
            for (int i = 0; i < 7; ++i)
                guard.Admit("f" + std::to_string(s), "h" + std::to_string(s), "cpbot", now);
            ASSERT_LE(guard.tracked(), FloodGuard::MaxTracked) << s;
        }
        // The longest row takes 2 s of quiet chatters and 100,000 * 0.5 ms of flooders, 52 s in
        // all. Past 60 s the troll's ignore would have ended by itself, and the checks below would
        // say nothing about the table.
        ASSERT_LT(now, Start + seconds(59)) << "all within the troll's minute";
        EXPECT_TRUE(guard.Ignored("troll", "troll.example", now)) << "the first ignore holds";
        EXPECT_FALSE(guard.Admit("troll", "troll.example", "cpbot", now));
        EXPECT_TRUE(guard.Ignored("f0", "h0", now)) << "and the first flooder's";
        EXPECT_EQ(guard.Admit("newcomer", "new.example", "cpbot", now), row.newcomer_counted);
        // Once the ignores end, there is room again for everyone.
        now = Start + seconds(200);
        // The last flooder is ignored from 52 s at the latest, so until 112 s; at 200 s no ignore
        // is left.
        EXPECT_FALSE(guard.Ignored("troll", "troll.example", now));
        EXPECT_TRUE(guard.Admit("newcomer", "new.example", "cpbot", now));
        EXPECT_TRUE(guard.Admit("troll", "troll.example", "cpbot", now));
    }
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
    // A refused request has to leave no trace: it neither delays bob's next reply, due at exactly
    // 5 s, nor uses up one of the three. If it were counted, amy's at 5 s would be the fourth.
    EXPECT_FALSE(guard.MayAnswerCtcp("bob", "cpbot", Start + seconds(4)));
    EXPECT_TRUE(guard.MayAnswerCtcp("bob", "cpbot", Start + seconds(5)));
    EXPECT_TRUE(guard.MayAnswerCtcp("amy", "cpbot", Start + seconds(5)));
    // cat has had no reply yet, but those at 0, 5 and 5 s are all within the 10 s window.
    EXPECT_FALSE(guard.MayAnswerCtcp("cat", "cpbot", Start + seconds(6))) << "three in the window already";

    const TimePoint later = Start + seconds(100);
    for (int i = 0; i < 6; ++i) guard.Admit("u" + std::to_string(i), "h" + std::to_string(i), "#c", later);
    EXPECT_FALSE(guard.MayAnswerCtcp("dan", "#c", later)) << "the channel is in flood";
    // The reply comes at the very moment dan was refused in #c, so that refusal did not start his
    // 5 s interval.
    EXPECT_TRUE(guard.MayAnswerCtcp("dan", "cpbot", later));
    EXPECT_TRUE(guard.MayAnswerCtcp("eve", "#c", later + seconds(11)));
}

TEST(FloodGuard, TracksABoundedNumberOfSenders)
{
    const FloodSettings settings;
    FloodGuard guard(settings, Start);
    // One line from each nick and host starts no ignore, so here the bound is tried on plain
    // counts, over 100 s of traffic.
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
    // Of a sender's 100 lines one fits the budget and 99 are refused, which makes the 50 * 99 =
    // 4950 in the report.
    for (int sender = 0; sender < 50; ++sender)
        for (int i = 0; i < 100; ++i)
            guard.Admit("f" + std::to_string(sender), "h" + std::to_string(sender), "#c", Start);
    guard.MayAnswerCtcp("f0", "#c", Start);
    guard.CountShed(7);
    const auto now = guard.TakeLog(Start + seconds(1));
    EXPECT_EQ(now.size(), 5u) << "senders named one by one, up to five a report";
    EXPECT_EQ(guard.NextReport(), Start + seconds(60));
    // The five senders already named stay in the totals: this summary still counts all 50. Taking
    // it empties the log, so nothing is due afterwards.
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
