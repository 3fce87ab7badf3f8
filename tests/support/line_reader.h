// Lines read from a socket or a pipe, each with the time it came, and the
// waits on them: a deadline is only where a wait gives up, never a measure.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace biocompat::testing {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

inline Clock::time_point DeadlineIn(Seconds timeout)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
}

// poll(2) for one descriptor until deadline: > 0 ready, 0 timed out, < 0 failed.
int PollFor(int fd, short events, Clock::time_point deadline);

// The first whole line in buffer, taken out of it without its line end
// (LF, or CR LF).
std::optional<std::string> TakeLine(std::string& buffer);

struct TimedLine {
    std::string text;           // without its line end
    Clock::time_point arrived;  // when the read that brought its end returned
};

// The lines of one descriptor (a socket, a pipe or a terminal), which it
// does not own.
class LineReader {
public:
    explicit LineReader(int fd = -1) : fd_(fd) {}

    // The next line; nothing when the deadline comes first or the input ends.
    std::optional<TimedLine> ReadLine(Clock::time_point deadline);
    // Lines until one contains needle, which it returns; nothing when the
    // deadline comes first or the input ends.
    std::optional<TimedLine> ReadUntil(std::string_view needle, Clock::time_point deadline);
    // What is buffered and whatever comes until the input ends or the
    // deadline passes, as it is.
    std::string ReadAll(Clock::time_point deadline);
    // What is buffered and what comes by the deadline (at least one read's
    // worth, and on until nothing more comes for quiet), as it is.
    std::string ReadBytes(Clock::time_point deadline, Clock::duration quiet);

    // The input ended (end of file, or an error such as a terminal's EIO).
    bool ended() const { return ended_; }
    // No more reading from the descriptor (closed by its owner).
    void Stop() { ended_ = true; }

private:
    // One read, by the deadline; false when nothing came.
    bool Fill(Clock::time_point deadline);
    std::optional<TimedLine> Take();

    int fd_;
    bool ended_ = false;
    std::string pending_;
    // For each read, the count of bytes read so far once it returned, and
    // when: a line's time is that of the read that brought its end.
    std::deque<std::pair<std::uint64_t, Clock::time_point>> reads_;
    std::uint64_t taken_ = 0;  // bytes taken out of pending_ so far
};

// What a line socket (plain or TLS) does with its ReadLine and closed():
// reads until a line contains needle (nothing on time-out or close), or
// until the peer closes (true when it does within timeout).
template <class Socket>
std::optional<std::string> WaitForLine(Socket& socket, std::string_view needle, Seconds timeout)
{
    const auto deadline = DeadlineIn(timeout);
    while (Clock::now() < deadline) {
        auto line = socket.ReadLine(deadline - Clock::now());
        if (!line) return std::nullopt;
        if (line->find(needle) != std::string::npos) return line;
    }
    return std::nullopt;
}
template <class Socket>
bool WaitForPeerClose(Socket& socket, Seconds timeout)
{
    const auto deadline = DeadlineIn(timeout);
    while (Clock::now() < deadline)
        if (!socket.ReadLine(deadline - Clock::now()) && socket.closed()) return true;
    return false;
}

}  // namespace biocompat::testing
