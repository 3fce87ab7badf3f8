/*
 * Runs ngIRCd as a child process on a port picked once, in the constructor, so clients find it
 * again after a Stop and a Start. Start waits for the first accepted connection, or throws with
 * the server's log.
 */
#include "ngircd_server.h"

#include <signal.h>

#include <stdexcept>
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
    // Stop must come before a second Start: the new process is made before the old one is let go,
    // and both would want the same port.
    process_ = std::make_unique<harness::Process>(
        std::vector<std::string>{"ngircd", "-n", "-f", (dir_ / "ngircd.conf").string()}, log);
    if (const auto accepted = harness::FirstAccepted(port_, *process_, 20s)) return *accepted;
    throw std::runtime_error("ngircd did not start: " + harness::ReadFile(log));
}

void NgircdServer::Stop()
{
    // Makes a repeated call harmless, so the destructor may follow an explicit Stop.
    if (!process_) return;
    process_->Signal(SIGTERM);
    process_->Wait(10s);
    process_.reset();
}

}  // namespace biocompat::bench
