// Whether the server is still there: after 60 s without a line from it the
// bot sends a PING of its own, and when 180 s more pass without any answer
// it gives the connection up.
#pragma once

#include "hosts/bot/base/bot_clock.h"

namespace biocompat::bot {

class Liveness {
public:
    enum class Action { None, SendPing, GiveUp };

    static constexpr Duration Quiet = seconds(60);
    static constexpr Duration Patience = seconds(180);

    explicit Liveness(TimePoint now) : last_heard_(now) {}

    void Heard(TimePoint now)
    {
        last_heard_ = now;
        pinged_ = false;
    }

    // When Check next has something to do.
    TimePoint NextDue() const { return pinged_ ? pinged_at_ + Patience : last_heard_ + Quiet; }

    Action Check(TimePoint now)
    {
        if (pinged_) return now - pinged_at_ >= Patience ? Action::GiveUp : Action::None;
        if (now - last_heard_ < Quiet) return Action::None;
        pinged_ = true;
        pinged_at_ = now;
        return Action::SendPing;
    }

private:
    TimePoint last_heard_;
    TimePoint pinged_at_{};
    bool pinged_ = false;
};

}  // namespace biocompat::bot
