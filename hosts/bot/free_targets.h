// The targets a line costs nothing to on servers that limit how many new
// targets a client may message in a short time: a channel the bot holds voice
// or a higher status in, and a nick that messaged the bot on this
// connection. The bot's status comes from NAMES (353, one or several
// prefixes per nick, as ISUPPORT PREFIX names them) and from MODE lines that
// name it; a PART or KICK forgets the channel, and a new connection starts
// with a new record. Only the configured channels are kept, and the latest
// MaxPrivateSenders nicks.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "hosts/bot/irc_message.h"

namespace biocompat::bot {

class FreeTargets {
public:
    static constexpr std::size_t MaxPrivateSenders = 256;
    using ChannelCheck = std::function<bool(std::string_view channel)>;

    explicit FreeTargets(ChannelCheck is_configured) : is_configured_(std::move(is_configured)) {}

    // Every message from the server after registration; own_nick: the bot's.
    void OnMessage(const IrcMessage& message, std::string_view own_nick);
    // Whether the bot holds voice, or a status above it, in channel.
    bool Voiced(std::string_view channel) const;
    // Whether name messaged the bot on this connection.
    bool MessagedUs(std::string_view name) const;
    // Whether a line to name costs no new target.
    bool Free(std::string_view name) const { return Voiced(name) || MessagedUs(name); }

private:
    void Isupport(const IrcMessage& message);
    void Names(const IrcMessage& message, std::string_view own_nick);
    void Mode(const IrcMessage& message, std::string_view own_nick);
    void Forget(std::string_view nick);

    ChannelCheck is_configured_;
    std::string prefix_modes_ = "ohv";  // ISUPPORT PREFIX=(ohv)@%+, highest first
    std::string prefix_symbols_ = "@%+";
    std::string always_param_ = "beIk";  // CHANMODES lists A and B: a parameter either way
    std::string set_param_ = "l";        // CHANMODES list C: a parameter when set
    std::map<std::string, std::string, std::less<>> modes_;  // IrcLower channel -> the bot's prefix modes
    std::deque<std::string> private_senders_;                // IrcLower nicks, the latest first
};

}  // namespace biocompat::bot
