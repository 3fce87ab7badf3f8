/*
 * Works out the wait before the next connection attempt from how earlier ones ended. Disconnected
 * has to come before NextDelay, since it notes whether a registered connection was lost and
 * whether it lasted long enough to clear the failures.
 */
#include "hosts/bot/policy/backoff.h"

#include <algorithm>
#include <memory>
#include <random>
#include <utility>

namespace biocompat::bot {

Backoff::Backoff(std::function<double()> random) : Backoff(std::move(random), Settings{}) {}

Backoff::Backoff(std::function<double()> random, Settings settings)
    : random_(std::move(random)), settings_(settings)
{
}

Duration Backoff::NextDelay(TimePoint now, Attempt attempt)
{
    const double random = std::clamp(random_(), 0.0, 1.0);
    // Reading the flag also clears it, so one lost connection earns one quick retry at most.
    const bool lost_registered = std::exchange(lost_registered_, false);
    if (lost_registered && (!last_quick_ || now - *last_quick_ >= settings_.quick_once_per)) {
        last_quick_ = now;
        return std::chrono::duration_cast<Duration>(settings_.quick_jitter * random);
    }
    Duration delay = settings_.unreached;
    if (attempt != Attempt::Unreached) {
        const Duration longest =
            attempt == Attempt::CertificateRefused ? settings_.longest_certificate : settings_.longest;
        delay = settings_.first;
        // Stopping at the limit keeps the doubling from overflowing, however many failures there
        // were. With the defaults, five earlier failures give 32 s, cut to 30 s.
        for (int i = 0; i < failures_ && delay < longest; ++i) delay *= 2;
        delay = std::min(delay, longest);
        ++failures_;
    }
    // With random at 0.5 and jitter at 0.2, 30 s becomes 27 s.
    return std::chrono::duration_cast<Duration>(delay * (1.0 - random * settings_.jitter));
}

void Backoff::Connected(TimePoint now)
{
    connected_ = true;
    connected_at_ = now;
}

void Backoff::Disconnected(TimePoint now)
{
    if (connected_ && now - connected_at_ >= settings_.stable) failures_ = 0;
    lost_registered_ = connected_;
    connected_ = false;
}

std::function<double()> SystemRandom()
{
    // Copies of the returned function share this engine; with an engine each, they would repeat
    // the same numbers.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace biocompat::bot
