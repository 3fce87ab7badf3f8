// Who is in the channels the bot shares with them, what status the channel
// gave them and since when, for the fair share's ranks: voice or more in a
// shared channel is the channel's own trust, and time there is something a
// clone cannot make up. Read from NAMES (353: those there when the bot joined,
// there "for ever"), JOIN, PART, KICK, QUIT, NICK and MODE, for the
// configured channels only; a new connection starts afresh. Names are folded
// as the server's CASEMAPPING says. Bounded: past MaxMembers, newcomers to a
// channel are not recorded (and rank as strangers).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/bot/irc/channel_modes.h"
#include "hosts/bot/irc/irc_message.h"
#include "hosts/common/network_names.h"

namespace biocompat::bot {

class ChannelMembers {
public:
    static constexpr std::size_t MaxMembers = 200000;
    using ChannelCheck = std::function<bool(std::string_view channel)>;

    explicit ChannelMembers(ChannelCheck is_configured) : is_configured_(std::move(is_configured)) {}

    // Every message from the server after registration; own_nick: the bot's.
    void OnMessage(const IrcMessage& message, std::string_view own_nick, TimePoint now);
    // How the server folds names (ISUPPORT CASEMAPPING).
    void UseNames(const host::NetworkNames& names) { names_ = names; }

    // Whether nick has voice or more in a channel the bot is in.
    bool Trusted(std::string_view nick) const;
    // Whether nick has been in a channel the bot is in for at least settle
    // (there when the bot joined counts as ever).
    bool Settled(std::string_view nick, TimePoint now, Duration settle) const;
    std::size_t size() const { return count_; }

private:
    struct Member {
        std::string modes;  // prefix modes held (o, h, v, ...)
        TimePoint since;    // TimePoint::min(): there when the bot joined
    };
    using Channel = std::unordered_map<std::string, Member>;  // folded nick -> member

    void Names(const IrcMessage& message);
    void Mode(const IrcMessage& message);
    void Remove(std::string_view channel, std::string_view nick);
    Channel* Find(std::string_view channel);

    ChannelCheck is_configured_;
    host::NetworkNames names_;
    ChannelModes channel_modes_;
    std::map<std::string, Channel, std::less<>> channels_;  // folded channel
    std::size_t count_ = 0;
};

}  // namespace biocompat::bot
