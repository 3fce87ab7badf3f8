/*
 * Keeps many IRC connections in one vector and serves them all from the calling thread. Add
 * connects and sends the registration, but replies are handled only inside Pump, which polls the
 * sockets, cuts the bytes into lines and gives each to Note and then to the callback. Note answers
 * PING and records the progress that WaitUntilJoined checks between pumps. A caller therefore has
 * to keep pumping for its clients to stay responsive. Closed members keep their slots, so indexes
 * remain valid.
 */
#include "crowd.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "bot_harness.h"

namespace biocompat::bench {

namespace harness = bot::testing;

Crowd::~Crowd()
{
    for (Member& member : members_)
        if (member.fd >= 0) ::close(member.fd);
}

std::size_t Crowd::Add(const std::string& nick, const std::string& source, const std::string& user)
{
    auto socket = harness::LineSocket::Connect(port_, std::chrono::seconds(5), source);
    if (!socket) throw std::runtime_error(nick + " could not connect from " + source);
    Member member;
    // From here the descriptor is the crowd's own, closed in ~Crowd.
    member.fd = socket->Release();
    member.nick = nick;
    members_.push_back(std::move(member));
    const std::size_t who = members_.size() - 1;
    Send(who, "NICK " + nick);
    Send(who, "USER " + (user.empty() ? nick : user) + " 0 * :bench user");
    return who;
}

void Crowd::Send(std::size_t who, std::string_view line)
{
    Member& member = members_[who];
    std::string bytes(line);
    bytes += "\r\n";
    std::string_view rest = bytes;
    while (!rest.empty() && !member.closed) {
        // A send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a broken
        // connection into an error return instead of SIGPIPE.
        const ssize_t sent = ::send(member.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            member.closed = true;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void Crowd::Note(Member& member, const std::string& line)
{
    if (line.starts_with("PING ")) {
        std::string pong = "PONG " + line.substr(5) + "\r\n";
        (void)::send(member.fd, pong.data(), pong.size(), MSG_NOSIGNAL);
        return;
    }
    // ":server 001 nick ..." and ":server 366 nick #channel ..."
    const auto space = line.find(' ');
    if (space == std::string::npos) return;
    // In ":srv 366 nick #c" the first space is at 4, so this yields "366 "; the trailing space
    // keeps longer words from matching.
    const std::string_view numeric = std::string_view(line).substr(space + 1, 4);
    if (numeric == "001 ") member.welcomed = true;
    if (numeric == "366 ") ++member.end_of_names;
}

std::size_t Crowd::Pump(Clock::duration timeout, const OnLine& on_line)
{
    std::vector<pollfd> fds;
    fds.reserve(members_.size());
    // poll skips negative descriptors and reports no events for them, so positions in fds still
    // match those in members_.
    for (const Member& member : members_) fds.push_back({member.closed ? -1 : member.fd, POLLIN, 0});
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    if (::poll(fds.data(), fds.size(), static_cast<int>(millis)) <= 0) return 0;
    std::size_t lines = 0;
    char data[16384];
    for (std::size_t who = 0; who < fds.size(); ++who) {
        if (fds[who].revents == 0) continue;
        Member& member = members_[who];
        const ssize_t got = ::recv(member.fd, data, sizeof data, MSG_DONTWAIT);
        if (got <= 0) {
            // Zero means the server closed the connection; EAGAIN and EINTR only mean there is
            // nothing to read now.
            if (got == 0 || (errno != EAGAIN && errno != EINTR)) member.closed = true;
            continue;
        }
        const auto at = Clock::now();
        member.buffer.append(data, static_cast<std::size_t>(got));
        while (auto line = harness::TakeLine(member.buffer)) {
            ++lines;
            Note(member, *line);
            // The callback may call Send but not Add: growing members_ would leave the member
            // reference dangling.
            if (on_line) on_line(who, *line, at);
        }
    }
    return lines;
}

bool Crowd::WaitUntilJoined(int joins, Clock::duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        bool all = true;
        for (const Member& member : members_) {
            // A closed client can never finish joining, so waiting longer is pointless.
            if (member.closed) return false;
            all = all && member.welcomed && member.end_of_names >= joins;
        }
        if (all) return true;
        // No callback is passed, so lines read here reach Note alone.
        Pump(std::chrono::milliseconds(50));
    }
    return false;
}

std::size_t Crowd::closed() const
{
    std::size_t count = 0;
    for (const Member& member : members_) count += member.closed;
    return count;
}

std::string Crowd::Progress() const
{
    std::size_t welcomed = 0, joined = 0;
    for (const Member& member : members_) {
        welcomed += member.welcomed;
        joined += member.end_of_names > 0;
    }
    return std::to_string(welcomed) + " of " + std::to_string(members_.size()) + " welcomed, " +
           std::to_string(joined) + " joined, " + std::to_string(closed()) + " closed";
}

std::string Crowd::Address(int base, std::size_t n)
{
    // With 254 hosts to a block, n = 253 ends in .0.254 and n = 254 in .1.1; n must stay below
    // 65024 for the third part to fit.
    return "127." + std::to_string(base) + "." + std::to_string(n / 254) + "." + std::to_string(1 + n % 254);
}

}  // namespace biocompat::bench
