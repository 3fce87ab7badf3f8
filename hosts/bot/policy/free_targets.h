// The targets a line costs nothing to on servers that limit how many new
// targets a client may message in a short time, as the largest networks'
// server software counts them: a channel the bot holds voice or a higher
// status in; a nick among the latest FreeReplies that messaged the bot
// privately (the server keeps that many reply slots, not more); and a nick
// seen speaking in a channel where the bot holds voice or more, while both
// are there. The bot's status comes from NAMES (353, one or several
// prefixes per nick, as ISUPPORT PREFIX names them) and from MODE lines that
// name it; a PART or KICK forgets the channel, and a new connection starts
// with a new record. The server has the last word: a target it refused for
// changing targets too fast (Refused) is no longer counted free. Only the
// configured channels are kept, and the latest MaxSpeakers speakers. Names
// are folded as the server's CASEMAPPING says (UseNames).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "hosts/bot/irc/channel_modes.h"
#include "hosts/bot/irc/irc_message.h"
#include "hosts/common/network_names.h"

namespace biocompat::bot {

class FreeTargets {
public:
    // The reply slots of the server: a reply to one of the latest this many
    // who messaged the bot costs no target.
    static constexpr std::size_t FreeReplies = 5;
    // Nicks remembered as speaking in the bot's channels.
    static constexpr std::size_t MaxSpeakers = 1024;
    using ChannelCheck = std::function<bool(std::string_view channel)>;

    explicit FreeTargets(ChannelCheck is_configured) : is_configured_(std::move(is_configured)) {}

    // How the server folds names (ISUPPORT CASEMAPPING); rfc1459 until then.
    void UseNames(const host::NetworkNames& names) { names_ = names; }

    // Every message from the server after registration; own_nick: the bot's.
    void OnMessage(const IrcMessage& message, std::string_view own_nick);
    // Whether the bot holds voice, or a status above it, in channel.
    bool Voiced(std::string_view channel) const;
    // Whether name is among the latest FreeReplies that messaged the bot.
    bool MessagedUs(std::string_view name) const;
    // Whether nick was seen speaking in a channel where the bot holds voice
    // or more, and neither has left it since.
    bool SharesVoicedChannel(std::string_view nick) const;
    // Whether a line to name costs no new target.
    bool Free(std::string_view name) const
    {
        return Voiced(name) || MessagedUs(name) || SharesVoicedChannel(name);
    }
    // The server refused a line to name for changing targets too fast (707,
    // 439): whatever the record said, it was no free target.
    void Refused(std::string_view name);

private:
    void Names(const IrcMessage& message, std::string_view own_nick);
    void Mode(const IrcMessage& message, std::string_view own_nick);
    void Forget(std::string_view nick);
    void Spoke(std::string_view nick, std::string_view channel);
    void Left(std::string_view nick, std::string_view channel);

    ChannelCheck is_configured_;
    host::NetworkNames names_;
    ChannelModes channel_modes_;
    std::map<std::string, std::string, std::less<>> modes_;  // folded channel -> the bot's prefix modes
    std::deque<std::string> private_senders_;                // folded nicks, the latest first
    // folded nick -> the folded channels it was seen speaking in, and
    // the nicks in the order they last spoke, the latest last.
    std::map<std::string, std::set<std::string>, std::less<>> speakers_;
    std::deque<std::string> speaker_order_;
};

}  // namespace biocompat::bot
