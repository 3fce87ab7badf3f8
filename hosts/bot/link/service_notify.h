// What the bot tells the service manager that started it (systemd's notify
// protocol): ready once it is in its channels, what it is doing, that its
// event loop still turns, that it is reloading. Each message is one
// datagram of KEY=VALUE lines to the Unix socket NOTIFY_SOCKET names, a
// path or, starting with '@', an abstract name. Without NOTIFY_SOCKET
// (started by hand) every call does nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace biocompat::bot {

// NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID as the environment gives them.
struct ServiceEnvironment {
    std::optional<std::string> notify_socket;
    std::optional<std::string> watchdog_usec;
    std::optional<std::string> watchdog_pid;

    static ServiceEnvironment FromProcess();
};

class ServiceNotifier {
public:
    // For this process (PID) with ENVIRONMENT: disabled when there is no
    // socket, or one of a kind it does not know.
    ServiceNotifier(const ServiceEnvironment& environment, long pid);
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    bool enabled() const { return socket_ >= 0; }

    // How often the loop must send Watchdog(): half the interval the
    // manager watches (WATCHDOG_USEC), when it watches this process.
    std::optional<std::chrono::microseconds> watchdog_interval() const { return watchdog_interval_; }

    // Each is true when the message was sent; a manager that is gone or
    // slow never blocks or stops the bot. STATUS text is kept to one line.
    bool Ready(std::string_view status);
    bool Status(std::string_view status);
    bool Watchdog();
    // Reading the configuration again, until the next Ready().
    bool Reloading(std::chrono::microseconds monotonic_now);
    bool Stopping();

    // The message as sent: KEY=VALUE lines.
    bool Send(std::string_view message);

private:
    int socket_ = -1;
    std::string address_;  // a sockaddr_un, as long as it is
    std::optional<std::chrono::microseconds> watchdog_interval_;
};

// The one line STATUS= may hold: line breaks and other control
// characters become spaces.
std::string StatusLine(std::string_view text);

}  // namespace biocompat::bot
