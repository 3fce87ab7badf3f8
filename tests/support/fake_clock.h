// A clock the tests set by hand, so that no test sleeps.
#pragma once

#include <cstdint>

namespace biocompat::testing {

void InstallFakeClock(std::int64_t milliseconds, int year);
void SetClock(std::int64_t milliseconds);
void AdvanceClock(std::int64_t milliseconds);
void SetClockYear(int year);
void RemoveFakeClock();

}  // namespace biocompat::testing
