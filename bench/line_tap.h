// A relay on loopback between one IRC client and its server that notes the
// time each line passed through, either way: what a bot was told (001, its
// JOIN echoes) and what it sent (its JOIN lines), timed alike for any bot.
// It can also put a line of its own before the client as if the server had
// sent it (a PING, to time the PONG): the server's lines are passed on whole,
// so one put in never splits another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace biocompat::bench {

class LineTap {
public:
    using Clock = std::chrono::steady_clock;
    struct Line {
        Clock::time_point at;
        bool from_server;
        std::string text;  // without CR LF
    };

    // Listens on a free loopback port for one client, whom it connects to
    // the server at server_port.
    explicit LineTap(std::uint16_t server_port);
    ~LineTap();
    LineTap(const LineTap&) = delete;
    LineTap& operator=(const LineTap&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    // The lines so far, in the order they passed (those put in among them).
    std::vector<Line> Lines() const;
    // Those after the first count of them.
    std::vector<Line> LinesSince(std::size_t count) const;
    // Sends line (without CR LF) to the client as soon as it can, noted as
    // one from the server; dropped if the client's connection ends first.
    void Inject(std::string line);

private:
    void Run();
    void Note(bool from_server, std::string& pending, const char* data, std::size_t size);

    std::uint16_t server_port_;
    testing::Listener listener_;
    int wake_[2] = {-1, -1};    // written to on destruction
    int inject_[2] = {-1, -1};  // written to when a line is put in
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    std::vector<std::string> injected_;  // waiting to be sent, under mutex_
    std::thread thread_;
};

}  // namespace biocompat::bench
