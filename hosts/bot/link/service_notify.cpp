/*
 * Turns the service manager's environment strings into one datagram socket and a ready-made
 * address, then sends each state change to it as a single message. The constructor settles
 * everything: if the socket name is absent or unusable, or no socket can be opened, socket_ stays
 * -1 and Send returns false from then on. The named messages only build their text and go through
 * Send.
 */
#include "hosts/bot/link/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace biocompat::bot {
namespace {

std::optional<std::string> Variable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// Accepts only text that is a positive decimal number from end to end: "30s", "0", an empty string
// and a value too large for long long all give nothing.
std::optional<long long> Number(const std::optional<std::string>& text)
{
    if (!text || text->empty()) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value <= 0) return std::nullopt;
    return value;
}

// The socket's address: an absolute path, or '@' and an abstract name
// (whose first byte is a NUL in the address).
std::optional<std::string> Address(const std::string& name)
{
    if (name.size() < 2 || (name[0] != '/' && name[0] != '@')) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, name.data(), name.size());
    // The length covers only the bytes in use, because in an abstract name trailing zeros would
    // count as part of the name. "@bot" takes 4 bytes after the offset, "/run/n" takes 7 with its
    // NUL.
    std::size_t length = offsetof(sockaddr_un, sun_path) + name.size();
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    else
        ++length;  // a path is sent with its terminating NUL
    return std::string(reinterpret_cast<const char*>(&address), length);
}

}  // namespace

ServiceEnvironment ServiceEnvironment::FromProcess()
{
    return {Variable("NOTIFY_SOCKET"), Variable("WATCHDOG_USEC"), Variable("WATCHDOG_PID")};
}

ServiceNotifier::ServiceNotifier(const ServiceEnvironment& environment, long pid)
{
    if (!environment.notify_socket) return;
    const auto address = Address(*environment.notify_socket);
    if (!address) return;
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0) return;
    address_ = *address;
    const auto watched_pid = Number(environment.watchdog_pid);
    const auto usec = Number(environment.watchdog_usec);
    // With no watched PID the interval applies to whichever process reads it. 30000000 gives a
    // ping every 15 s.
    if (usec && (!watched_pid || *watched_pid == pid))
        watchdog_interval_ = std::chrono::microseconds(*usec / 2);
}

ServiceNotifier::~ServiceNotifier()
{
    if (socket_ >= 0) ::close(socket_);
}

bool ServiceNotifier::Send(std::string_view message)
{
    if (socket_ < 0) return false;
    // The socket is non-blocking, so a full receive queue fails here at once; the message is
    // dropped and the caller gets false.
    const ssize_t sent =
        ::sendto(socket_, message.data(), message.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(address_.data()), static_cast<socklen_t>(address_.size()));
    return sent == static_cast<ssize_t>(message.size());
}

bool ServiceNotifier::Ready(std::string_view status) { return Send("READY=1\nSTATUS=" + StatusLine(status)); }

bool ServiceNotifier::Status(std::string_view status) { return Send("STATUS=" + StatusLine(status)); }

bool ServiceNotifier::Watchdog() { return Send("WATCHDOG=1"); }

bool ServiceNotifier::Reloading(std::chrono::microseconds monotonic_now)
{
    // MONOTONIC_USEC tells the manager which reload this is (Type=notify-reload wants it).
    return Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(monotonic_now.count()));
}

bool ServiceNotifier::Stopping() { return Send("STOPPING=1"); }

std::string StatusLine(std::string_view text)
{
    // The cast below keeps UTF-8 bytes, negative where char is signed, from counting as control
    // characters. "a\nREADY=1" becomes "a READY=1", so a status cannot add a line of its own.
    std::string line(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return line;
}

}  // namespace biocompat::bot
