// What the bots and the server send each other over loopback, caught by the
// kernel's packet tap as each TCP segment leaves its sender, with the
// kernel's time of sending. It tells the time a bot takes, from the server's
// segment that carries a request to the bot's segment that carries its
// answer, apart from the server's relaying and the watcher's own wake-ups.
// Catching needs CAP_NET_RAW (root).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace biocompat::bench {

struct Segment {
    std::int64_t sent_ns = 0;  // the kernel's time, only to subtract
    std::uint16_t from_port = 0, to_port = 0;
    std::string payload;
};

// An IPv4 packet holding a TCP segment with data: its ports and data; empty
// for anything else, or for a packet cut short.
std::optional<Segment> ParseTcpSegment(std::string_view packet);

// How long the bot took over one request, in nanoseconds: from the last
// segment the server sent to a port that carried request (the line the bot
// was sent) to the first segment from that port to the server, after it,
// holding a line that is_answer takes. The bot's port is the one its answer
// came from, among the ports the request was sent to. Empty when no such
// pair is there.
std::optional<std::int64_t> BotTurnaround(const std::vector<Segment>& segments, std::uint16_t server_port,
                                          std::string_view request,
                                          const std::function<bool(std::string_view line)>& is_answer);

class LoopbackCapture {
public:
    // Catching the segments to and from server_port; empty, with why, when
    // this process may not.
    static std::unique_ptr<LoopbackCapture> Open(std::uint16_t server_port, std::string& why);
    ~LoopbackCapture();
    LoopbackCapture(const LoopbackCapture&) = delete;
    LoopbackCapture& operator=(const LoopbackCapture&) = delete;

    // What was caught since the last call (at most a bounded number).
    std::vector<Segment> Take();

private:
    LoopbackCapture(int fd, std::uint16_t server_port);
    void Run();

    int fd_;
    std::uint16_t server_port_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Segment> caught_;
    std::thread thread_;
};

}  // namespace biocompat::bench
