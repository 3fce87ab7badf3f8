/*
 * Replaces the plug-in's clock with functions that read two shared variables, so later changes to
 * the time or year show at once, without installing again, until RemoveFakeClock restores the
 * system clock.
 */
#include "support/fake_clock.h"

#include "platform/clock.h"

namespace biocompat::testing {
namespace {

std::int64_t FakeMilliseconds = 0;
int FakeYear = 2026;

}  // namespace

void InstallFakeClock(std::int64_t milliseconds, int year)
{
    FakeMilliseconds = milliseconds;
    FakeYear = year;
    UseClock({[] { return FakeMilliseconds; }, [] { return FakeYear; }});
}

void SetClock(std::int64_t milliseconds) { FakeMilliseconds = milliseconds; }
void AdvanceClock(std::int64_t milliseconds) { FakeMilliseconds += milliseconds; }
void SetClockYear(int year) { FakeYear = year; }
void RemoveFakeClock() { UseSystemClock(); }

}  // namespace biocompat::testing
