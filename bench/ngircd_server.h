// A local ngIRCd for the bench programs: one loopback port across restarts,
// its penalty time off (it holds every client's commands for a second after
// registering, which would hide what the bots themselves take).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bot_harness.h"

namespace biocompat::bench {

class NgircdServer {
public:
    // limits: more lines for its [Limits] section, each "\tName = value\n".
    explicit NgircdServer(const std::filesystem::path& dir, const std::string& limits = "");
    ~NgircdServer() { Stop(); }
    NgircdServer(const NgircdServer&) = delete;
    NgircdServer& operator=(const NgircdServer&) = delete;

    // Started; returns when it first took a connection.
    std::chrono::steady_clock::time_point Start();
    void Stop();
    std::uint16_t port() const { return port_; }

private:
    std::filesystem::path dir_;
    std::uint16_t port_;
    int starts_ = 0;
    std::unique_ptr<bot::testing::Process> process_;
};

}  // namespace biocompat::bench
