/*
 * Drives the outgoing-line throttle with made-up time points, so nothing here sleeps. Each test
 * pushes lines, drains them with PopAll at chosen moments and compares what came out. A drain
 * spends the burst and later ones build on that, so the order of the calls within a test matters.
 */
#include "hosts/bot/throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace biocompat::bot {
namespace {

const TimePoint Start{seconds(1000)};

// The lines popped at one moment.
std::vector<std::string> PopAll(Throttle& throttle, TimePoint now)
{
    // An empty result can mean an empty queue or a spent burst; tests that must tell them apart
    // also ask size() or empty().
    std::vector<std::string> lines;
    while (auto line = throttle.Pop(now)) lines.push_back(*line);
    return lines;
}

TEST(Throttle, BurstOfFourThenOneLineEveryTwoSeconds)
{
    Throttle throttle(Start);
    for (int i = 1; i <= 8; ++i) ASSERT_TRUE(throttle.Push("PRIVMSG #c :" + std::to_string(i)));

    struct Step {
        const char* name;
        Duration at;
        std::vector<std::string> sent;
    };
    const Step steps[] = {
        {"burst", seconds(0), {"PRIVMSG #c :1", "PRIVMSG #c :2", "PRIVMSG #c :3", "PRIVMSG #c :4"}},
        {"just before the interval", milliseconds(1999), {}},
        {"one interval", seconds(2), {"PRIVMSG #c :5"}},
        {"still within the next", milliseconds(3999), {}},
        {"two intervals", seconds(4), {"PRIVMSG #c :6"}},
        {"a long pause refills more than one", seconds(9), {"PRIVMSG #c :7", "PRIVMSG #c :8"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(PopAll(throttle, Start + step.at), step.sent);
    }
}

TEST(Throttle, IdleTimeRefillsNoMoreThanTheBurst)
{
    Throttle throttle(Start);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(throttle.Push("PRIVMSG #c :x"));
    // An hour holds 1800 intervals, yet only four of the six lines may go.
    EXPECT_EQ(PopAll(throttle, Start + std::chrono::hours(1)).size(), 4u);
    EXPECT_EQ(PopAll(throttle, Start + std::chrono::hours(1) + seconds(2)).size(), 1u);
}

TEST(Throttle, PongAndQuitJumpTheQueueAndNeverWait)
{
    Throttle throttle(Start);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(throttle.Push("PRIVMSG #c :x"));
    EXPECT_EQ(PopAll(throttle, Start).size(), 4u);  // bucket empty now
    ASSERT_TRUE(throttle.Push("PONG :irc.example"));
    ASSERT_TRUE(throttle.Push("QUIT :bye"));
    // Ten milliseconds earn no ordinary line, so only the priority ones come out, in the order
    // pushed. The two PRIVMSG lines left of six must still be queued.
    EXPECT_EQ(PopAll(throttle, Start + milliseconds(10)),
              (std::vector<std::string>{"PONG :irc.example", "QUIT :bye"}));
    EXPECT_EQ(throttle.size(), 2u);
}

TEST(Throttle, PriorityLaneIsOnlyPongAndQuit)
{
    struct Row {
        const char* line;
        bool priority;
    };
    // The whole command word has to match: "PONGO x" merely begins like PONG, and a PONG inside a
    // message's text does not count.
    const Row rows[] = {{"PONG :x", true},      {"PONG", true},         {"QUIT", true},
                        {"QUIT :bye", true},     {"PRIVMSG #c :PONG", false}, {"PONGO x", false},
                        {"NOTICE bob :x", false}, {"PING :x", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(Throttle::IsPriority(row.line), row.priority);
    }
}

TEST(Throttle, RefusesLinesBeyondItsCapacity)
{
    // Both lanes share the capacity: two PRIVMSG lines and a PONG fill the three places.
    Throttle throttle(Start, {.burst = 4, .interval = seconds(2), .capacity = 3});
    EXPECT_TRUE(throttle.Push("PRIVMSG #c :1"));
    EXPECT_TRUE(throttle.Push("PRIVMSG #c :2"));
    EXPECT_TRUE(throttle.Push("PONG :x"));
    EXPECT_FALSE(throttle.Push("PRIVMSG #c :4"));
    EXPECT_EQ(PopAll(throttle, Start), (std::vector<std::string>{"PONG :x", "PRIVMSG #c :1", "PRIVMSG #c :2"}));
    EXPECT_TRUE(throttle.Push("PRIVMSG #c :5"));
}

TEST(Throttle, ResetEmptiesTheQueueAndRefillsTheBucket)
{
    Throttle throttle(Start);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(throttle.Push("PRIVMSG #c :x"));
    PopAll(throttle, Start);
    // One second is half an interval and would earn nothing, so the four lines sent below can only
    // come from the reset.
    throttle.Reset(Start + seconds(1));
    EXPECT_TRUE(throttle.empty());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(throttle.Push("PRIVMSG #c :y"));
    EXPECT_EQ(PopAll(throttle, Start + seconds(1)).size(), 4u);
}

TEST(Throttle, ClockSetBackSendsNothingEarly)
{
    Throttle throttle(Start);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(throttle.Push("PRIVMSG #c :x"));
    PopAll(throttle, Start);
    // Waiting is measured anew from the earlier time: nothing at -30 s or -29 s, then one line at
    // -28 s, a full interval on.
    EXPECT_TRUE(PopAll(throttle, Start - seconds(30)).empty());
    EXPECT_TRUE(PopAll(throttle, Start - seconds(29)).empty());
    EXPECT_EQ(PopAll(throttle, Start - seconds(28)).size(), 1u);
}

}  // namespace
}  // namespace biocompat::bot
