// Strict transport security (IRCv3 STS): a server that says "sts" over TLS
// is reached only with TLS, on that port, for as long as its policy lasts,
// even by a bot configured without TLS. Policies are kept in a file in the
// bot's state folder, so they hold across restarts; a folder or file that
// others could have changed is not used (see state_folder.h). A plain connection that
// is told to upgrade is made again with TLS; with no fallback to plain text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "hosts/bot/base/settings.h"

namespace biocompat::bot {

// The state folder: --state-dir, else $STATE_DIRECTORY (systemd's
// StateDirectory=), else $XDG_STATE_HOME/biocompat, else
// ~/.local/state/biocompat; empty when there is none.
std::filesystem::path StateDirectory(const std::string& option);

using WallClock = std::chrono::system_clock;

// The file is refused unread past MaxStsFileBytes, and at most
// MaxStsPolicies are kept: past that, those that expire first go first.
constexpr std::size_t MaxStsFileBytes = std::size_t{1024} * 1024;
constexpr std::size_t MaxStsPolicies = 4096;

class StsPolicyStore {
public:
    // An empty folder keeps the policies for this run only.
    explicit StsPolicyStore(const std::filesystem::path& folder);

    // A policy received over TLS on port: kept for duration seconds, removed by 0.
    void Record(const std::string& host, std::uint16_t port, long long duration, WallClock::time_point now);
    // A plain connection told to use TLS on port: for this run.
    void Upgrade(const std::string& host, std::uint16_t port);
    // The TLS port for host, while a policy or an upgrade says so.
    std::optional<std::uint16_t> PortFor(const std::string& host, WallClock::time_point now) const;
    // What went wrong reading or writing the file, once, for the log.
    std::optional<std::string> TakeProblem() { return std::exchange(problem_, std::nullopt); }

private:
    struct Policy {
        std::uint16_t port = 0;
        long long expires = 0;  // seconds since the epoch; 0: for this run only
    };
    void Load();
    void Save();
    // Forgets the policies that expire first until at most MaxStsPolicies
    // are left; never keep (the one just recorded).
    void Trim(const std::string& keep);
    // Neither reads nor writes the file from now on, and says why.
    void Refuse(const std::string& why);

    std::filesystem::path folder_;  // as configured
    std::filesystem::path file_;    // in its real path, once checked
    bool refused_ = false;
    std::map<std::string, Policy> policies_;  // by host name, lower case
    std::optional<std::string> problem_;
};

// Where and how the next connection goes.
struct ConnectionPlan {
    ServerAddress server;
    bool tls = true;
    bool by_sts = false;  // TLS and the port come from a policy
};
ConnectionPlan PlanConnection(const ServerAddress& configured, bool tls, const StsPolicyStore& store,
                              WallClock::time_point now);

}  // namespace biocompat::bot
