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
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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
    // The channels a person shares with the bot: folded channel -> member.
    using Places = std::unordered_map<std::string, Member>;

    void Names(const IrcMessage& message);
    void Mode(const IrcMessage& message);
    // Records nick in channel unless it is there already or the table is full.
    Member* Add(const std::string& channel, const std::string& nick, const Member& member);
    void Remove(const std::string& channel, const std::string& nick);
    // Forgets everyone recorded in channel (the bot joined it afresh or left).
    void Clear(const std::string& channel);
    // Forgets nick in every channel (it quit, or a rename takes the name).
    void Forget(const std::string& nick);

    ChannelCheck is_configured_;
    host::NetworkNames names_;
    ChannelModes channel_modes_;
    // Both ways, so that a QUIT, a NICK or a sender's rank costs the
    // channels of that person, not all the bot's: folded channel -> the
    // folded nicks there, and folded nick -> where.
    std::unordered_map<std::string, std::unordered_set<std::string>> channels_;
    std::unordered_map<std::string, Places> people_;
    std::size_t count_ = 0;
};

}  // namespace biocompat::bot
