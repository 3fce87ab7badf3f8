// What a server says when it did not pass on a line of ours: a numeric
// naming the target, or a notice from the server itself. One table says
// which of them mean "refused"; the rest of the bot only asks ReadRefusal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hosts/bot/irc/irc_message.h"
#include "hosts/common/network_names.h"

namespace biocompat::bot {

struct Refusal {
    std::string target;  // as the server wrote it
    std::string kind;    // the numeric, or "throttled" for the notice
    std::string text;    // the server's own words
};

// The refusal message is, if it is one. own_nick: the bot's nick now, and
// names: how the server folds it.
std::optional<Refusal> ReadRefusal(const IrcMessage& message, std::string_view own_nick,
                                   const host::NetworkNames& names);

// The target of a PRIVMSG or NOTICE line the bot builds ("PRIVMSG #a :x"
// gives "#a"); empty for any other line.
std::string_view LineTarget(std::string_view line);

}  // namespace biocompat::bot
