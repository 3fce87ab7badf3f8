// The two readings of the clock the plug-in needs: a monotonic count of
// milliseconds for pacing (immune to the wall clock being set back) and the
// local calendar year for dates written without a year or with two digits.
#pragma once

#include <cstdint>

namespace biocompat {

std::int64_t MonotonicMilliseconds();
int CurrentYear();

// Seam for tests: replaces both readings until UseSystemClock is called.
struct ClockSource {
    std::int64_t (*monotonic_milliseconds)();
    int (*current_year)();
};
void UseClock(ClockSource source);
void UseSystemClock();

}  // namespace biocompat
