/*
 * Both public readings call through ActiveClock, a pair of function pointers that starts as the
 * system pair; UseClock replaces it and UseSystemClock restores it. The platform differences stay
 * inside the two system functions.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

namespace biocompat {
namespace {

std::int64_t SystemMonotonicMilliseconds()
{
#ifdef _WIN32
    return static_cast<std::int64_t>(GetTickCount64());
#else
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
#endif
}

int SystemCurrentYear()
{
#ifdef _WIN32
    SYSTEMTIME local;
    GetLocalTime(&local);
    return local.wYear;
#else
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // 1970 stands in when the time cannot be broken down into local fields.
    if (localtime_r(&now, &local) == nullptr) return 1970;
    // tm_year counts from 1900, so 126 gives 2026.
    return local.tm_year + 1900;
#endif
}

constexpr ClockSource SystemClock{SystemMonotonicMilliseconds, SystemCurrentYear};
ClockSource ActiveClock = SystemClock;

}  // namespace

std::int64_t MonotonicMilliseconds() { return ActiveClock.monotonic_milliseconds(); }
int CurrentYear() { return ActiveClock.current_year(); }
void UseClock(ClockSource source) { ActiveClock = source; }
void UseSystemClock() { ActiveClock = SystemClock; }

}  // namespace biocompat
