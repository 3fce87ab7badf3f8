// The built biocompat-console as a child process with real pipes, the way a
// shell runs it: input on a pipe, output on a pipe or a terminal.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace biocompat::testing {

class ConsoleProcess {
public:
    using Clock = std::chrono::steady_clock;

    struct Line {
        std::string text;  // without its line end
        Clock::time_point arrived;
    };

    // Full: standard output is /dev/full, where every write fails.
    enum class Output { Pipe, Terminal, Full };

    // The environment is the test's own without its locale variables and
    // NO_COLOR, so that the plug-in uses the Russian conventions its texts
    // are written for; `environment` adds NAME=VALUE entries.
    explicit ConsoleProcess(const std::vector<std::string>& arguments, Output output = Output::Pipe,
                            const std::vector<std::string>& environment = {});
    ~ConsoleProcess();
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    void Type(std::string_view bytes);
    void CloseInput();
    // Closes the reading end of the output pipe, as a pager that quit does.
    void CloseOutput();
    pid_t pid() const { return pid_; }
    void Signal(int signal);

    // The next line of output; empty at the end of the output or when none
    // came within the time-out.
    std::optional<Line> ReadLine(std::chrono::milliseconds timeout);
    // All output up to its end.
    std::string ReadAll(std::chrono::milliseconds timeout);

    // The exit status; 256 + the signal for a death by signal; -1 when it
    // did not end within the time-out (it is killed then).
    int Wait(std::chrono::milliseconds timeout);
    Clock::time_point EndedAt() const { return ended_at_; }
    // Everything written to standard error; call after Wait.
    std::string Errors();

private:
    // Reads what the output has within the time-out; false at its end.
    bool Fill(Clock::time_point deadline);

    pid_t pid_ = -1;
    int input_ = -1, output_ = -1, errors_ = -1;
    std::string pending_;
    bool output_ended_ = false;
    Clock::time_point ended_at_;
};

}  // namespace biocompat::testing
