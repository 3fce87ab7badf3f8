// What a running process has cost so far, read from /proc: its context
// switches (each a wake-up or a preemption) and its time on the CPU, summed
// over all its threads.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace biocompat::bench {

struct ProcessLoad {
    long long context_switches = 0;  // voluntary and nonvoluntary
    double cpu_seconds = 0;          // user and system
};

// The load of every thread of pid that runs now; empty when the process
// is gone. CPU time comes from the scheduler's nanosecond count (utime
// and stime are split from it, but /proc gives those in 10 ms ticks, too
// coarse for an idle process); without it, from utime and stime.
std::optional<ProcessLoad> ReadProcessLoad(pid_t pid);

// The parts, for the tests: a thread's /proc/.../status text, its
// schedstat text, and a /proc/.../stat line.
std::optional<long long> ParseContextSwitches(std::string_view status);
std::optional<double> ParseSchedstatSeconds(std::string_view schedstat);
std::optional<double> ParseStatCpuSeconds(std::string_view stat, long ticks_per_second);

// The change from before to after, per second of the window.
double WakeUpsPerSecond(const ProcessLoad& before, const ProcessLoad& after, double window_seconds);

}  // namespace biocompat::bench
