// How often the bot pings the service manager's watchdog. systemd asks for
// pings more often than WATCHDOG_USEC (a count of microseconds, 1 to
// 2^64 - 2); the bot pings at half of it, but never more often than once a
// second, so that a tiny value cannot spin the event loop, and never less
// often than once a day, so that a huge one cannot overflow a timer. A value
// systemd itself would not take is ignored: no pings, and a warning.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace biocompat::bot {

struct WatchdogPlan {
    std::optional<std::chrono::milliseconds> interval;  // nothing: no pings
    std::optional<std::string> warning;                 // for the log, once at the start
};

constexpr std::chrono::milliseconds ShortestWatchdogPing = std::chrono::seconds(1);
constexpr std::chrono::milliseconds LongestWatchdogPing = std::chrono::hours(24);

// usec and pid as WATCHDOG_USEC and WATCHDOG_PID give them; own_pid, this
// process's: another process's watchdog is none of the bot's business.
WatchdogPlan PlanWatchdog(const std::optional<std::string>& usec, const std::optional<std::string>& pid,
                          long own_pid);

}  // namespace biocompat::bot
