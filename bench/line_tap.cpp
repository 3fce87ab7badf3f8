/*
 * Relays one client's TCP stream to a server and back on a single background thread, recording
 * each line with its time. The constructor starts that thread and the destructor stops it through
 * a pipe, while a second pipe tells it that a line is waiting to be put in. One mutex guards the
 * record and the waiting lines, which callers share with the thread; sockets and partial-line
 * buffers belong to the thread alone.
 */
#include "line_tap.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
        // send may take only part of the data, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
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
    if (::pipe2(wake_, O_CLOEXEC) != 0 || ::pipe2(inject_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("the line tap cannot make its pipes");
    // Started last, since Run polls both pipes at once.
    thread_ = std::thread([this] { Run(); });
}

LineTap::~LineTap()
{
    // Run never reads this byte, so it stays readable and ends whichever of the two polls comes
    // next.
    const char stop = 0;
    (void)!::write(wake_[1], &stop, 1);
    // Joined before the pipes close, so that Run never polls a closed descriptor.
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(inject_[0]);
    ::close(inject_[1]);
}

std::vector<LineTap::Line> LineTap::Lines() const
{
    const std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<LineTap::Line> LineTap::LinesSince(std::size_t count) const
{
    const std::lock_guard lock(mutex_);
    // Also keeps begin() + count within the vector: with 5 lines, a count of 3 gives the last two,
    // 5 or more none.
    if (count >= lines_.size()) return {};
    return {lines_.begin() + static_cast<std::ptrdiff_t>(count), lines_.end()};
}

void LineTap::Inject(std::string line)
{
    {
        const std::lock_guard lock(mutex_);
        injected_.push_back(std::move(line));
    }
    const char one = 1;
    (void)!::write(inject_[1], &one, 1);  // a full pipe has a wake-up pending already
}

void LineTap::Note(bool from_server, std::string& pending, const char* data, std::size_t size)
{
    const auto now = Clock::now();
    // pending keeps an unfinished line between calls, so a line split over two reads is stamped
    // with the time of the later one.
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
        // Each line passes on as it comes: with Nagle's algorithm a short one
        // (a PING put in) would wait for the other side's delayed
        // acknowledgement of the last, some 40 ms.
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string from_client, from_server;
        std::string to_client;  // the server's last line, until its end comes
        char buffer[16384];
        for (bool open = true; open;) {
            pollfd fds[4] = {
                {client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}, {inject_[0], POLLIN, 0}};
            if (::poll(fds, 4, -1) < 0) continue;
            if (fds[2].revents != 0) {
                ::close(client);
                ::close(server);
                return;
            }
            for (int side = 0; side < 2 && open; ++side) {
                // Any event counts, not just POLLIN: a hang-up or error then shows itself in what
                // recv returns.
                if (fds[side].revents == 0) continue;
                const int from = side == 0 ? client : server;
                const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    open = false;
                    break;
                }
                const auto size = static_cast<std::size_t>(got);
                if (side == 0) {
                    open = SendAll(server, buffer, size);
                } else {
                    // Whole lines only, so that a line put in falls between two.
                    to_client.append(buffer, size);
                    // With "PING a\r\nPRIV" held, end is 7: eight bytes go out and "PRIV" waits
                    // for its remainder.
                    const auto end = to_client.rfind('\n');
                    if (end != std::string::npos) {
                        open = SendAll(client, to_client.data(), end + 1);
                        to_client.erase(0, end + 1);
                    }
                }
                if (open) Note(side == 1, side == 1 ? from_server : from_client, buffer, size);
            }
            if (open && fds[3].revents != 0) {
                char drained[64];
                // Emptied before the swap: Inject queues first and writes after, so a line queued
                // later still leaves a byte to wake the next poll. The read end is non-blocking,
                // which is what ends this loop.
                while (::read(inject_[0], drained, sizeof drained) > 0) {
                }
                std::vector<std::string> lines;
                {
                    const std::lock_guard lock(mutex_);
                    // Taken out under the lock but sent without it, so a slow client does not hold
                    // up callers of Inject or Lines.
                    lines.swap(injected_);
                }
                for (std::string& line : lines) {
                    const std::string wire = line + "\r\n";
                    // Taken before the send, so time spent sending counts towards the client's
                    // reply.
                    const auto at = Clock::now();
                    if (!SendAll(client, wire.data(), wire.size())) {
                        open = false;
                        break;
                    }
                    const std::lock_guard lock(mutex_);
                    lines_.push_back({at, true, std::move(line)});
                }
            }
        }
        {
            const std::lock_guard lock(mutex_);
            injected_.clear();  // for this client only
        }
        ::close(client);
        ::close(server);
    }
}

}  // namespace biocompat::bench
