#include "hosts/console/console_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hosts/common/idle_schedule.h"
#include "hosts/console/input_lines.h"

namespace biocompat::console {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Longer than one release interval: when nothing came out for this long
// after the input ended, the queue is empty and the plug-in idle again.
constexpr auto QuietTime = 3s;

volatile std::sig_atomic_t StopRequested = 0;

extern "C" void OnStopSignal(int signal)
{
    if (StopRequested && signal == SIGINT) _exit(130);
    StopRequested = 1;
}

// Installs OnStopSignal for SIGINT and SIGTERM while the loop runs. Without
// SA_RESTART, a signal also ends a wait in poll, read or write at once.
class StopSignals {
public:
    StopSignals()
    {
        StopRequested = 0;
        struct sigaction action = {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &old_interrupt_);
        sigaction(SIGTERM, &action, &old_terminate_);
    }
    ~StopSignals()
    {
        sigaction(SIGINT, &old_interrupt_, nullptr);
        sigaction(SIGTERM, &old_terminate_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction old_interrupt_ = {}, old_terminate_ = {};
};

// Reads what arrives on a file descriptor as lines cut for the plug-in; a
// last line without a line end counts too.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    bool Ended() const { return ended_; }

    // Call when poll reports the descriptor ready; it then does not block.
    std::vector<std::string> ReadAvailable()
    {
        char buffer[4096];
        const ssize_t count = read(fd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) return {};
        if (count <= 0) {
            ended_ = true;
            if (auto last = lines_.Finish()) return {std::move(*last)};
            return {};
        }
        return lines_.Feed(std::string_view(buffer, static_cast<std::size_t>(count)));
    }

private:
    int fd_;
    InputLines lines_;
    bool ended_ = false;
};

class Console {
public:
    Console(host::PluginLibrary& plugin, const ConsoleSettings& settings, std::FILE* output)
        : plugin_(plugin), settings_(settings), output_(output)
    {
    }

    // Returns whether the plug-in had something to send.
    bool Tick() { return Show(plugin_.Idle()); }

    bool Say(const std::string& line)
    {
        const auto event = ChatEventFor(line, settings_.identity);
        if (!event) {
            if (IsPrivateMessageLine(line))
                std::fputs("biocompat-console: /msg needs a text, e.g. /msg !cp 11.11.1981 12.12.1980\n",
                           stderr);
            return false;
        }
        return Show(plugin_.Call({.text = event->text,
                                  .destination = event->destination,
                                  .sender = event->sender,
                                  .command = "",  // no IRC line brought it
                                  .user_host = event->user_host,
                                  .prefix = ""}));
    }

    // Why standard output failed, once it has.
    const std::optional<std::string>& write_error() const { return write_error_; }

private:
    bool Show(const std::string& reply)
    {
        if (reply.empty()) return false;
        const std::string shown = ShowReply(reply, settings_.mode, settings_.identity.bot_nick);
        errno = 0;
        if ((std::fwrite(shown.data(), 1, shown.size(), output_) != shown.size() ||
             std::fflush(output_) != 0) &&
            !write_error_)
            write_error_ = errno != 0 ? std::strerror(errno) : "write failed";
        return true;
    }

    host::PluginLibrary& plugin_;
    const ConsoleSettings& settings_;
    std::FILE* output_;
    std::optional<std::string> write_error_;
};

int MillisecondsUntil(Clock::time_point when, Clock::time_point now)
{
    if (when <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

}  // namespace

int RunConsole(host::PluginLibrary& plugin, const ConsoleSettings& settings, int input, std::FILE* output)
{
    const StopSignals signals;
    Console console(plugin, settings, output);
    LineReader reader(input);
    // The plug-in was loaded a moment ago; it counts that as its last reset.
    host::IdleSchedule schedule(Clock::now());
    // The latest of: a reply, a chat event, the end of the input.
    auto last_activity = Clock::now();

    while (!StopRequested && !console.write_error()) {
        const auto now = Clock::now();
        const auto due = schedule.Next();
        if (due && now >= *due) {
            const bool released = console.Tick();
            const auto after = Clock::now();
            schedule.Called(after, released);
            if (released) last_activity = after;
            continue;
        }
        if (reader.Ended() && !due && now - last_activity > QuietTime) break;
        // Sleep until the plug-in may have a line, or, once the input has
        // ended, until it has been quiet long enough; typing wakes it sooner.
        auto wake = due;
        if (reader.Ended()) {
            const auto quiet = last_activity + QuietTime + 1ms;
            wake = due ? std::min(*due, quiet) : quiet;
        }
        pollfd ready = {input, POLLIN, 0};
        const int count = poll(&ready, reader.Ended() ? 0 : 1, wake ? MillisecondsUntil(*wake, now) : -1);
        if (count <= 0) continue;  // something is due, or a signal came
        for (const std::string& line : reader.ReadAvailable()) {
            if (StopRequested || console.write_error()) break;
            console.Say(line);
            schedule.ChatEvent(Clock::now());
        }
        last_activity = Clock::now();
    }
    if (const auto& error = console.write_error()) {
        std::fprintf(stderr, "biocompat-console: cannot write to standard output: %s\n", error->c_str());
        return 1;
    }
    return 0;
}

}  // namespace biocompat::console
