#include "hosts/bot/channel_members.h"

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
        Isupport(message);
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

void ChannelMembers::Isupport(const IrcMessage& message)
{
    for (std::size_t i = 1; i + 1 < message.params.size(); ++i) {
        const std::string_view token = message.params[i];
        if (token.starts_with("PREFIX=(")) {
            const std::string_view value = token.substr(8);
            const auto close = value.find(')');
            if (close == std::string_view::npos || value.size() - close - 1 != close) continue;
            prefix_modes_ = value.substr(0, close);
            prefix_symbols_ = value.substr(close + 1);
        } else if (token.starts_with("CHANMODES=")) {
            std::string_view lists = token.substr(10);
            std::string kinds[3];
            for (std::string& kind : kinds) {
                const auto comma = lists.find(',');
                kind = lists.substr(0, comma);
                lists.remove_prefix(comma == std::string_view::npos ? lists.size() : comma + 1);
            }
            always_param_ = kinds[0] + kinds[1];
            set_param_ = kinds[2];
        }
    }
}

void ChannelMembers::Names(const IrcMessage& message)
{
    // 353 <nick> <=|*|@> <channel> :[prefixes]nick[!user@host] ...
    if (message.params.size() < 4) return;
    Channel* members = Find(message.params[2]);
    if (members == nullptr) return;
    std::string_view names = message.params[3];
    while (!names.empty()) {
        const auto space = names.find(' ');
        std::string_view name = names.substr(0, space);
        names.remove_prefix(space == std::string_view::npos ? names.size() : space + 1);
        std::string modes;
        while (!name.empty() && prefix_symbols_.find(name.front()) != std::string::npos) {
            modes += prefix_modes_[prefix_symbols_.find(name.front())];
            name.remove_prefix(1);
        }
        const std::string nick = names_.Fold(PrefixNick(name));
        if (nick.empty() || count_ >= MaxMembers) continue;
        const auto [member, added] = members->try_emplace(nick, Member{modes, TimePoint::min()});
        if (added) ++count_;
        member->second.modes = modes;
    }
}

void ChannelMembers::Mode(const IrcMessage& message)
{
    // MODE <channel> <+-modes> [parameters...]
    if (message.params.size() < 3) return;
    Channel* members = Find(message.params[0]);
    if (members == nullptr) return;
    std::size_t next_param = 2;
    bool adding = true;
    for (const char mode : message.params[1]) {
        if (mode == '+' || mode == '-') {
            adding = mode == '+';
            continue;
        }
        const bool prefix = prefix_modes_.find(mode) != std::string::npos;
        const bool takes_param = prefix || always_param_.find(mode) != std::string::npos ||
                                 (adding && set_param_.find(mode) != std::string::npos);
        if (!takes_param) continue;
        if (next_param >= message.params.size()) return;
        const std::string_view param = message.params[next_param++];
        if (!prefix) continue;
        const auto member = members->find(names_.Fold(param));
        if (member == members->end()) continue;
        std::string& held = member->second.modes;
        const auto at = held.find(mode);
        if (adding && at == std::string::npos) held += mode;
        if (!adding && at != std::string::npos) held.erase(at, 1);
    }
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
