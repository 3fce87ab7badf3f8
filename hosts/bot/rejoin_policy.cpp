#include "hosts/bot/rejoin_policy.h"

#include <algorithm>
#include <array>

namespace biocompat::bot {

bool RejoinPolicy::IsRefusal(std::string_view command)
{
    // 471 full, 473 invite only, 474 banned, 475 wrong key, 477 a registered
    // nick needed, 489 TLS needed; 403 no such channel, 405 too many
    // channels, 437 held after a split. 477 and 489 also answer a message to
    // a channel on some servers, which is why only a JOIN awaiting its answer
    // takes them as a refusal.
    static constexpr std::array<std::string_view, 9> refusals{"471", "473", "474", "475", "477",
                                                              "489", "403", "405", "437"};
    return std::find(refusals.begin(), refusals.end(), command) != refusals.end();
}

void RejoinPolicy::Add(std::string name, std::string key)
{
    if (Find(name) != nullptr) return;
    channels_.push_back(Channel{std::move(name), std::move(key)});
}

void RejoinPolicy::Remove(std::string_view name)
{
    std::erase_if(channels_, [&](const Channel& channel) { return IrcEqual(channel.name, name); });
}

RejoinPolicy::Channel* RejoinPolicy::Find(std::string_view name)
{
    const auto found = std::find_if(channels_.begin(), channels_.end(),
                                    [&](const Channel& channel) { return IrcEqual(channel.name, name); });
    return found == channels_.end() ? nullptr : &*found;
}

void RejoinPolicy::Registered(TimePoint now)
{
    for (Channel& channel : channels_) {
        if (channel.state == State::Joined) continue;
        channel.state = State::Due;
        channel.due = now;
    }
}

void RejoinPolicy::Joined(std::string_view name)
{
    Channel* channel = Find(name);
    if (channel == nullptr) return;
    channel->state = State::Joined;
    channel->refusal_wait = Duration::zero();
}

std::optional<TimePoint> RejoinPolicy::Removed(std::string_view name, TimePoint now)
{
    Channel* channel = Find(name);
    if (channel == nullptr) return std::nullopt;
    channel->state = State::Due;
    channel->due = now + settings_.after_kick;
    return channel->due;
}

std::optional<TimePoint> RejoinPolicy::Refused(std::string_view name, TimePoint now)
{
    Channel* channel = Find(name);
    if (channel == nullptr || channel->state != State::Sent) return std::nullopt;
    channel->refusal_wait = channel->refusal_wait == Duration::zero()
                                ? settings_.first_refusal
                                : std::min(channel->refusal_wait * 2, settings_.longest_refusal);
    channel->state = State::Due;
    channel->due = now + channel->refusal_wait;
    return channel->due;
}

std::vector<std::string> RejoinPolicy::TakeDue(TimePoint now)
{
    std::vector<std::string> lines;
    for (Channel& channel : channels_) {
        if (channel.state == State::Joined || channel.due > now) continue;
        const auto line = channel.key.empty() ? EncodeIrcLine("JOIN", {channel.name})
                                              : EncodeIrcLine("JOIN", {channel.name, channel.key});
        if (line) lines.push_back(*line);
        channel.state = State::Sent;
        channel.due = now + settings_.no_answer;
    }
    return lines;
}

std::optional<TimePoint> RejoinPolicy::NextDue() const
{
    std::optional<TimePoint> next;
    for (const Channel& channel : channels_)
        if (channel.state != State::Joined && (!next || channel.due < *next)) next = channel.due;
    return next;
}

}  // namespace biocompat::bot
