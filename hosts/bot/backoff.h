// How long to wait before the next connection attempt: 5 s after the first
// failure, doubling up to 300 s, each delay shortened by a random part of up
// to a fifth so that many bots cut off at once do not return at once. A
// connection that lasted 10 minutes counts as a success and starts the
// sequence again.
#pragma once

#include <functional>

#include "hosts/bot/bot_clock.h"

namespace biocompat::bot {

class Backoff {
public:
    struct Settings {
        Duration first = seconds(5);
        Duration longest = seconds(300);
        Duration stable = std::chrono::minutes(10);
        double jitter = 0.2;  // the largest share cut off a delay
    };

    // random gives numbers in [0, 1); the tests pass fixed ones.
    explicit Backoff(std::function<double()> random);
    Backoff(std::function<double()> random, Settings settings);

    // The delay before the next attempt; each call counts one failure.
    Duration NextDelay();
    void Connected(TimePoint now);
    void Disconnected(TimePoint now);

private:
    std::function<double()> random_;
    Settings settings_;
    int failures_ = 0;
    TimePoint connected_at_{};
    bool connected_ = false;
};

// A random source seeded from the system.
std::function<double()> SystemRandom();

}  // namespace biocompat::bot
