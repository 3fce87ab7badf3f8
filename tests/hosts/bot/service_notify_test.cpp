/*
 * Checks the notifier that tells a service manager how the process is doing, by playing the
 * manager's end over real Unix datagram sockets. ManagerSocket has to be bound before the notifier
 * sends, and Take then reads one datagram at a time without waiting, so each send can be compared
 * with the exact bytes that arrived. The other cases need no manager: they cover socket names that
 * leave the notifier disabled, a manager that goes away between two sends, and the watchdog
 * interval worked out from the environment's strings.
 */
#include "hosts/bot/link/service_notify.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace biocompat::bot {
namespace {

// The service manager's end: a datagram socket the test binds, by path or
// abstract name, as NOTIFY_SOCKET would give it.
class ManagerSocket {
public:
    // The name must not be empty and must fit in sun_path, since it is copied there whole. A
    // failed bind is only remembered, because a constructor cannot use gtest's ASSERT macros; the
    // tests assert bound() before they send.
    explicit ManagerSocket(const std::string& name) : name_(name)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        // The length covers exactly the bytes of the name. In an abstract address every byte
        // counted belongs to the name, trailing zeros included, so passing sizeof address would
        // bind another name than the one the notifier sends to.
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        // The @ stands for the leading zero byte that marks an abstract address; it is swapped
        // after the copy, so the length stays the same.
        if (name[0] == '@') address.sun_path[0] = '\0';
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }
    // An abstract name disappears with its socket, but a path stays in the file system and would
    // make the next bind to it fail. Two tests in this process use the same path, so it has to be
    // removed here.
    ~ManagerSocket()
    {
        ::close(fd_);
        if (name_[0] == '/') std::filesystem::remove(name_);
    }
    // The descriptor has one owner: a copy would close it a second time and remove the path under
    // the original.
    ManagerSocket(const ManagerSocket&) = delete;
    ManagerSocket& operator=(const ManagerSocket&) = delete;

    bool bound() const { return bound_; }

    // The next datagram; nothing when none is waiting (the notifier sends
    // before it returns, so one sent is already here).
    std::optional<std::string> Take()
    {
        pollfd waiting{fd_, POLLIN, 0};
        // The zero timeout makes poll return at once. The socket is a blocking one, so calling
        // recv without this check would hang the test when nothing was sent.
        if (::poll(&waiting, 1, 0) != 1) return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0) return std::nullopt;
        // The length comes from recv, so a zero byte inside a datagram would be kept and show up
        // in the comparison.
        return std::string(buffer, static_cast<std::size_t>(got));
    }

private:
    std::string name_;
    int fd_ = -1;
    bool bound_ = false;
};

// The process id keeps test processes running side by side apart; within one process each call
// gives the same path.
std::string ScratchSocketPath()
{
    return (std::filesystem::path(BIOCOMPAT_SCRATCH_DIR) / ("notify-" + std::to_string(::getpid()))).string();
}

// An environment with a socket and neither of the two watchdog values.
ServiceEnvironment Socket(const std::string& name) { return {name, std::nullopt, std::nullopt}; }

TEST(ServiceNotifier, EachMessageIsOneDatagramOnPathAndAbstractSockets)
{
    using namespace std::chrono_literals;
    for (const std::string& name :
         {ScratchSocketPath(), "@biocompat-notify-test-" + std::to_string(::getpid())}) {
        SCOPED_TRACE(name);
        ManagerSocket manager(name);
        ASSERT_TRUE(manager.bound());
        ServiceNotifier notifier(Socket(name), ::getpid());
        ASSERT_TRUE(notifier.enabled());

        struct Row {
            const char* name;
            std::function<bool(ServiceNotifier&)> send;
            const char* datagram;
        };
        // In the last row the line feed, the carriage return and the tab each become one space,
        // which is why two spaces stand before the x. Left as it was, READY=1 would be a line of
        // its own and announce readiness.
        const Row rows[] = {
            {"status", [](ServiceNotifier& n) { return n.Status("waiting 8 s to reconnect"); },
             "STATUS=waiting 8 s to reconnect"},
            {"ready",
             [](ServiceNotifier& n) { return n.Ready("connected to irc.example.net, in 3 of 3 channels"); },
             "READY=1\nSTATUS=connected to irc.example.net, in 3 of 3 channels"},
            {"watchdog", [](ServiceNotifier& n) { return n.Watchdog(); }, "WATCHDOG=1"},
            {"reloading", [](ServiceNotifier& n) { return n.Reloading(123456789us); },
             "RELOADING=1\nMONOTONIC_USEC=123456789"},
            {"stopping", [](ServiceNotifier& n) { return n.Stopping(); }, "STOPPING=1"},
            // A server's name or a channel's, put into a status, cannot add a line of its own.
            {"a status of several lines", [](ServiceNotifier& n) { return n.Status("in #a\nREADY=1\r\tx"); },
             "STATUS=in #a READY=1  x"},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_TRUE(row.send(notifier));
            EXPECT_EQ(manager.Take(), row.datagram);
        }
        // With every row's datagram taken, an empty queue shows that no send produced a second
        // one.
        EXPECT_EQ(manager.Take(), std::nullopt);
    }
}

TEST(ServiceNotifier, WithoutAManagerNothingIsSent)
{
    struct Row {
        const char* name;
        std::optional<std::string> socket;
    };
    const Row rows[] = {
        {"no NOTIFY_SOCKET", std::nullopt},
        {"empty", ""},
        {"a relative path", "run/notify"},
        {"an address of another kind", "vsock:2:1234"},
        {"a bare @", "@"},
        {"a path too long for a Unix socket", "/" + std::string(200, 'x')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The watchdog value is a good one in each row, so it is the socket's name alone that
        // makes Watchdog() return false.
        ServiceNotifier notifier({row.socket, "30000000", std::nullopt}, ::getpid());
        EXPECT_FALSE(notifier.enabled());
        EXPECT_FALSE(notifier.Ready("ready"));
        EXPECT_FALSE(notifier.Watchdog());
    }
}

TEST(ServiceNotifier, AManagerGoneAwayFailsTheSendAndNothingElse)
{
    const std::string name = ScratchSocketPath();
    // Declared outside the block so that it outlives the manager: the block's end closes the
    // socket and removes its path, and the second Status has nowhere to go.
    std::optional<ServiceNotifier> notifier;
    {
        ManagerSocket manager(name);
        ASSERT_TRUE(manager.bound());
        notifier.emplace(Socket(name), ::getpid());
        EXPECT_TRUE(notifier->Status("up"));
    }
    EXPECT_FALSE(notifier->Status("still up"));
}

// Worked out from the strings and the given process id alone; no socket is bound here. 30000000
// microseconds are 30 s, which gives 15 s. A value meant for another process, or one that is not a
// positive whole number, gives no interval.
TEST(ServiceNotifier, WatchdogIntervalIsHalfWhatTheManagerWatches)
{
    using namespace std::chrono_literals;
    const long pid = 4242;
    struct Row {
        const char* name;
        std::optional<std::string> usec, watched_pid;
        std::optional<std::chrono::microseconds> interval;
    };
    const Row rows[] = {
        {"no watchdog", std::nullopt, std::nullopt, std::nullopt},
        {"this process's", "30000000", "4242", 15s},
        {"no WATCHDOG_PID: ours", "20000000", std::nullopt, 10s},
        {"another process's", "30000000", "4243", std::nullopt},
        {"not a number", "30s", std::nullopt, std::nullopt},
        {"zero", "0", std::nullopt, std::nullopt},
        {"negative", "-5", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ServiceNotifier notifier({"@biocompat-notify-interval", row.usec, row.watched_pid}, pid);
        EXPECT_EQ(notifier.watchdog_interval(), row.interval);
    }
}

}  // namespace
}  // namespace biocompat::bot
