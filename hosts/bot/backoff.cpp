/*
 * Derives each reconnect delay from a failure count that NextDelay raises and that only a long
 * enough span between Connected and Disconnected resets.
 */
#include "hosts/bot/backoff.h"

#include <algorithm>
#include <memory>
#include <random>

namespace biocompat::bot {

Backoff::Backoff(std::function<double()> random) : Backoff(std::move(random), Settings{}) {}

Backoff::Backoff(std::function<double()> random, Settings settings)
    : random_(std::move(random)), settings_(settings)
{
}

Duration Backoff::NextDelay()
{
    Duration delay = settings_.first;
    // By default successive calls start from 5, 10 and 20 s; stopping at the limit keeps a high
    // failure count from overflowing the delay.
    for (int i = 0; i < failures_ && delay < settings_.longest; ++i) delay *= 2;
    delay = std::min(delay, settings_.longest);
    ++failures_;
    const double share = std::clamp(random_(), 0.0, 1.0) * settings_.jitter;
    return std::chrono::duration_cast<Duration>(delay * (1.0 - share));
}

void Backoff::Connected(TimePoint now)
{
    connected_ = true;
    connected_at_ = now;
}

void Backoff::Disconnected(TimePoint now)
{
    if (connected_ && now - connected_at_ >= settings_.stable) failures_ = 0;
    connected_ = false;
}

std::function<double()> SystemRandom()
{
    // Copies of the returned function share this engine, so they continue one sequence.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace biocompat::bot
