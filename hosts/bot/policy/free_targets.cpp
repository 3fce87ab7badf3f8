/*
 * Reads the server's lines into three records: the bot's prefix modes per configured channel, the
 * latest private senders, and which nicks spoke in which channel. OnMessage hands each line to the
 * helper that updates its record, and the const queries only read. A speaker's channels are
 * checked against the bot's modes when the question is asked, so gaining or losing voice needs no
 * change to the speakers.
 */
#include "hosts/bot/policy/free_targets.h"

#include <algorithm>

namespace biocompat::bot {

void FreeTargets::Names(const IrcMessage& message, std::string_view own_nick)
{
    // 353 carries the bot's nick, a channel symbol, the channel and the names, so the channel is
    // the third parameter.
    if (message.params.size() < 4 || !is_configured_(message.params[2])) return;
    channel_modes_.ForEachName(message, [&](std::string_view nick, const std::string& modes) {
        if (names_.Same(nick, own_nick)) modes_[names_.Fold(message.params[2])] = modes;
    });
}

void FreeTargets::Mode(const IrcMessage& message, std::string_view own_nick)
{
    if (message.params.size() < 3) return;
    const auto channel = modes_.find(names_.Fold(message.params[0]));
    // Unlike Names, this creates no entry, so MODE lines for the bot itself or for channels not
    // kept end here.
    if (channel == modes_.end()) return;
    channel_modes_.ForEachStatus(message, [&](char mode, bool adding, std::string_view nick) {
        if (!names_.Same(nick, own_nick)) return;
        std::string& held = channel->second;
        const auto at = held.find(mode);
        // Each letter is held once, so a repeated +v still needs only one -v. From "o", +v gives
        // "ov" and -o then leaves "v", which still counts as voiced.
        if (adding && at == std::string::npos) held += mode;
        if (!adding && at != std::string::npos) held.erase(at, 1);
    });
}

void FreeTargets::Forget(std::string_view nick)
{
    const auto found = std::find_if(private_senders_.begin(), private_senders_.end(),
                                    [&](const std::string& sender) { return names_.Same(sender, nick); });
    // One erase is enough, as OnMessage removes a sender's old entry before adding the new one.
    if (found != private_senders_.end()) private_senders_.erase(found);
    const std::string folded = names_.Fold(nick);
    // speakers_ and speaker_order_ must hold the same nicks, or Spoke would drop the wrong one
    // when full.
    if (speakers_.erase(folded) > 0) std::erase(speaker_order_, folded);
}

void FreeTargets::Spoke(std::string_view nick, std::string_view channel)
{
    if (!is_configured_(channel)) return;
    std::string folded = names_.Fold(nick);
    auto found = speakers_.find(folded);
    if (found != speakers_.end()) {
        std::erase(speaker_order_, folded);
    } else {
        if (speakers_.size() >= MaxSpeakers) {
            // Only a new nick gets here, so with 1024 held the next one pushes out the nick silent
            // for longest.
            speakers_.erase(speaker_order_.front());
            speaker_order_.pop_front();
        }
        found = speakers_.emplace(folded, std::set<std::string>{}).first;
    }
    found->second.insert(names_.Fold(channel));
    speaker_order_.push_back(std::move(folded));
}

void FreeTargets::Left(std::string_view nick, std::string_view channel)
{
    const auto found = speakers_.find(names_.Fold(nick));
    // The nick stays in both records, perhaps with no channels left; it then shares none, but
    // keeps its place in the order.
    if (found != speakers_.end()) found->second.erase(names_.Fold(channel));
}

void FreeTargets::Refused(std::string_view name)
{
    // The name may be a nick or a channel, so both kinds of record are tried. The channel's entry
    // is emptied, not erased, because Mode ignores channels without one.
    Forget(name);
    // A channel that refused us: the status the record says we hold there
    // is not what the server sees. NAMES or MODE tell it afresh.
    if (const auto channel = modes_.find(names_.Fold(name)); channel != modes_.end()) channel->second.clear();
}

void FreeTargets::OnMessage(const IrcMessage& message, std::string_view own_nick)
{
    const std::string& command = message.command;
    const std::string_view from = PrefixNick(message.prefix);
    const bool from_me = names_.Same(from, own_nick);
    // Servers send without user@host, so their notices take no reply slot.
    const bool from_user = !from.empty() && !PrefixUserHost(message.prefix).empty();
    if (command == "005") {
        channel_modes_.Isupport(message);
    } else if (command == "353") {
        Names(message, own_nick);
    } else if (command == "MODE") {
        Mode(message, own_nick);
    } else if (command == "JOIN" && from_me && !message.params.empty()) {
        // Whatever the bot held there before, NAMES tells afresh.
        if (is_configured_(message.params[0])) modes_[names_.Fold(message.params[0])].clear();
    } else if ((command == "PART" && from_me && !message.params.empty()) ||
               (command == "KICK" && message.params.size() >= 2 &&
                names_.Same(message.params[1], own_nick))) {
        // This must be tested before the general PART and KICK branches, which would treat the bot
        // as a speaker leaving.
        modes_.erase(names_.Fold(message.params[0]));
    } else if (command == "PART" && !message.params.empty()) {
        Left(from, message.params[0]);
    } else if (command == "KICK" && message.params.size() >= 2) {
        Left(message.params[1], message.params[0]);
    } else if ((command == "PRIVMSG" || command == "NOTICE") && from_user && !from_me &&
               message.params.size() >= 2 && names_.Same(message.params[0], own_nick)) {
        const auto found = std::find_if(private_senders_.begin(), private_senders_.end(),
                                        [&](const std::string& sender) { return names_.Same(sender, from); });
        if (found != private_senders_.end()) private_senders_.erase(found);
        // The sender moves to the front: with a b c d e held, a line from c gives c a b d e, and
        // one from f then drops e.
        private_senders_.push_front(names_.Fold(from));
        if (private_senders_.size() > FreeReplies) private_senders_.pop_back();
    } else if ((command == "PRIVMSG" || command == "NOTICE") && from_user && !from_me &&
               message.params.size() >= 2) {
        Spoke(from, message.params[0]);
    } else if ((command == "NICK" || command == "QUIT") && !from_me) {
        // Whoever takes the nick next has not messaged the bot.
        Forget(from);
    }
}

bool FreeTargets::Voiced(std::string_view channel) const
{
    const auto found = modes_.find(names_.Fold(channel));
    // An entry with no modes means the bot is there without status.
    return found != modes_.end() && !found->second.empty();
}

bool FreeTargets::SharesVoicedChannel(std::string_view nick) const
{
    const auto found = speakers_.find(names_.Fold(nick));
    if (found == speakers_.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const std::string& channel) { return Voiced(channel); });
}

bool FreeTargets::MessagedUs(std::string_view name) const
{
    return std::any_of(private_senders_.begin(), private_senders_.end(),
                       [&](const std::string& sender) { return names_.Same(sender, name); });
}

}  // namespace biocompat::bot
