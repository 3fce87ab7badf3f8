/*
 * Decides whether each outgoing line may go to its target, and turns a server's refusal into a
 * stop for the rest of the reading it hit. Admit notes the target in entries_; Refused looks for
 * it there and, if the reading under way goes to that name, adds it to refused_reading_, from
 * which point Admit returns nothing for that reading's lines. The first line of the next reading
 * clears that mark, while refused_ keeps the name with its time for RefusedLately.
 */
#include "hosts/bot/policy/reply_targets.h"

#include <algorithm>

#include "hosts/bot/irc/irc_message.h"

namespace biocompat::bot {

bool IsNickTarget(std::string_view name)
{
    if (name.empty() || std::string_view("#&+!@%:").find(name.front()) != std::string_view::npos)
        return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == 0x7F; });
}

std::optional<std::string> ReplyTargets::Admit(std::string name, bool reading_line, bool first)
{
    if (reading_line && first) {
        // A new reading: a refusal of the one before is over.
        refused_reading_.clear();
        reading_ = name;
    }
    // Checked before the name is noted: a dropped line must not set reply_sent again, or the next
    // refusal would count as new.
    if (reading_line && InRefusedReading(name)) return std::nullopt;
    if (!IsNickTarget(name) && !is_joined_(name)) return std::nullopt;
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& entry) { return names_.Same(entry.name, name); });
    // Taken out and put back in front, so a name has one entry and a 33rd name pushes out the one
    // replied to longest ago.
    if (found != entries_.end()) entries_.erase(found);
    entries_.push_front({name, true});
    if (entries_.size() > MaxReplyTargets) entries_.pop_back();
    return name;
}

bool ReplyTargets::Refused(std::string_view name, TimePoint now)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.reply_sent && names_.Same(entry.name, name);
    });
    if (found == entries_.end()) return false;
    // Cleared so that further refusals of the same name return false until Admit lets another line
    // through.
    found->reply_sent = false;
    std::string folded = names_.Fold(name);
    while (!refused_.empty() &&
           (refused_.size() >= MaxReplyTargets || now - refused_.front().second > RefusalMemory))
        refused_.pop_front();
    refused_.emplace_back(folded, now);
    const bool in_reading = !reading_.empty() && names_.Same(reading_, name);
    if (in_reading && !InRefusedReading(folded)) refused_reading_.push_back(std::move(folded));
    return true;
}

bool ReplyTargets::InRefusedReading(std::string_view name) const
{
    return std::any_of(refused_reading_.begin(), refused_reading_.end(),
                       [&](const std::string& refused) { return names_.Same(refused, name); });
}

bool ReplyTargets::RefusedLately(std::string_view name, TimePoint now) const
{
    return std::any_of(refused_.begin(), refused_.end(), [&](const auto& refused) {
        return now - refused.second <= RefusalMemory && names_.Same(refused.first, name);
    });
}

}  // namespace biocompat::bot
