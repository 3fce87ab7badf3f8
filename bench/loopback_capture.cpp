/*
 * Records the TCP data segments that one server port exchanges over loopback and measures from
 * them how long a peer took to answer a request. Open readies a packet socket, and the constructor
 * starts a thread in Run, which parses each packet, stamps it with the kernel's time and appends
 * it to caught_. Take empties that list under the mutex Run also locks. BotTurnaround works only
 * on the vector it is given, so it needs no live capture.
 */
#include "loopback_capture.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace biocompat::bench {
namespace {

constexpr std::size_t MaxCaught = 100'000;    // segments held between two Takes
constexpr std::size_t MaxPayloadKept = 1024;  // bytes of each: enough for the lines sought

// Reads a big-endian number: bytes 0x1F 0x90 give 8080. The casts keep bytes above 0x7F from
// turning negative. The caller must make sure at + 1 is within bytes.
std::uint16_t Port(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

}  // namespace

std::optional<Segment> ParseTcpSegment(std::string_view packet)
{
    // Twenty bytes is the shortest IPv4 header, so the fixed offsets read below are in range.
    if (packet.size() < 20) return std::nullopt;
    const auto version_length = static_cast<unsigned char>(packet[0]);
    if (version_length >> 4 != 4) return std::nullopt;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    const std::size_t ip_header = static_cast<std::size_t>(version_length & 0x0F) * 4;
    const std::size_t total = Port(packet, 2);
    // Protocol 6 is TCP. Checking total against both bounds keeps the unsigned subtraction below
    // from wrapping and the view inside the packet.
    if (packet[9] != 6 || ip_header < 20 || total < ip_header || total > packet.size()) return std::nullopt;
    const std::string_view tcp = packet.substr(ip_header, total - ip_header);
    if (tcp.size() < 20) return std::nullopt;
    const std::size_t tcp_header = static_cast<std::size_t>(static_cast<unsigned char>(tcp[12]) >> 4) * 4;
    if (tcp_header < 20 || tcp_header > tcp.size()) return std::nullopt;
    const std::string_view data = tcp.substr(tcp_header);
    // Bare acknowledgements carry no data and end here.
    if (data.empty()) return std::nullopt;
    // The time stays 0 until Run fills it in.
    return Segment{0, Port(tcp, 0), Port(tcp, 2), std::string(data.substr(0, MaxPayloadKept))};
}

std::optional<std::int64_t> BotTurnaround(const std::vector<Segment>& segments, std::uint16_t server_port,
                                          std::string_view request,
                                          const std::function<bool(std::string_view line)>& is_answer)
{
    // Splits at newlines, so "a\r\nb" is tried as "a" and then "b"; a last piece without a newline
    // is tried too.
    const auto holds_answer = [&](const std::string& payload) {
        for (std::size_t at = 0; at < payload.size();) {
            auto end = payload.find('\n', at);
            if (end == std::string::npos) end = payload.size();
            std::string_view line(payload.data() + at, end - at);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (is_answer(line)) return true;
            at = end + 1;
        }
        return false;
    };
    // The bot's port is known once its answer is: the request it answered
    // is the last one the server sent that port before it. A port that was
    // sent no request (the watcher's, whose request looks like a channel
    // answer) is not a bot's.
    for (std::size_t answer = 0; answer < segments.size(); ++answer) {
        const Segment& sent = segments[answer];
        if (sent.to_port != server_port || !holds_answer(sent.payload)) continue;
        // Testing before the decrement lets the unsigned index reach 0 without wrapping. The
        // nearest earlier request wins: requests at 100 and 500 with an answer at 900 give 400.
        for (std::size_t asked = answer; asked-- > 0;) {
            const Segment& relayed = segments[asked];
            if (relayed.from_port == server_port && relayed.to_port == sent.from_port &&
                relayed.payload.find(request) != std::string::npos)
                return sent.sent_ns - relayed.sent_ns;
        }
    }
    return std::nullopt;
}

std::unique_ptr<LoopbackCapture> LoopbackCapture::Open(std::uint16_t server_port, std::string& why)
{
    const unsigned loopback = if_nametoindex("lo");
    if (loopback == 0) {
        why = "no loopback interface";
        return nullptr;
    }
    // Cooked packets: the IP header first, whatever the link layer. Only a
    // tap on every protocol sees packets as they leave.
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) {
        why = std::string("cannot open a packet socket (") + std::strerror(errno) + "; it needs root)";
        return nullptr;
    }
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(loopback);
    const int on = 1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        // The message is built before close, which may change errno.
        why = std::string("cannot listen on loopback: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // The constructor is private, out of std::make_unique's reach. The new object now owns fd.
    return std::unique_ptr<LoopbackCapture>(new LoopbackCapture(fd, server_port));
}

// thread_ is declared last, so the members Run uses are ready before it starts.
LoopbackCapture::LoopbackCapture(int fd, std::uint16_t server_port)
    : fd_(fd), server_port_(server_port), thread_([this] { Run(); })
{
}

LoopbackCapture::~LoopbackCapture()
{
    // Run must have ended before fd_ is closed; an idle thread notices stop_ within about 100 ms.
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

std::vector<Segment> LoopbackCapture::Take()
{
    std::lock_guard lock(mutex_);
    return std::exchange(caught_, {});
}

void LoopbackCapture::Run()
{
    // Room for the longest IPv4 packet, 65535 bytes.
    char packet[65536];
    char control[256];
    while (!stop_) {
        pollfd entry{fd_, POLLIN, 0};
        // The timeout brings the loop back to stop_ when no traffic comes.
        if (::poll(&entry, 1, 100) <= 0) continue;
        sockaddr_ll from{};
        iovec io{packet, sizeof packet};
        // Rebuilt on each pass because recvmsg overwrites the lengths in it.
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd_, &message, 0);
        // Loopback shows each packet leaving and arriving: the leaving is kept.
        if (got <= 0 || from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP)) continue;
        auto segment = ParseTcpSegment(std::string_view(packet, static_cast<std::size_t>(got)));
        if (!segment || (segment->from_port != server_port_ && segment->to_port != server_port_)) continue;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SO_TIMESTAMPNS) continue;
            timespec when{};
            // Copied out, since the control data may not be aligned for a timespec.
            std::memcpy(&when, CMSG_DATA(header), sizeof when);
            segment->sent_ns = static_cast<std::int64_t>(when.tv_sec) * 1'000'000'000 + when.tv_nsec;
        }
        std::lock_guard lock(mutex_);
        // When full, new segments are dropped and the older ones kept until Take makes room.
        if (caught_.size() < MaxCaught) caught_.push_back(std::move(*segment));
    }
}

}  // namespace biocompat::bench
