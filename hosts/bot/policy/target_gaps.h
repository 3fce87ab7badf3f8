// No two messages to one channel or person closer than a gap: the plug-in's
// own pacing, which exists so that a channel is not flooded, kept whatever
// lane a line comes from. Targets are folded as rfc1459 does; only those
// sent to within the gap are kept.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "hosts/bot/base/bot_clock.h"

namespace biocompat::bot {

class TargetGaps {
public:
    explicit TargetGaps(Duration gap) : gap_(gap) {}

    // When line (a PRIVMSG or NOTICE) may go for its target's sake; at
    // once (the earliest time) for any other line.
    TimePoint FreeAt(std::string_view line) const;
    // line went out at now.
    void Sent(std::string_view line, TimePoint now);
    // The times no later than now: the clock went back, and the gaps count
    // again from now.
    void ClockAt(TimePoint now);
    void Clear() { last_to_.clear(); }

private:
    Duration gap_;
    std::map<std::string, TimePoint, std::less<>> last_to_;
};

}  // namespace biocompat::bot
