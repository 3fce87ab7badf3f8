// What the bot's end-to-end tests need: a throw-away directory, a free
// loopback port, a line-oriented socket with bounded waits, the bot as a
// child process, and a local ngIRCd with a configuration and certificates of
// the test's own.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace biocompat::bot::testing {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::uint16_t FreePort();
// 127.0.0.1 at port (0: any free one).
sockaddr_in Loopback(std::uint16_t port);
// poll(2) for one descriptor until deadline: > 0 ready, 0 timed out, < 0 failed.
int PollFor(int fd, short events, std::chrono::steady_clock::time_point deadline);
std::string ReadFile(const std::filesystem::path& path);
// The first whole line in buffer, taken out of it without its line end.
std::optional<std::string> TakeLine(std::string& buffer);
void WriteFile(const std::filesystem::path& path, std::string_view text);

// What a line socket (plain or TLS) does with its ReadLine and closed():
// reads until a line contains needle (nothing on time-out or close), or
// until the peer closes (true when it does within timeout).
template <class Socket>
std::optional<std::string> WaitForLine(Socket& socket, std::string_view needle, Seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = socket.ReadLine(deadline - std::chrono::steady_clock::now());
        if (!line) return std::nullopt;
        if (line->find(needle) != std::string::npos) return line;
    }
    return std::nullopt;
}
template <class Socket>
bool WaitForPeerClose(Socket& socket, Seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    while (std::chrono::steady_clock::now() < deadline)
        if (!socket.ReadLine(deadline - std::chrono::steady_clock::now()) && socket.closed()) return true;
    return false;
}

// One connected socket, read and written a line at a time.
class LineSocket {
public:
    explicit LineSocket(int fd) : fd_(fd) {}
    ~LineSocket();
    LineSocket(LineSocket&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_))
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
    bool closed() const { return closed_; }
    // Answers PING with PONG while reading.
    void set_answer_pings(bool answer) { answer_pings_ = answer; }
    // Hands the socket over (to TlsLineSocket).
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
    std::string buffer_;
    bool answer_pings_ = false;
    bool closed_ = false;
};

// A listening socket on 127.0.0.1 for a scripted server.
class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    std::uint16_t port() const { return port_; }
    std::optional<LineSocket> Accept(Seconds timeout);

private:
    int fd_;
    std::uint16_t port_;
};

// A child process with its standard output and error in a file.
class Process {
public:
    Process(std::vector<std::string> argv, const std::filesystem::path& log,
            std::vector<std::string> environment = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    std::string Log() const { return ReadFile(log_); }
    // Waits until the log holds needle count times; false on time-out.
    bool WaitForLog(std::string_view needle, Seconds timeout, int count = 1) const;
    void Signal(int signal) const;
    // The exit status once it exits within timeout, -1 otherwise; a signal
    // that ended it counts as 128 + its number.
    int Wait(Seconds timeout);
    bool running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
    std::filesystem::path log_;
    std::optional<int> status_;
};

// When a server that process starts first took a connection on port, within
// patience; nothing when the process ended, or patience ran out, first.
std::optional<std::chrono::steady_clock::time_point> FirstAccepted(std::uint16_t port, Process& process,
                                                                   Seconds patience);

// Paths that CMake gives the test.
std::string BotProgram();
std::string PluginPath();

// The bot with the options every test needs (--allow-root, the built
// plug-in, the C locale so the readings use their own separators).
std::unique_ptr<Process> StartBot(const TempDir& dir, std::vector<std::string> options,
                                  std::vector<std::string> environment = {});

// Test certificates made with openssl: a CA, a server certificate signed by
// it for localhost and 127.0.0.1, one it signed for another name, and one
// that signs itself.
struct Certificates {
    std::filesystem::path ca, server_cert, server_key, self_signed_cert, self_signed_key, other_name_cert,
        other_name_key, dh_params;
    std::string server_fingerprint, self_signed_fingerprint;  // SHA-256, colon hex
};
Certificates MakeCertificates(const std::filesystem::path& dir);

// A local ngIRCd on free loopback ports.
class Ngircd {
public:
    // With certificate (and key, and Diffie-Hellman parameters), a TLS port too.
    explicit Ngircd(const TempDir& dir, std::filesystem::path cert = {}, std::filesystem::path key = {},
                    std::filesystem::path dh = {});
    ~Ngircd();
    Ngircd(const Ngircd&) = delete;
    Ngircd& operator=(const Ngircd&) = delete;

    void Start();
    void Stop();
    std::uint16_t port() const { return port_; }
    std::uint16_t tls_port() const { return tls_port_; }

private:
    std::filesystem::path config_;
    std::filesystem::path log_;
    std::uint16_t port_;
    std::uint16_t tls_port_ = 0;
    int starts_ = 0;
    std::unique_ptr<Process> process_;
};

// A registered IRC client of the test's own.
std::optional<LineSocket> ConnectClient(std::uint16_t port, std::string_view nick,
                                        const std::string& source = {});

// Plays a scripted server's part in registering the bot as cpbot: offers
// the capabilities `offered`, expects the bot to request `acked` (none when
// empty) and acknowledges them, welcomes it and echoes its JOIN of channel.
// What went wrong, with the bot's log, if anything did.
std::optional<std::string> WelcomeBot(LineSocket& server, const Process& bot, const std::string& offered,
                                      const std::string& acked, const std::string& channel);

// A line a client read, and when.
struct Received {
    std::string line;
    std::chrono::steady_clock::time_point at;
};

// The text of ":nick!... COMMAND target :text".
std::optional<std::string> TextTo(const std::string& line, const std::string& nick,
                                  const std::string& command, const std::string& target);

// Whether a notice's text is the busy notice: the plug-in's own, or with the
// place and the wait of a request kept after it.
bool IsBusyText(const std::optional<std::string>& text);

// Lines from nick until count have come or timeout has passed; on_line sees
// each as it comes.
std::vector<Received> Collect(LineSocket& client, const std::string& nick, std::size_t count, Seconds timeout,
                              const std::function<void(const std::string&)>& on_line = {});

// The delays, in seconds, of each "reconnecting in N s" in a bot's log, in
// order: the bot's own choice of when to try again.
std::vector<double> ReconnectDelays(const std::string& log);

}  // namespace biocompat::bot::testing
