// When the loop wakes for timers that fall close together (WakePlan).
#include "hosts/bot/policy/wake_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace biocompat::bot {
namespace {

const TimePoint Now{seconds(1000)};

TEST(WakePlan, TimersCloseTogetherShareOneWakeUpAndNoneGoesPastItsSlack)
{
    struct Timer {
        int due_ms;  // after Now
        int slack_ms;
    };
    struct Row {
        const char* name;
        std::vector<Timer> timers;
        std::optional<int> wake_ms;  // after Now
    };
    const Row rows[] = {
        {"nothing", {}, std::nullopt},
        {"one alone, at its time", {{500, 25}}, 500},
        {"one due already: now", {{-5, 25}, {10, 25}}, 0},
        {"one due now", {{0, 0}, {10, 1000}}, 0},
        {"a queued line, a count for the log and a call of the plug-in",
         {{100, 25}, {101, 1000}, {116, 25}},
         116},
        {"the second too far: each at its time", {{100, 25}, {140, 25}}, 100},
        {"the latest within the first one's slack", {{10, 25}, {30, 25}, {35, 25}}, 35},
        {"a short slack added later still bounds the wake", {{10, 1000}, {20, 5}, {200, 25}}, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WakePlan plan(Now);
        for (const Timer& timer : row.timers)
            plan.Add(Now + milliseconds(timer.due_ms), milliseconds(timer.slack_ms));
        const auto wake = plan.At();
        ASSERT_EQ(wake.has_value(), row.wake_ms.has_value());
        if (!wake) continue;
        EXPECT_EQ(*wake, Now + milliseconds(*row.wake_ms));
        // Whatever is due by the wake is done then, each within its slack,
        // and whatever is not due yet is not late either.
        for (const Timer& timer : row.timers) {
            if (Now + milliseconds(timer.due_ms) <= *wake) {
                EXPECT_LE(*wake, std::max(Now, Now + milliseconds(timer.due_ms + timer.slack_ms)));
            }
        }
    }
    WakePlan at_the_end(Now);
    at_the_end.Add(TimePoint::max() - milliseconds(1), seconds(1));
    at_the_end.Add(std::nullopt, seconds(1));
    EXPECT_EQ(at_the_end.At(), TimePoint::max() - milliseconds(1))
        << "no overflow, nothing for an empty time";
}

}  // namespace
}  // namespace biocompat::bot
