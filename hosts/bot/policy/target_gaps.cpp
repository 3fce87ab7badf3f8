/*
 * Remembers when a line last went to each target and tells when the next may follow. FreeAt only
 * looks, so a line that goes out has to be reported through Sent to hold back the next.
 */
#include "hosts/bot/policy/target_gaps.h"

#include <algorithm>

#include "hosts/bot/irc/irc_message.h"
#include "hosts/bot/irc/refusals.h"

namespace biocompat::bot {

TimePoint TargetGaps::FreeAt(std::string_view line) const
{
    const std::string_view target = LineTarget(line);
    if (target.empty()) return TimePoint::min();
    const auto last = last_to_.find(IrcLower(target));
    return last == last_to_.end() ? TimePoint::min() : last->second + gap_;
}

void TargetGaps::Sent(std::string_view line, TimePoint now)
{
    const std::string_view target = LineTarget(line);
    if (target.empty()) return;
    // Entries as old as the gap delay nothing any more; dropping them here keeps the map small.
    std::erase_if(last_to_, [&](const auto& entry) { return now - entry.second >= gap_; });
    last_to_[IrcLower(target)] = now;
}

void TargetGaps::ClockAt(TimePoint now)
{
    // A time left ahead of now would hold its target back for longer than one gap.
    for (auto& [target, at] : last_to_) at = std::min(at, now);
}

}  // namespace biocompat::bot
