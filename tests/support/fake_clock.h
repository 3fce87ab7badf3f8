// A clock the tests set by hand, so that no test sleeps: the plug-in's
// (milliseconds and the year, installed in its place), and the times on the
// hosts' steady clock that the tests hand in themselves.
#pragma once

#include <chrono>
#include <cstdint>

namespace biocompat::testing {

// Where a test's steady clock starts: far enough past the clock's epoch that
// the test may look back from it (Start - 60s) and stay past it.
inline constexpr std::chrono::steady_clock::time_point Start{std::chrono::seconds(1000)};
// For the rules that look back hours (the fair share's recent readings, how
// long someone has been in a channel): ten hours in, so that the epoch, a
// time never had, is long before anything the test does.
inline constexpr std::chrono::steady_clock::time_point LateStart{std::chrono::hours(10)};

void InstallFakeClock(std::int64_t milliseconds, int year);
void SetClock(std::int64_t milliseconds);
void AdvanceClock(std::int64_t milliseconds);
void SetClockYear(int year);
void RemoveFakeClock();

}  // namespace biocompat::testing
