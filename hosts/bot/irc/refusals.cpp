#include "hosts/bot/irc/refusals.h"

#include <algorithm>
#include <array>

namespace biocompat::bot {
namespace {

// Numerics whose second parameter is a target a line of ours did not reach:
// 401 no such nick or channel, 404 cannot send to the channel (muted,
// banned, moderated), 439 and 707 too many new targets too fast (the
// target-change limits of large networks), 486 only registered users may
// message that nick, 531 the user does not take messages from us.
constexpr std::array<std::string_view, 6> RefusalNumerics{"401", "404", "439", "486", "531", "707"};

// Notices a server sends in place of passing a line on: the words before
// and after the target.
struct RefusalNotice {
    std::string_view before, after, kind;
};
constexpr std::array<RefusalNotice, 1> RefusalNotices{{
    {"*** Message to ", " throttled due to flooding", "throttled"},
}};

}  // namespace

std::optional<Refusal> ReadRefusal(const IrcMessage& message, std::string_view own_nick,
                                   const host::NetworkNames& names)
{
    const std::string& command = message.command;
    if (std::find(RefusalNumerics.begin(), RefusalNumerics.end(), command) != RefusalNumerics.end()) {
        if (message.params.size() < 2 || message.Param(1).empty()) return std::nullopt;
        return Refusal{std::string(message.Param(1)), command, std::string(message.Param(2))};
    }
    // Only the server speaks for itself: a notice from a user (nick!user@host)
    // is chat, whatever it says.
    if (command != "NOTICE" || message.prefix.find('!') != std::string::npos || message.params.size() < 2 ||
        !names.Same(message.params[0], own_nick))
        return std::nullopt;
    const std::string_view text = message.params[1];
    for (const RefusalNotice& notice : RefusalNotices) {
        if (text.size() <= notice.before.size() + notice.after.size() || !text.starts_with(notice.before) ||
            !text.ends_with(notice.after))
            continue;
        const std::string_view target =
            text.substr(notice.before.size(), text.size() - notice.before.size() - notice.after.size());
        if (target.find(' ') != std::string_view::npos) continue;
        return Refusal{std::string(target), std::string(notice.kind), std::string(text)};
    }
    return std::nullopt;
}

std::string_view LineTarget(std::string_view line)
{
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return {};
    const std::string_view command = line.substr(0, space);
    if (command != "PRIVMSG" && command != "NOTICE") return {};
    const std::string_view rest = line.substr(space + 1);
    return rest.substr(0, rest.find(' '));
}

}  // namespace biocompat::bot
