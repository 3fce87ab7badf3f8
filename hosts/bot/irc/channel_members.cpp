/*
 * Records who is in the bot's channels, with which status and since when, so that Trusted and
 * Settled can rank a sender. The record is held twice, by person (people_) and by channel
 * (channels_), and count_ is the number of person and channel pairs; Add, Remove, Clear and Forget
 * change all three together. A channel has a key in channels_ from the bot's own JOIN until its
 * PART or KICK, and what is said of other channels is passed over. OnMessage needs the bot's nick
 * as it was before the message, or its own NICK would look like a stranger's.
 */
#include "hosts/bot/irc/channel_members.h"

#include <algorithm>

namespace biocompat::bot {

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
        if (!is_configured_(message.params[0])) return;
        const std::string channel = names_.Fold(message.params[0]);
        if (from_me) {
            // NAMES tells afresh who is there: there before the bot, for ever.
            Clear(channel);
            // Makes the empty entry that marks the bot as present; without it the NAMES and JOINs
            // that follow would be ignored.
            channels_[channel];
        } else if (channels_.contains(channel)) {
            Add(channel, names_.Fold(from), Member{{}, now});
        }
    } else if (command == "PART" && !message.params.empty()) {
        const std::string channel = names_.Fold(message.params[0]);
        if (from_me) {
            Clear(channel);
            channels_.erase(channel);
        } else {
            Remove(channel, names_.Fold(from));
        }
    } else if (command == "KICK" && message.params.size() >= 2) {
        const std::string channel = names_.Fold(message.params[0]);
        if (names_.Same(message.params[1], own_nick)) {
            Clear(channel);
            channels_.erase(channel);
        } else {
            Remove(channel, names_.Fold(message.params[1]));
        }
    } else if (command == "QUIT") {
        Forget(names_.Fold(from));
    } else if (command == "NICK" && !message.params.empty()) {
        const std::string old_name = names_.Fold(from), new_name = names_.Fold(message.params[0]);
        if (old_name == new_name) return;
        // Moving the node keeps the person's statuses and join times, so a new nick does not make
        // a newcomer of them. The number of pairs stays the same, so count_ needs no change here.
        auto node = people_.extract(old_name);
        if (node.empty()) return;
        Forget(new_name);  // a record left under the new name is someone else's
        for (const auto& [channel, member] : node.mapped()) {
            auto& there = channels_[channel];
            there.erase(old_name);
            there.insert(new_name);
        }
        node.key() = new_name;
        // Works only because Forget removed any record under the new name: insert would not
        // replace it, and the moved one would be lost.
        people_.insert(std::move(node));
    }
}

// A pair already known is returned as it is, with its first join time; null means an empty nick or
// a full record.
ChannelMembers::Member* ChannelMembers::Add(const std::string& channel, const std::string& nick,
                                            const Member& member)
{
    if (nick.empty()) return nullptr;
    if (const auto person = people_.find(nick); person != people_.end())
        if (const auto place = person->second.find(channel); place != person->second.end())
            return &place->second;
    // Checked before people_[nick] below, which would otherwise leave a person without channels
    // behind.
    if (count_ >= MaxMembers) return nullptr;
    Member& added = people_[nick].emplace(channel, member).first->second;
    channels_[channel].insert(nick);
    ++count_;
    return &added;
}

void ChannelMembers::Remove(const std::string& channel, const std::string& nick)
{
    const auto person = people_.find(nick);
    if (person == people_.end() || person->second.erase(channel) == 0) return;
    --count_;
    if (person->second.empty()) people_.erase(person);
    if (const auto there = channels_.find(channel); there != channels_.end()) there->second.erase(nick);
}

// Leaves the channel's key with an empty set: the bot's own JOIN goes on to use it, while PART and
// KICK erase it afterwards.
void ChannelMembers::Clear(const std::string& channel)
{
    const auto there = channels_.find(channel);
    if (there == channels_.end()) return;
    for (const std::string& nick : there->second) {
        const auto person = people_.find(nick);
        if (person == people_.end()) continue;
        person->second.erase(channel);
        if (person->second.empty()) people_.erase(person);
    }
    // Right only while each nick in the set has its place in people_, as each was counted once
    // when added.
    count_ -= there->second.size();
    there->second.clear();
}

void ChannelMembers::Forget(const std::string& nick)
{
    const auto person = people_.find(nick);
    if (person == people_.end()) return;
    for (const auto& [channel, member] : person->second)
        if (const auto there = channels_.find(channel); there != channels_.end()) there->second.erase(nick);
    count_ -= person->second.size();
    people_.erase(person);
}

void ChannelMembers::Names(const IrcMessage& message)
{
    // The parameters are the bot's nick, the channel's type, the channel and the names, so the
    // channel is at index 2.
    if (message.params.size() < 4) return;
    const std::string channel = names_.Fold(message.params[2]);
    if (!channels_.contains(channel)) return;
    channel_modes_.ForEachName(message, [&](std::string_view name, const std::string& modes) {
        // The earliest time marks someone who was there before the bot. For a person seen joining,
        // Add gives back the existing record, so a later NAMES renews the statuses but not the
        // join time.
        if (Member* member = Add(channel, names_.Fold(name), Member{modes, TimePoint::min()}))
            member->modes = modes;
    });
}

void ChannelMembers::Mode(const IrcMessage& message)
{
    if (message.params.size() < 3) return;
    const std::string channel = names_.Fold(message.params[0]);
    if (!channels_.contains(channel)) return;
    channel_modes_.ForEachStatus(message, [&](char mode, bool adding, std::string_view nick) {
        const auto person = people_.find(names_.Fold(nick));
        if (person == people_.end()) return;
        const auto place = person->second.find(channel);
        if (place == person->second.end()) return;
        // Holds each mode letter once, so one removal is enough: "v" with +o becomes "vo", and -v
        // then leaves "o".
        std::string& held = place->second.modes;
        const auto at = held.find(mode);
        if (adding && at == std::string::npos) held += mode;
        if (!adding && at != std::string::npos) held.erase(at, 1);
    });
}

// A status in one of the channels is enough, whichever channel the message came from.
bool ChannelMembers::Trusted(std::string_view nick) const
{
    const auto person = people_.find(names_.Fold(nick));
    if (person == people_.end()) return false;
    return std::any_of(person->second.begin(), person->second.end(),
                       [](const auto& place) { return !place.second.modes.empty(); });
}

bool ChannelMembers::Settled(std::string_view nick, TimePoint now, Duration settle) const
{
    const auto person = people_.find(names_.Fold(nick));
    if (person == people_.end()) return false;
    return std::any_of(person->second.begin(), person->second.end(), [&](const auto& place) {
        // The earliest time is tested first, since subtracting it from now would overflow. With
        // five minutes to settle, someone who joined at 10:00 counts from 10:05 on.
        return place.second.since == TimePoint::min() || now - place.second.since >= settle;
    });
}

}  // namespace biocompat::bot
