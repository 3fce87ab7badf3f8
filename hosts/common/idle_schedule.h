// When a host should call the plug-in idle. An idle call is only needed
// while an answer may be on its way. The plug-in releases a queued line only
// when more than 2000 ms have passed since its last release, or since the
// idle call that ended the answer before; so after a chat event the host asks
// at once, after a release it sleeps until just past that moment, and when a
// call well past it gives nothing, nothing is queued and the host sleeps until
// the next chat event.
#pragma once

#include <chrono>
#include <optional>

namespace biocompat::host {

class IdleSchedule {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // From a release (or the end of an answer) to the first moment the next
    // line can come: just past the plug-in's 2000 ms.
    static constexpr auto ReleaseGap = std::chrono::milliseconds(2001);
    // Between idle calls from then on, until a line comes or Settled passes.
    static constexpr auto Poll = std::chrono::milliseconds(50);
    // A call this long after the last release or reset that gives nothing
    // shows the plug-in's queue is empty.
    static constexpr auto Settled = std::chrono::milliseconds(2100);

    // loaded: when the plug-in was loaded, which it counts as a reset.
    explicit IdleSchedule(TimePoint loaded) : mark_(loaded) {}

    // A chat event went to the plug-in, or lines may wait in it unasked (after
    // a reconnect): ask at once.
    void ChatEvent(TimePoint now)
    {
        next_ = now;
        asked_ = now;
    }
    // An idle call ended at now; released: it gave a line to send.
    void Called(TimePoint now, bool released);
    // When to make the next idle call; nothing while no answer may be on its way.
    std::optional<TimePoint> Next() const { return next_; }
    // Whether the answer under way, if any, has ended as far as the host can
    // tell: the plug-in is free for the next request.
    bool AnswerEnded() const { return !next_ || reset_.has_value(); }
    // The first moment a line of the next answer can come: just past 2000 ms
    // after the plug-in's last release or reset.
    TimePoint FirstLineAt() const { return (reset_ ? *reset_ : mark_) + ReleaseGap; }

private:
    TimePoint mark_;  // the plug-in's last release or reset, as far as the host can tell
    bool released_since_reset_ = false;
    std::optional<TimePoint> reset_;  // the call that seems to have ended the answer
    std::optional<TimePoint> next_;
    std::optional<TimePoint> asked_;  // the latest chat event
};

}  // namespace biocompat::host
