/*
 * Reads lines from a descriptor under a deadline and notes when each was completed. Fill appends
 * one read to pending_ and records in reads_ the stream offset it reached and its time; Take cuts
 * off a line and finds the read that finished it. taken_ counts the bytes already handed out,
 * which keeps those offsets valid as pending_ shrinks.
 */
#include "line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace biocompat::testing {

int PollFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // Rounded up, so 0.4 ms left still polls for 1 ms instead of counting as expired. An
        // interrupted poll comes back here for the time remaining.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        return ready;
    }
}

std::optional<std::string> TakeLine(std::string& buffer)
{
    const auto end = buffer.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool LineReader::Fill(Clock::time_point deadline)
{
    if (ended_ || fd_ < 0) return false;
    if (PollFor(fd_, POLLIN, deadline) <= 0) return false;
    char chunk[4096];
    ssize_t got = 0;
    do {
        got = ::read(fd_, chunk, sizeof chunk);
    } while (got < 0 && errno == EINTR);
    // End of input and a read error both end the reader, but lines already in pending_ can still
    // be taken.
    if (got <= 0) {
        ended_ = true;
        return false;
    }
    pending_.append(chunk, static_cast<std::size_t>(got));
    reads_.emplace_back(taken_ + pending_.size(), Clock::now());
    return true;
}

std::optional<TimedLine> LineReader::Take()
{
    const std::size_t end = pending_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    // With reads ending at offsets 5 and 12, a line ending at 8 drops the first and takes the
    // second's time. That entry stays, as the next line may share it.
    const std::uint64_t line_end = taken_ + end + 1;
    while (reads_.size() > 1 && reads_.front().first < line_end) reads_.pop_front();
    const Clock::time_point arrived = reads_.front().second;
    taken_ = line_end;
    return TimedLine{*TakeLine(pending_), arrived};
}

std::optional<TimedLine> LineReader::ReadLine(Clock::time_point deadline)
{
    for (;;) {
        // Buffered lines come first, even when the deadline has passed.
        if (auto line = Take()) return line;
        if (!Fill(deadline)) return std::nullopt;
    }
}

std::optional<TimedLine> LineReader::ReadUntil(std::string_view needle, Clock::time_point deadline)
{
    while (auto line = ReadLine(deadline))
        if (line->text.find(needle) != std::string::npos) return line;
    return std::nullopt;
}

std::string LineReader::ReadAll(Clock::time_point deadline)
{
    while (Fill(deadline)) {
    }
    taken_ += pending_.size();
    reads_.clear();
    return std::exchange(pending_, std::string());
}

// The deadline limits only the wait for the first bytes; after that, reading goes on until a pause
// as long as quiet.
std::string LineReader::ReadBytes(Clock::time_point deadline, Clock::duration quiet)
{
    if (Fill(deadline))
        while (Fill(Clock::now() + quiet)) {
        }
    taken_ += pending_.size();
    reads_.clear();
    return std::exchange(pending_, std::string());
}

}  // namespace biocompat::testing
