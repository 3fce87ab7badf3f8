// The bot's one notion of time. Everything that waits or paces (throttle,
// backoff, liveness, the SASL time-out) is handed the current time as a
// TimePoint instead of reading a clock itself, so the tests can fake it.
#pragma once

#include <chrono>

namespace biocompat::bot {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

}  // namespace biocompat::bot
