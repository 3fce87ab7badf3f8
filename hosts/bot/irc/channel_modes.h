// How a server writes channel statuses, as its ISUPPORT says: the prefix
// modes and their symbols (PREFIX=(ohv)@%+) and which other modes take a
// parameter (CHANMODES); what a NAMES entry and a MODE line then say of
// each member's status. One reading for every part of the bot that follows
// statuses.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "hosts/bot/irc/irc_message.h"

namespace biocompat::bot {

class ChannelModes {
public:
    // The PREFIX and CHANMODES tokens of a 005 line; others are ignored.
    void Isupport(const IrcMessage& message);
    // Each entry of a NAMES reply (353 <nick> <=|*|@> <channel> :@+nick ...):
    // the nick, and the prefix modes its status symbols stand for ("ov").
    void ForEachName(const IrcMessage& names,
                     const std::function<void(std::string_view nick, const std::string& modes)>& visit) const;
    // Each status a MODE line gives or takes: the mode, whether added, and
    // the nick it is for; the other modes' parameters are skipped as the
    // server's CHANMODES says.
    void ForEachStatus(const IrcMessage& mode,
                       const std::function<void(char mode, bool adding, std::string_view nick)>& visit) const;

private:
    std::string prefix_modes_ = "ohv";  // highest first
    std::string prefix_symbols_ = "@%+";
    std::string always_param_ = "beIk";  // CHANMODES lists A and B: a parameter either way
    std::string set_param_ = "l";        // CHANMODES list C: a parameter when set
};

}  // namespace biocompat::bot
