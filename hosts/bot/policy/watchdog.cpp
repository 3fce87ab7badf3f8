/*
 * Turns the two environment values into a ping interval, a warning or neither, without reading the
 * environment or starting a timer itself. The process id is checked first, so a bad interval meant
 * for another process gives no warning.
 */
#include "hosts/bot/policy/watchdog.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace biocompat::bot {
namespace {

std::optional<std::uint64_t> Unsigned(const std::string& text)
{
    std::uint64_t value = 0;
    // from_chars takes no sign or leading blank here and reports overflow; the check of end also
    // turns down trailing text, as in "10s".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

WatchdogPlan PlanWatchdog(const std::optional<std::string>& usec, const std::optional<std::string>& pid,
                          long own_pid)
{
    if (!usec) return {};
    if (pid) {
        const auto watched = Unsigned(*pid);
        // An unreadable pid counts as another process's. own_pid is tested for its sign before the
        // cast, which would turn a negative one into a huge number.
        if (!watched || own_pid < 0 || *watched != static_cast<std::uint64_t>(own_pid)) return {};
    }
    const auto value = Unsigned(*usec);
    // systemd's own range: a positive count below "infinity" (2^64 - 1).
    if (!value || *value == 0 || *value == std::numeric_limits<std::uint64_t>::max())
        return {std::nullopt, "WATCHDOG_USEC=" + usec->substr(0, 40) +
                                  " is not a watchdog interval the service manager sets: not pinging it"};
    // Half the interval, in whole milliseconds, in unsigned arithmetic:
    // nothing here can overflow, and the timer gets at most a day.
    const std::uint64_t half_ms = *value / 2000;
    const auto shortest = static_cast<std::uint64_t>(ShortestWatchdogPing.count());
    const auto longest = static_cast<std::uint64_t>(LongestWatchdogPing.count());
    WatchdogPlan plan;
    // 30,000,000 microseconds give 15,000 ms and are used as they are; 1,000,000 give 500 ms and
    // are raised to 1,000 with the warning. Values under 2,000 divide to 0 and end here too.
    if (half_ms < shortest) {
        plan.interval = ShortestWatchdogPing;
        plan.warning = "WATCHDOG_USEC=" + *usec +
                       " asks for a ping more often than every second; pinging every second, so the "
                       "service manager may take the bot for stuck (WatchdogSec= of 2 s or more avoids it)";
    } else if (half_ms > longest) {
        // No warning is needed: pinging more often than asked still satisfies the watchdog.
        plan.interval = LongestWatchdogPing;
    } else {
        plan.interval = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(half_ms));
    }
    return plan;
}

}  // namespace biocompat::bot
