// A program started with its standard input and output on pipes, for the
// pacing measurements: lines are read with the time they arrived, and every
// wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace biocompat::bench {

using Clock = std::chrono::steady_clock;

struct TimedLine {
    Clock::time_point arrived;
    std::string text;  // without its line end
};

class ChildProcess {
public:
    // Starts the program; standard error stays the caller's. Throws
    // std::runtime_error when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& command);
    ~ChildProcess();  // kills the program if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }

    bool Write(std::string_view text);
    void CloseInput();

    // The next line of its output; empty at the deadline or at the end of
    // the output.
    std::optional<TimedLine> ReadLine(Clock::time_point deadline);

    // The exit status (128 + signal for a signal); empty at the deadline.
    std::optional<int> Wait(Clock::time_point deadline);
    void Kill();

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
    std::deque<TimedLine> lines_;
    std::optional<int> status_;
};

}  // namespace biocompat::bench
