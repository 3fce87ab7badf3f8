#include "hosts/bot/irc/line_split.h"

#include <algorithm>

#include "hosts/bot/irc/irc_message.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::bot {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A UTF-8 character is at most four bytes: every piece can hold one.
constexpr std::size_t MinTextRoom = 4;
constexpr std::size_t MaxLineWithoutEnd = MaxIrcLine - 2;

// Where to cut text to keep at most room bytes. With utf8 the cut moves back
// to the start of a character it would split.
std::size_t CutPoint(std::string_view text, std::size_t room, bool utf8)
{
    std::size_t cut = std::min(room, text.size());
    if (utf8 && cut < text.size()) {
        std::size_t back = cut;
        while (back > 0 && cut - back < 3 && IsContinuationByte(text[back])) --back;
        if (!IsContinuationByte(text[back]) && back > 0) cut = back;
    }
    return cut;
}

}  // namespace

std::string FitIrcLine(std::string_view line)
{
    if (line.size() <= MaxLineWithoutEnd) return std::string(line);
    return std::string(line.substr(0, CutPoint(line, MaxLineWithoutEnd, host::IsValidUtf8(line))));
}

std::string PongLine(std::string_view token)
{
    constexpr std::size_t head = std::string_view("PONG :").size();
    token = token.substr(0, CutPoint(token, MaxLineWithoutEnd - head, host::IsValidUtf8(token)));
    return EncodeIrcLine("PONG", {token}).value_or("PONG");
}

std::size_t LineBudget(std::string_view relay_prefix)
{
    const std::size_t used = 2 + 1 + relay_prefix.size() + 1;  // CR LF, ':' and the space
    return used >= MaxIrcLine ? 0 : MaxIrcLine - used;
}

std::string AssumedRelayPrefix(std::string_view nick, std::string_view user)
{
    return std::string(nick) + "!~" + std::string(user) + "@" + std::string(MaxHostLength, 'h');
}

std::vector<std::string> SplitMessage(std::string_view command, std::string_view target,
                                      std::string_view text, std::size_t budget, bool utf8)
{
    const std::string head = std::string(command) + " " + std::string(target) + " :";
    const std::size_t room = std::max(budget > head.size() ? budget - head.size() : 0, MinTextRoom);
    std::vector<std::string> lines;
    do {
        const std::size_t cut = CutPoint(text, room, utf8);
        lines.push_back(head + std::string(text.substr(0, cut)));
        text.remove_prefix(cut);
    } while (!text.empty());
    return lines;
}

}  // namespace biocompat::bot
