#include "hosts/bot/policy/wake_plan.h"

#include <algorithm>

namespace biocompat::bot {

void WakePlan::Add(TimePoint due, Duration slack)
{
    slack = std::max(slack, Duration::zero());
    // A slack that would run past the end of time ends there.
    const TimePoint latest = due <= TimePoint::max() - slack ? due + slack : TimePoint::max();
    timers_.push_back({due, latest});
}

std::optional<TimePoint> WakePlan::At() const
{
    if (timers_.empty()) return std::nullopt;
    // The first moment by which one of them must be done...
    TimePoint must = TimePoint::max();
    for (const Timer& timer : timers_) {
        if (timer.due <= now_) return now_;
        must = std::min(must, timer.latest);
    }
    // ... and the last of those due by then: at that one, all of them are.
    TimePoint wake = TimePoint::min();
    for (const Timer& timer : timers_)
        if (timer.due <= must) wake = std::max(wake, timer.due);
    return wake;
}

}  // namespace biocompat::bot
