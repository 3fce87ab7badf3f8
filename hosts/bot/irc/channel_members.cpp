#include "hosts/bot/irc/channel_members.h"

namespace biocompat::bot {

ChannelMembers::Channel* ChannelMembers::Find(std::string_view channel)
{
    const auto found = channels_.find(names_.Fold(channel));
    return found != channels_.end() ? &found->second : nullptr;
}

void ChannelMembers::OnMessage(const IrcMessage& message, std::string_view own_nick, TimePoint now)
{
    const std::string& command = message.command;
    const std::string_view from = PrefixNick(message.prefix);
    const bool from_me = !from.empty() && names_.Same(from, own_nick);
    if (command == "005") {
        channel_modes_.Isupport(message);
    } else if (command == "353") {
        Names(message);
    } else if (command == "MODE") {
        Mode(message);
    } else if (command == "JOIN" && !message.params.empty()) {
        const std::string_view channel = message.params[0];
        if (!is_configured_(channel)) return;
        if (from_me) {
            // NAMES tells afresh who is there: there before the bot, for ever.
            if (auto* members = Find(channel)) count_ -= members->size();
            channels_[names_.Fold(channel)].clear();
        } else if (Channel* members = Find(channel); members && count_ < MaxMembers) {
            if (members->emplace(names_.Fold(from), Member{{}, now}).second) ++count_;
        }
    } else if (command == "PART" && !message.params.empty()) {
        if (from_me) {
            if (auto* members = Find(message.params[0])) count_ -= members->size();
            channels_.erase(names_.Fold(message.params[0]));
        } else {
            Remove(message.params[0], from);
        }
    } else if (command == "KICK" && message.params.size() >= 2) {
        if (names_.Same(message.params[1], own_nick)) {
            if (auto* members = Find(message.params[0])) count_ -= members->size();
            channels_.erase(names_.Fold(message.params[0]));
        } else {
            Remove(message.params[0], message.params[1]);
        }
    } else if (command == "QUIT") {
        for (auto& [name, members] : channels_) count_ -= members.erase(names_.Fold(from));
    } else if (command == "NICK" && !message.params.empty()) {
        const std::string old_name = names_.Fold(from), new_name = names_.Fold(message.params[0]);
        for (auto& [name, members] : channels_) {
            auto node = members.extract(old_name);
            if (node.empty()) continue;
            node.key() = new_name;
            members.insert(std::move(node));
        }
    }
}

void ChannelMembers::Names(const IrcMessage& message)
{
    if (message.params.size() < 4) return;
    Channel* members = Find(message.params[2]);
    if (members == nullptr) return;
    channel_modes_.ForEachName(message, [&](std::string_view name, const std::string& modes) {
        const std::string nick = names_.Fold(name);
        if (nick.empty() || count_ >= MaxMembers) return;
        const auto [member, added] = members->try_emplace(nick, Member{modes, TimePoint::min()});
        if (added) ++count_;
        member->second.modes = modes;
    });
}

void ChannelMembers::Mode(const IrcMessage& message)
{
    if (message.params.size() < 3) return;
    Channel* members = Find(message.params[0]);
    if (members == nullptr) return;
    channel_modes_.ForEachStatus(message, [&](char mode, bool adding, std::string_view nick) {
        const auto member = members->find(names_.Fold(nick));
        if (member == members->end()) return;
        std::string& held = member->second.modes;
        const auto at = held.find(mode);
        if (adding && at == std::string::npos) held += mode;
        if (!adding && at != std::string::npos) held.erase(at, 1);
    });
}

void ChannelMembers::Remove(std::string_view channel, std::string_view nick)
{
    if (Channel* members = Find(channel)) count_ -= members->erase(names_.Fold(nick));
}

bool ChannelMembers::Trusted(std::string_view nick) const
{
    const std::string folded = names_.Fold(nick);
    for (const auto& [name, members] : channels_)
        if (const auto member = members.find(folded);
            member != members.end() && !member->second.modes.empty())
            return true;
    return false;
}

bool ChannelMembers::Settled(std::string_view nick, TimePoint now, Duration settle) const
{
    const std::string folded = names_.Fold(nick);
    for (const auto& [name, members] : channels_)
        if (const auto member = members.find(folded);
            member != members.end() &&
            (member->second.since == TimePoint::min() || now - member->second.since >= settle))
            return true;
    return false;
}

}  // namespace biocompat::bot
