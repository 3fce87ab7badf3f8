// A send budget: a burst of tokens, then one each interval.
#pragma once

#include <optional>

#include "hosts/bot/base/bot_clock.h"

namespace biocompat::bot {

class TokenBucket {
public:
    TokenBucket(int burst, Duration interval, TimePoint now)
        : burst_(burst), interval_(interval), tokens_(burst), refilled_(now)
    {
    }

    // The tokens there are at now (refilled first).
    int Available(TimePoint now);
    void Take() { --tokens_; }
    // When there will be this many tokens, counted from the last refill;
    // nothing when the bucket cannot hold that many.
    std::optional<TimePoint> When(int tokens) const;
    // When the next token comes, should the bucket not be full.
    TimePoint NextToken() const { return refilled_ + interval_; }
    void Reset(TimePoint now);
    int burst() const { return burst_; }

private:
    int burst_;
    Duration interval_;
    int tokens_;
    TimePoint refilled_;
};

}  // namespace biocompat::bot
