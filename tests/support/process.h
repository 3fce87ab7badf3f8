// A program run as a child process, the way a shell runs it: its standard
// output (and error) in a log file, on a pipe, on a terminal, or on
// /dev/full; its input on a pipe or /dev/null; the signals it may not
// inherit ignored or blocked set back to their defaults. Every wait has a
// deadline, where it gives up.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "line_reader.h"

namespace biocompat::testing {

// How a process ended: by exit (with its code) or by a signal.
struct ExitStatus {
    bool exited = false;
    int code = 0;    // when exited
    int signal = 0;  // when not
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
inline ExitStatus Exited(int code) { return {.exited = true, .code = code, .signal = 0}; }
inline ExitStatus KilledBy(int signal) { return {.exited = false, .code = 0, .signal = signal}; }
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);
// "exit code 2", "signal 15", or "still running" for nothing.
std::string Describe(const std::optional<ExitStatus>& status);

struct ProcessOptions {
    enum class Output {
        Log,       // standard output and error appended to log
        Pipe,      // read with ReadLine and ReadAll
        Terminal,  // a pseudo-terminal, read as a pipe is
        Full,      // /dev/full, where every write fails
    };
    enum class Errors {
        WithOutput,  // where standard output goes
        Pipe,        // read with Errors() once the process has ended
        Inherited,   // the caller's
    };
    Output output = Output::Log;
    std::filesystem::path log;  // for Output::Log
    Errors errors = Errors::WithOutput;
    bool input = false;  // standard input on a pipe (Write, CloseInput); /dev/null otherwise
    // NAME=VALUE entries over the caller's environment; a later one wins.
    std::vector<std::string> environment;
    // The caller's entries that start with one of these are left out ("LC_").
    std::vector<std::string> unset;
};

class Process {
public:
    // The program is looked up in PATH unless it names a path. Throws
    // std::runtime_error when it cannot be started.
    Process(std::vector<std::string> argv, ProcessOptions options);
    // Standard output and error appended to log, input from /dev/null.
    Process(std::vector<std::string> argv, const std::filesystem::path& log,
            std::vector<std::string> environment = {});
    ~Process();  // kills it if it still runs
    Process(Process&& other) noexcept;
    Process& operator=(Process&&) = delete;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    void Signal(int signal) const;
    bool running();
    // How it ended, once it has by the deadline; nothing if it still runs.
    std::optional<ExitStatus> Wait(Seconds timeout);
    // SIGTERM, and SIGKILL if it has not ended after grace.
    void Stop(Seconds grace);
    // When Wait or running first saw it ended.
    Clock::time_point EndedAt() const { return ended_at_; }

    // Output::Log: the log so far, and a wait until it holds needle count times.
    std::string Log() const;
    bool WaitForLog(std::string_view needle, Seconds timeout, int count = 1) const;

    // With input: false once the process no longer reads it.
    bool Write(std::string_view bytes);
    void CloseInput();

    // Output::Pipe or Terminal: the next line, lines until one contains
    // needle, and everything up to the end of the output.
    std::optional<TimedLine> ReadLine(Seconds timeout);
    std::optional<TimedLine> ReadUntil(std::string_view needle, Seconds timeout);
    std::string ReadAll(Seconds timeout);
    // Closes the reading end of the output, as a pager that quit does.
    void CloseOutput();

    // Errors::Pipe: everything written to standard error up to its end.
    std::string Errors();

private:
    pid_t pid_ = -1;
    std::filesystem::path log_;
    int input_ = -1, output_ = -1, errors_ = -1;
    LineReader output_lines_;
    std::optional<ExitStatus> status_;
    Clock::time_point ended_at_;
};

}  // namespace biocompat::testing
