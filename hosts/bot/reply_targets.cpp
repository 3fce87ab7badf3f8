#include "hosts/bot/reply_targets.h"

#include <algorithm>

#include "hosts/bot/irc_message.h"

namespace biocompat::bot {

bool IsNickTarget(std::string_view name)
{
    if (name.empty() || std::string_view("#&+!@%:").find(name.front()) != std::string_view::npos)
        return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == 0x7F; });
}

ReplyTargets::Entry& ReplyTargets::Keep(std::string_view plugin_name, std::string_view network_name)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& entry) { return entry.plugin_name == plugin_name; });
    Entry entry;
    if (found != entries_.end()) {
        entry = std::move(*found);
        entries_.erase(found);
    }
    if (entry.network_name != network_name) entry.reply_sent = false;
    entry.plugin_name = plugin_name;
    entry.network_name = network_name;
    entries_.push_front(std::move(entry));
    if (entries_.size() > MaxReplyTargets) entries_.pop_back();
    return entries_.front();
}

void ReplyTargets::Remember(std::string_view plugin_name, std::string_view network_name)
{
    Keep(plugin_name, network_name);
    if (event_.size() < 2) event_.emplace_back(plugin_name, network_name);  // its target and sender
}

void ReplyTargets::ReadingEnded()
{
    pinned_.clear();
    dropping_carried_ = false;
}

std::optional<std::string> ReplyTargets::Resolve(std::string_view plugin_name, std::string fallback)
{
    const auto named = [&](const auto& pair) { return pair.first == plugin_name; };
    std::string name;
    if (const auto in_event = std::find_if(event_.begin(), event_.end(), named); in_event != event_.end()) {
        name = in_event->second;
    } else if (dropping_carried_) {
        return std::nullopt;  // the rest of a reading from the last connection
    } else if (const auto pinned = std::find_if(pinned_.begin(), pinned_.end(), named);
               pinned != pinned_.end()) {
        name = pinned->second;
    } else {
        const auto found = std::find_if(entries_.begin(), entries_.end(),
                                        [&](const Entry& entry) { return entry.plugin_name == plugin_name; });
        name = found != entries_.end() ? found->network_name : std::move(fallback);
        // A reading's first line: its name holds until the reading is over,
        // and a refusal of the reading before is over.
        if (event_.empty() && pinned_.empty()) refused_reading_.clear();
        if (event_.empty() && pinned_.size() < MaxReplyTargets) pinned_.emplace_back(plugin_name, name);
    }
    if (event_.empty() && InRefusedReading(name)) return std::nullopt;
    if (!IsNickTarget(name) && !is_joined_(name)) return std::nullopt;
    Keep(plugin_name, name).reply_sent = true;
    return name;
}

bool ReplyTargets::Refused(std::string_view name, TimePoint now)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.reply_sent && IrcEqual(entry.network_name, name);
    });
    if (found == entries_.end()) return false;
    found->reply_sent = false;
    std::string lowered = IrcLower(name);
    while (!refused_.empty() &&
           (refused_.size() >= MaxReplyTargets || now - refused_.front().second > RefusalMemory))
        refused_.pop_front();
    refused_.emplace_back(lowered, now);
    const bool in_reading = std::any_of(pinned_.begin(), pinned_.end(),
                                        [&](const auto& pinned) { return IrcEqual(pinned.second, name); });
    if (in_reading && !InRefusedReading(lowered)) refused_reading_.push_back(std::move(lowered));
    return true;
}

bool ReplyTargets::HoldBusyNotice(std::string_view name, TimePoint now)
{
    if (!targets_limited_ || now - *targets_limited_ > RefusalMemory) return false;
    if (costs_nothing_ && costs_nothing_(name)) return false;
    ++held_notices_;
    return true;
}

bool ReplyTargets::InRefusedReading(std::string_view name) const
{
    return std::any_of(refused_reading_.begin(), refused_reading_.end(),
                       [&](const std::string& refused) { return IrcEqual(refused, name); });
}

bool ReplyTargets::RefusedLately(std::string_view name, TimePoint now) const
{
    return std::any_of(refused_.begin(), refused_.end(), [&](const auto& refused) {
        return now - refused.second <= RefusalMemory && IrcEqual(refused.first, name);
    });
}

}  // namespace biocompat::bot
