// How long to wait before the next connection attempt.
//
// A connection that was registered and is lost is tried again at once (with
// a jitter under half a second, so that many bots cut off together do not
// all return in the same instant), but at most once a minute: a server that
// lets the bot in and throws it out again gets the failure sequence instead.
// A server that cannot be reached at all (a TCP connection refused or not
// answered) is tried again every second, without doubling: that costs a
// network nothing and no connection throttle counts it, and the bot is back
// as soon as the server is. Every attempt whose TCP connection the server
// accepted is what networks count, however it ended (a TLS handshake that
// failed or was cut, a close at once, ERROR, a failed registration): these
// wait 1 s, then twice as long each time, up to 30 s, which keeps well under
// the reconnect limits networks apply (at most 30 connections in 10
// minutes). A certificate the bot refuses will not mend itself within
// seconds: it doubles on up to 5 minutes. Each delay is shortened by a
// random part of up to a fifth. A connection that lasted a minute counts as
// a success and starts the sequence again.
#pragma once

#include <functional>
#include <optional>

#include "hosts/bot/base/bot_clock.h"

namespace biocompat::bot {

// How an attempt that did not keep the bot ended.
enum class Attempt {
    Unreached,           // the TCP connection was refused or not answered
    Reached,             // accepted, then closed, cut or refused
    CertificateRefused,  // accepted, but the bot refused the server's certificate
};

class Backoff {
public:
    struct Settings {
        Duration first = seconds(1);
        Duration unreached = seconds(1);  // the same each time
        Duration longest = seconds(30);
        Duration longest_certificate = seconds(300);
        Duration stable = seconds(60);
        Duration quick_once_per = seconds(60);
        Duration quick_jitter = milliseconds(500);
        double jitter = 0.2;  // the largest share cut off a delay
    };

    // random gives numbers in [0, 1); the tests pass fixed ones.
    explicit Backoff(std::function<double()> random);
    Backoff(std::function<double()> random, Settings settings);

    // The delay before the next attempt, after a connection ended at now.
    Duration NextDelay(TimePoint now, Attempt attempt);
    // reached: the server accepted the TCP connection.
    Duration NextDelay(TimePoint now, bool reached)
    {
        return NextDelay(now, reached ? Attempt::Reached : Attempt::Unreached);
    }
    // The connection is registered.
    void Connected(TimePoint now);
    void Disconnected(TimePoint now);

private:
    std::function<double()> random_;
    Settings settings_;
    int failures_ = 0;
    TimePoint connected_at_{};
    bool connected_ = false;
    bool lost_registered_ = false;  // the connection that just ended was registered
    std::optional<TimePoint> last_quick_;
};

// A random source seeded from the system.
std::function<double()> SystemRandom();

}  // namespace biocompat::bot
