#include "line_tap.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/line_reader.h"

namespace biocompat::bench {
namespace {

using testing::Loopback;

bool SendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

LineTap::LineTap(std::uint16_t server_port) : server_port_(server_port)
{
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("the line tap cannot make its pipe");
    thread_ = std::thread([this] { Run(); });
}

LineTap::~LineTap()
{
    const char stop = 0;
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::vector<LineTap::Line> LineTap::Lines() const
{
    const std::lock_guard lock(mutex_);
    return lines_;
}

void LineTap::Note(bool from_server, std::string& pending, const char* data, std::size_t size)
{
    const auto now = Clock::now();
    pending.append(data, size);
    const std::lock_guard lock(mutex_);
    while (auto text = testing::TakeLine(pending)) lines_.push_back({now, from_server, std::move(*text)});
}

// One client at a time; when either side closes, both are closed and the
// tap waits for the next client (a bot that reconnects).
void LineTap::Run()
{
    for (;;) {
        pollfd waiting[2] = {{listener_.fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) continue;
        if (waiting[1].revents != 0) return;
        const int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(server_port_);
        if (server < 0 ||
            ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (server >= 0) ::close(server);
            ::close(client);
            continue;
        }
        std::string from_client, from_server;
        char buffer[16384];
        for (bool open = true; open;) {
            pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) continue;
            if (fds[2].revents != 0) {
                ::close(client);
                ::close(server);
                return;
            }
            for (int side = 0; side < 2 && open; ++side) {
                if (fds[side].revents == 0) continue;
                const int from = side == 0 ? client : server, to = side == 0 ? server : client;
                const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
                if (got <= 0 || !SendAll(to, buffer, static_cast<std::size_t>(got))) {
                    open = false;
                    break;
                }
                Note(side == 1, side == 1 ? from_server : from_client, buffer, static_cast<std::size_t>(got));
            }
        }
        ::close(client);
        ::close(server);
    }
}

}  // namespace biocompat::bench
