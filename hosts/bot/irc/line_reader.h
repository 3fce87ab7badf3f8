// Cuts the byte stream from the server into lines. A line ends at LF (a CR
// before it is dropped); empty lines are skipped. A line longer than the
// limit is thrown away whole, up to its LF, so a server that never ends a
// line cannot make the bot hold an unbounded buffer.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace biocompat::bot {

// IRCv3 allows 8191 bytes of tags before the 512 bytes of the line itself.
inline constexpr std::size_t MaxIncomingLine = 8191 + 512;

class LineReader {
public:
    explicit LineReader(std::size_t max_line = MaxIncomingLine) : max_line_(max_line) {}

    void Append(std::string_view bytes);
    std::optional<std::string> Next();
    std::size_t dropped() const { return dropped_; }

private:
    void Finish(std::string line);

    std::size_t max_line_;
    std::string partial_;
    bool discarding_ = false;
    std::deque<std::string> ready_;
    std::size_t dropped_ = 0;
};

}  // namespace biocompat::bot
