// Loopback sockets for the tests and the benches: a free port, a listening
// socket on a port of its own, and a connected socket read and written a
// line at a time.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "line_reader.h"

namespace biocompat::testing {

using namespace std::chrono_literals;

class Process;

// 127.0.0.1 at port (0: any free one).
sockaddr_in Loopback(std::uint16_t port);
// A port on 127.0.0.1 that was free a moment ago (for a program that binds
// it itself).
std::uint16_t FreePort();

// One connected socket, read and written a line at a time.
class LineSocket {
public:
    explicit LineSocket(int fd) : fd_(fd), reader_(fd) {}
    ~LineSocket();
    LineSocket(LineSocket&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)),
          reader_(std::move(other.reader_)),
          answer_pings_(other.answer_pings_)
    {
    }
    LineSocket(const LineSocket&) = delete;
    LineSocket& operator=(const LineSocket&) = delete;

    // source: the loopback address to connect from (127.x.y.z), as if from
    // a host of its own; empty: 127.0.0.1's choice.
    static std::optional<LineSocket> Connect(std::uint16_t port, Seconds timeout = 5s,
                                             const std::string& source = {});

    void Send(std::string_view line);  // adds CR LF
    void SendRaw(std::string_view bytes);
    // The next line without its line end; nothing on time-out or close.
    std::optional<std::string> ReadLine(Seconds timeout);
    // Reads until a line contains needle; nothing on time-out or close.
    std::optional<std::string> WaitFor(std::string_view needle, Seconds timeout)
    {
        return WaitForLine(*this, needle, timeout);
    }
    // The bytes that come within timeout, as they are (at least one read's worth).
    std::string ReadBytes(Seconds timeout);
    // True when the peer closes within timeout (lines before that are read and dropped).
    bool WaitForClose(Seconds timeout) { return WaitForPeerClose(*this, timeout); }
    bool closed() const { return reader_.ended(); }
    // Answers PING with PONG while reading.
    void set_answer_pings(bool answer) { answer_pings_ = answer; }
    // Hands the socket over (to TlsLineSocket).
    int Release()
    {
        reader_ = LineReader();
        return std::exchange(fd_, -1);
    }

private:
    int fd_;
    LineReader reader_;
    bool answer_pings_ = false;
};

// A listening socket on 127.0.0.1, on a port of its own.
class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    std::uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    std::optional<LineSocket> Accept(Seconds timeout);

private:
    int fd_;
    std::uint16_t port_;
};

// When a server that process starts first took a connection on port, within
// patience; nothing when the process ended, or patience ran out, first.
std::optional<Clock::time_point> FirstAccepted(std::uint16_t port, Process& process, Seconds patience);

}  // namespace biocompat::testing
