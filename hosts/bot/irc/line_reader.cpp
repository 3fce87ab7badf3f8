/*
 * Gathers the unfinished line in partial_ across Append calls and queues finished ones in ready_,
 * which Next hands out oldest first. While discarding_ is set, bytes are ignored up to the next
 * LF.
 */
#include "hosts/bot/irc/line_reader.h"

#include <utility>

namespace biocompat::bot {

void LineReader::Append(std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto lf = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, lf);
        if (!discarding_) {
            partial_.append(piece);
            if (partial_.size() > max_line_ + 1) {  // +1: a CR may still follow
                partial_.clear();
                discarding_ = true;
                ++dropped_;
            }
        }
        if (lf == std::string_view::npos) return;
        bytes.remove_prefix(lf + 1);
        // The LF of an oversized line only ends the discarding; the line was already counted in
        // dropped_.
        if (discarding_)
            discarding_ = false;
        else
            Finish(std::exchange(partial_, std::string()));
    }
}

void LineReader::Finish(std::string line)
{
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The exact check, possible once the CR is gone: Append lets one byte more through.
    if (line.size() > max_line_) {
        ++dropped_;
        return;
    }
    if (!line.empty()) ready_.push_back(std::move(line));
}

std::optional<std::string> LineReader::Next()
{
    if (ready_.empty()) return std::nullopt;
    std::string line = std::move(ready_.front());
    ready_.pop_front();
    return line;
}

}  // namespace biocompat::bot
