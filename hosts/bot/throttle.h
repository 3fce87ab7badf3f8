// The output throttle: every line the bot sends passes a token bucket, a
// burst of four lines and then one line every two seconds, so the server
// never sees a flood. PONG and QUIT go on a priority lane that does not wait
// for a token: a late PONG costs the connection. The queue is bounded; a
// line that does not fit is refused.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "hosts/bot/bot_clock.h"

namespace biocompat::bot {

class Throttle {
public:
    struct Settings {
        int burst = 4;
        Duration interval = seconds(2);
        std::size_t capacity = 64;
    };

    explicit Throttle(TimePoint now) : Throttle(now, Settings{}) {}
    Throttle(TimePoint now, Settings settings);

    // Queues a line (without its line end); false when the queue is full.
    bool Push(std::string line);
    // The next line that may be sent at now, if any.
    std::optional<std::string> Pop(TimePoint now);
    // A fresh connection: a full bucket and nothing queued.
    void Reset(TimePoint now);

    std::size_t size() const { return priority_.size() + normal_.size(); }
    bool empty() const { return size() == 0; }
    bool HasPriority() const { return !priority_.empty(); }

    static bool IsPriority(std::string_view line);

private:
    void Refill(TimePoint now);

    Settings settings_;
    int tokens_;
    TimePoint refilled_;
    std::deque<std::string> priority_;
    std::deque<std::string> normal_;
};

}  // namespace biocompat::bot
