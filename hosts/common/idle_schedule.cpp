#include "hosts/common/idle_schedule.h"

#include <algorithm>

namespace biocompat::host {

void IdleSchedule::Called(TimePoint now, bool released)
{
    if (released) {
        mark_ = now;
        released_since_reset_ = true;
        reset_.reset();
    } else {
        // The first call past the interval that gives nothing ends the
        // answer, and the plug-in counts its next interval from there.
        if (released_since_reset_ && !reset_ && now - mark_ > std::chrono::milliseconds(2000)) reset_ = now;
        if (now - mark_ > Settled) {
            // The plug-in would have released a queued line: there is none.
            if (reset_) mark_ = *reset_;
            released_since_reset_ = false;
            reset_.reset();
            next_.reset();
            return;
        }
    }
    next_ = std::max(now + Poll, mark_ + ReleaseGap);
}

}  // namespace biocompat::host
