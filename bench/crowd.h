// Many IRC clients of the bench's own on one server, each from a loopback
// address of its own (as if from a host of its own), read together with one
// poll(2): thousands of users without a thread or a socket wait each.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace biocompat::bench {

class Crowd {
public:
    using Clock = std::chrono::steady_clock;
    // Who read a line (an index from Add), the line without CR LF, and when.
    using OnLine = std::function<void(std::size_t who, const std::string& line, Clock::time_point at)>;

    explicit Crowd(std::uint16_t port) : port_(port) {}
    ~Crowd();
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // A client connected from source (127.x.y.z) that registers as nick,
    // with user as its user name (the nick when empty: a server may refuse
    // some of a nick's characters there); its index. Throws when it cannot
    // connect.
    std::size_t Add(const std::string& nick, const std::string& source, const std::string& user = "");
    void Send(std::size_t who, std::string_view line);  // adds CR LF
    const std::string& nick(std::size_t who) const { return members_[who].nick; }
    std::size_t size() const { return members_.size(); }

    // Reads whatever comes within timeout (at most one wait), answering
    // PING; on_line sees every line. The number of lines read.
    std::size_t Pump(Clock::duration timeout, const OnLine& on_line = {});
    // Pumps until every client has been welcomed and has seen `joins` end
    // of NAMES replies (366) since it was added (0: welcomed, so that it may
    // join); false on time-out or when a client's connection ended.
    bool WaitUntilJoined(int joins, Clock::duration timeout);
    // Clients whose server closed the connection.
    std::size_t closed() const;
    // How far registering and joining have come: "N welcomed, N joined, N closed".
    std::string Progress() const;

    // The n-th loopback address of a range that starts at 127.base.0.1,
    // skipping .0 and .255.
    static std::string Address(int base, std::size_t n);

private:
    struct Member {
        int fd = -1;
        std::string nick;
        std::string buffer;
        bool welcomed = false;
        int end_of_names = 0;
        bool closed = false;
    };
    void Note(Member& member, const std::string& line);

    std::uint16_t port_;
    std::vector<Member> members_;
};

}  // namespace biocompat::bench
