#include "hosts/bot/policy/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace biocompat::bot {
namespace {

using std::chrono::milliseconds;

// Half of what the manager watches, between a second and a day, computed
// without overflow for every count systemd can set; what it cannot set, and
// another process's watchdog, mean no pings.
TEST(PlanWatchdog, PingsAtHalfTheIntervalWithinASecondAndADay)
{
    struct Row {
        std::optional<std::string> usec;
        std::optional<std::string> pid;
        std::optional<milliseconds> interval;
        bool warned;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, std::nullopt, false},
        {"30000000", std::nullopt, milliseconds(15000), false},
        {"30000000", "4242", milliseconds(15000), false},
        {"30000000", "4243", std::nullopt, false},  // someone else's
        {"2000000", std::nullopt, milliseconds(1000), false},
        {"2000001", std::nullopt, milliseconds(1000), false},
        // Too short to serve: a ping a second, and a warning that says so.
        {"1", std::nullopt, milliseconds(1000), true},
        {"2", std::nullopt, milliseconds(1000), true},
        {"400000", std::nullopt, milliseconds(1000), true},
        // Huge: a day, whatever the count (2^62, 2^63, 2^64 - 2).
        {"4611686018427387904", std::nullopt, std::chrono::hours(24), false},
        {"9223372036854775808", std::nullopt, std::chrono::hours(24), false},
        {"18446744073709551614", std::nullopt, std::chrono::hours(24), false},
        {"172800000000", std::nullopt, std::chrono::hours(24), false},
        // Not systemd's: no pings, a warning.
        {"0", std::nullopt, std::nullopt, true},
        {"18446744073709551615", std::nullopt, std::nullopt, true},
        {"18446744073709551616", std::nullopt, std::nullopt, true},
        {"-5", std::nullopt, std::nullopt, true},
        {"30s", std::nullopt, std::nullopt, true},
        {"", std::nullopt, std::nullopt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.usec.value_or("(unset)") + " pid " + row.pid.value_or("(unset)"));
        const WatchdogPlan plan = PlanWatchdog(row.usec, row.pid, 4242);
        EXPECT_EQ(plan.interval, row.interval);
        EXPECT_EQ(plan.warning.has_value(), row.warned) << plan.warning.value_or("");
        if (plan.interval) {
            EXPECT_GE(*plan.interval, ShortestWatchdogPing);
            EXPECT_LE(*plan.interval, LongestWatchdogPing);
        }
    }
}

}  // namespace
}  // namespace biocompat::bot
