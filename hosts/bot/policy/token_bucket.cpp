/*
 * Refills the bucket only when Available is called, so When and NextToken count from the state
 * that call left.
 */
#include "hosts/bot/policy/token_bucket.h"

namespace biocompat::bot {

int TokenBucket::Available(TimePoint now)
{
    if (now < refilled_) refilled_ = now;  // the clock went back: start counting again
    while (tokens_ < burst_ && now - refilled_ >= interval_) {
        ++tokens_;
        // Moves by one interval, not to now, so a remainder counts towards the next token: at 2 s
        // each, 5 s give two tokens and leave 1 s.
        refilled_ += interval_;
    }
    // A full bucket saves up no time; the first token taken needs a whole interval to come back.
    if (tokens_ == burst_) refilled_ = now;
    return tokens_;
}

std::optional<TimePoint> TokenBucket::When(int tokens) const
{
    if (tokens > burst_) return std::nullopt;
    if (tokens_ >= tokens) return refilled_;
    return refilled_ + interval_ * (tokens - tokens_);
}

void TokenBucket::Reset(TimePoint now)
{
    tokens_ = burst_;
    refilled_ = now;
}

}  // namespace biocompat::bot
