/*
 * Collects bytes in pending_ until a newline arrives, however the input is split between calls of
 * Feed, and then cuts the line in two stages. Feed bounds the bytes it keeps and marks any loss in
 * truncated_; CutForPlugin bounds the characters. Complete passes that mark on and clears both for
 * the next line.
 */
#include "hosts/console/input_lines.h"

#include <algorithm>

#include "hosts/common/text_encoding.h"

namespace biocompat::console {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string CutForPlugin(std::string_view line, bool truncated)
{
    if (truncated && !host::IsValidUtf8(line)) {
        // A character cut in two where the kept bytes end.
        for (std::size_t drop = 1; drop <= 3 && drop <= line.size(); ++drop) {
            if (host::IsValidUtf8(line.substr(0, line.size() - drop))) {
                line.remove_suffix(drop);
                break;
            }
        }
    }
    if (!host::IsValidUtf8(line))
        return std::string(line.substr(0, std::min(line.size(), MaxLineCharacters)));
    std::size_t characters = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (IsContinuationByte(line[at])) continue;
        // With 300 two-byte letters, the 256th starts at byte 510, so the first 510 bytes are
        // returned.
        if (characters++ == MaxLineCharacters) return std::string(line.substr(0, at));
    }
    return std::string(line);
}

std::string InputLines::Complete()
{
    // On a truncated line the last kept byte is not the line's end, so a '\r' there is text.
    if (!truncated_ && !pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    std::string line = CutForPlugin(pending_, truncated_);
    pending_.clear();
    truncated_ = false;
    return line;
}

std::vector<std::string> InputLines::Feed(std::string_view bytes)
{
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const auto newline = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, newline);
        // pending_ never holds more than MaxKeptBytes, so this cannot wrap; at room 0 the rest is
        // only skipped.
        const std::size_t room = MaxKeptBytes - pending_.size();
        pending_.append(piece.substr(0, std::min(room, piece.size())));
        if (piece.size() > room) truncated_ = true;
        if (newline == std::string_view::npos) break;
        lines.push_back(Complete());
        bytes.remove_prefix(newline + 1);
    }
    return lines;
}

std::optional<std::string> InputLines::Finish()
{
    if (pending_.empty()) return std::nullopt;
    return Complete();
}

}  // namespace biocompat::console
