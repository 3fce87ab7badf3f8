/*
 * Opens, connects and accepts TCP sockets on the IPv4 loopback address, with the kernel choosing
 * the ports. Connecting and probing are retry loops under a deadline, so a caller may start a
 * server and connect to it without knowing when it begins to listen. Each LineSocket owns its
 * descriptor, while its reader only borrows the number and buffers what has come.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "process.h"

namespace biocompat::testing {

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binding to port 0 makes the kernel pick a port, which getsockname reads back. The socket is
// closed before the return, so another program can take the port first; the Ngircd constructor
// retries for that reason.
std::uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// A socket that was moved from or released holds -1 and closes nothing.
LineSocket::~LineSocket()
{
    if (fd_ >= 0) ::close(fd_);
}

std::optional<LineSocket> LineSocket::Connect(std::uint16_t port, Seconds timeout, const std::string& source)
{
    sockaddr_in from = Loopback(0);
    if (!source.empty() && (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
                            (ntohl(from.sin_addr.s_addr) >> 24) != 127))
        throw std::invalid_argument("not a loopback address: " + source);
    const auto deadline = DeadlineIn(timeout);
    // A refused connection is tried again every 50 ms with a new socket, since a socket whose
    // connect failed cannot be relied on for another try. A timeout of zero makes no attempt.
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::nullopt;
        // The port in from is 0, so the source address is fixed and the kernel still picks the
        // source port.
        if (!source.empty() && ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return std::nullopt;
        }
        const sockaddr_in address = Loopback(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return LineSocket(fd);
        ::close(fd);
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

void LineSocket::Send(std::string_view line) { SendRaw(std::string(line) + "\r\n"); }

void LineSocket::SendRaw(std::string_view bytes)
{
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE; the rest is then dropped and the caller is not told.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::optional<std::string> LineSocket::ReadLine(Seconds timeout)
{
    // One deadline covers the whole call, so answered PINGs do not extend the wait.
    const auto deadline = DeadlineIn(timeout);
    while (auto line = reader_.ReadLine(deadline)) {
        if (answer_pings_ && line->text.starts_with("PING")) {
            // What follows the first four characters is kept: "PING :token" becomes "PONG :token",
            // and Send puts back the line end that the reader took off.
            Send("PONG" + line->text.substr(4));
            continue;
        }
        return std::move(line->text);
    }
    return std::nullopt;
}

std::string LineSocket::ReadBytes(Seconds timeout)
{
    return reader_.ReadBytes(DeadlineIn(timeout), std::chrono::milliseconds(100));
}

Listener::Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    const int yes = 1;
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    // The steps depend on each other in this order, and the first to fail skips the rest. The
    // destructor does not run for a constructor that throws, so the descriptor is closed here.
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
}

Listener::~Listener() { ::close(fd_); }

std::optional<LineSocket> Listener::Accept(Seconds timeout)
{
    if (PollFor(fd_, POLLIN, DeadlineIn(timeout)) <= 0) return std::nullopt;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return LineSocket(fd);
}

std::optional<Clock::time_point> FirstAccepted(std::uint16_t port, Process& process, Seconds patience)
{
    const auto deadline = DeadlineIn(patience);
    const sockaddr_in address = Loopback(port);
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected =
            fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        // Read before the close, so the time is that of the connection alone. The process is
        // checked only after a failed try, and tries are about 2 ms apart.
        const auto now = Clock::now();
        if (fd >= 0) ::close(fd);
        if (connected) return now;
        if (!process.running()) break;
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

}  // namespace biocompat::testing
