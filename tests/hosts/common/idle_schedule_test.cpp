#include "hosts/common/idle_schedule.h"

#include <gtest/gtest.h>

namespace biocompat::host {
namespace {

using namespace std::chrono_literals;
using TimePoint = IdleSchedule::TimePoint;

const TimePoint Loaded{std::chrono::hours(1)};

// Calls that give nothing, as the schedule asks for them: after a few it
// asks for none.
void ExpectAsleepAfterAFewCalls(IdleSchedule& schedule)
{
    int calls = 0;
    while (schedule.Next() && calls < 10) {
        schedule.Called(*schedule.Next(), false);
        ++calls;
    }
    EXPECT_FALSE(schedule.Next());
    EXPECT_LE(calls, 3);
}

TEST(IdleSchedule, SleepsUntilAChatEventThenAsksAtOnce)
{
    IdleSchedule schedule(Loaded);
    EXPECT_FALSE(schedule.Next());
    schedule.ChatEvent(Loaded + 10s);
    EXPECT_EQ(schedule.Next(), Loaded + 10s);
}

TEST(IdleSchedule, AsksJustPastTwoSecondsAfterEachReleaseAndSleepsAfterTheAnswer)
{
    IdleSchedule schedule(Loaded);
    TimePoint now = Loaded + 10s;
    schedule.ChatEvent(now);
    for (int line = 0; line < 3; ++line) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(schedule.Next());
        now = *schedule.Next();
        schedule.Called(now, true);
        EXPECT_EQ(schedule.Next(), now + 2001ms);
    }
    // The call that ends the answer gives nothing; a few more show the queue is empty.
    const TimePoint end = *schedule.Next();
    ExpectAsleepAfterAFewCalls(schedule);

    // The next answer can start only 2 s after the call that ended this one.
    schedule.ChatEvent(end + 500ms);
    schedule.Called(end + 500ms, false);
    EXPECT_EQ(schedule.Next(), end + 2001ms);
}

// A request that comes just after the call that ended an answer, before the
// host has seen the queue empty, is taken by the plug-in: its first line
// comes a gap after that call, and the host must not sleep until then.
TEST(IdleSchedule, ARequestJustAfterAnAnswerEndedIsStillAskedFor)
{
    IdleSchedule schedule(Loaded);
    const TimePoint released = Loaded + 10s;
    schedule.ChatEvent(released);
    schedule.Called(released, true);
    const TimePoint end = released + 2001ms;  // the call that ends the answer
    schedule.Called(end, false);
    schedule.ChatEvent(end + 50ms);
    schedule.Called(end + 50ms, false);
    ASSERT_TRUE(schedule.Next());
    schedule.Called(*schedule.Next(), false);  // past the settling time
    EXPECT_EQ(schedule.Next(), end + 2001ms);
    // Nothing came after all: a few calls, then sleep.
    ExpectAsleepAfterAFewCalls(schedule);
}

TEST(IdleSchedule, AChatEventThatStartsNothingCostsOneCall)
{
    IdleSchedule schedule(Loaded);
    schedule.ChatEvent(Loaded + 1min);
    schedule.Called(Loaded + 1min, false);
    EXPECT_FALSE(schedule.Next());
}

TEST(IdleSchedule, SoonAfterLoadTheFirstLineWaitsForTheInterval)
{
    IdleSchedule schedule(Loaded);
    schedule.ChatEvent(Loaded + 1s);
    schedule.Called(Loaded + 1s, false);
    EXPECT_EQ(schedule.Next(), Loaded + 2001ms);
}

TEST(IdleSchedule, KeepsAskingWhileALineIsLate)
{
    IdleSchedule schedule(Loaded);
    schedule.ChatEvent(Loaded + 10s);
    schedule.Called(Loaded + 10s, true);
    schedule.Called(Loaded + 12001ms, false);  // the plug-in's clock lagged ours
    EXPECT_EQ(schedule.Next(), Loaded + 12051ms);
    schedule.Called(Loaded + 12051ms, true);
    EXPECT_EQ(schedule.Next(), Loaded + 14052ms);
}

}  // namespace
}  // namespace biocompat::host
