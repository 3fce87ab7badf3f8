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
            const bool ended = reset_.has_value();
            if (reset_) mark_ = *reset_;
            released_since_reset_ = false;
            reset_.reset();
            // A message since the call that ended the answer may have begun
            // the next one, whose first line can come only a gap after it.
            if (ended && asked_ && *asked_ >= mark_) {
                next_ = mark_ + ReleaseGap;
                return;
            }
            next_.reset();
            return;
        }
    }
    next_ = std::max(now + Poll, mark_ + ReleaseGap);
}

}  // namespace biocompat::host
