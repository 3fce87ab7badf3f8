#include "ngircd_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace biocompat::bench {

using namespace std::chrono_literals;
namespace harness = bot::testing;

NgircdServer::NgircdServer(const std::filesystem::path& dir, const std::string& limits)
    : dir_(dir), port_(harness::FreePort())
{
    harness::WriteFile(dir / "ngircd.conf",
                       "[Global]\n\tName = irc.bench\n\tInfo = biocompat bench\n"
                       "\tListen = 127.0.0.1\n\tPorts = " +
                           std::to_string(port_) +
                           "\n\tMotdPhrase = \"bench\"\n[Limits]\n"
                           "\tMaxConnectionsIP = 0\n\tMaxNickLength = 30\n"
                           "\tMaxPenaltyTime = 0\n" +
                           limits + "[Options]\n\tDNS = no\n\tIdent = no\n\tPAM = no\n");
}

std::chrono::steady_clock::time_point NgircdServer::Start()
{
    const auto log = dir_ / ("ngircd" + std::to_string(++starts_) + ".log");
    process_ = std::make_unique<harness::Process>(
        std::vector<std::string>{"ngircd", "-n", "-f", (dir_ / "ngircd.conf").string()}, log);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const auto now = std::chrono::steady_clock::now();
        ::close(fd);
        if (connected) return now;
        if (!process_->running()) break;
        std::this_thread::sleep_for(2ms);
    }
    throw std::runtime_error("ngircd did not start: " + harness::ReadFile(log));
}

void NgircdServer::Stop()
{
    if (!process_) return;
    process_->Signal(SIGTERM);
    process_->Wait(10s);
    process_.reset();
}

}  // namespace biocompat::bench
