// When the loop next wakes, from everything that has a time to be done. Each
// may be done a little after its time (its slack), so that timers falling
// close together share one wake-up: the loop sleeps until the latest time
// that keeps every one of them within its slack, and then does whatever is
// due by then. A timer alone is woken for at its time, and one due already
// means a wake-up now.
#pragma once

#include <optional>
#include <vector>

#include "hosts/bot/base/bot_clock.h"

namespace biocompat::bot {

class WakePlan {
public:
    explicit WakePlan(TimePoint now) : now_(now) {}

    // Something to do at due, or up to slack after it.
    void Add(TimePoint due, Duration slack);
    void Add(std::optional<TimePoint> due, Duration slack)
    {
        if (due) Add(*due, slack);
    }
    // When to wake: nothing when nothing was added.
    std::optional<TimePoint> At() const;

private:
    struct Timer {
        TimePoint due;
        TimePoint latest;  // due plus its slack
    };

    TimePoint now_;
    std::vector<Timer> timers_;
};

}  // namespace biocompat::bot
