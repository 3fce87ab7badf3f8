/*
 * A token bucket that paces outgoing lines over two queues. Push only files a line by its command;
 * Pop refills the bucket from the time it is given and picks the line, so nothing leaves until the
 * caller asks again.
 */
#include "hosts/bot/throttle.h"

namespace biocompat::bot {

Throttle::Throttle(TimePoint now, Settings settings)
    : settings_(settings), tokens_(settings.burst), refilled_(now)
{
}

bool Throttle::IsPriority(std::string_view line)
{
    return line == "PONG" || line.starts_with("PONG ") || line == "QUIT" || line.starts_with("QUIT ");
}

bool Throttle::Push(std::string line)
{
    if (size() >= settings_.capacity) return false;
    (IsPriority(line) ? priority_ : normal_).push_back(std::move(line));
    return true;
}

void Throttle::Refill(TimePoint now)
{
    if (now < refilled_) refilled_ = now;  // the clock went back: start counting again
    // Moves refilled_ by whole intervals, so part of one still counts: at 2 s each, a call 3 s on
    // adds one token and keeps 1 s.
    while (tokens_ < settings_.burst && now - refilled_ >= settings_.interval) {
        ++tokens_;
        refilled_ += settings_.interval;
    }
    // A full bucket banks no idle time.
    if (tokens_ == settings_.burst) refilled_ = now;
}

std::optional<std::string> Throttle::Pop(TimePoint now)
{
    Refill(now);
    std::deque<std::string>* lane = nullptr;
    if (!priority_.empty()) {
        lane = &priority_;
        if (tokens_ > 0) --tokens_;
    } else if (!normal_.empty() && tokens_ > 0) {
        lane = &normal_;
        --tokens_;
    }
    if (lane == nullptr) return std::nullopt;
    std::string line = std::move(lane->front());
    lane->pop_front();
    return line;
}

void Throttle::Reset(TimePoint now)
{
    tokens_ = settings_.burst;
    refilled_ = now;
    priority_.clear();
    normal_.clear();
}

}  // namespace biocompat::bot
