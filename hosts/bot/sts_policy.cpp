/*
 * Remembers which hosts must be reached over TLS, and applies that when a connection is planned.
 * StsPolicyStore loads its file once on construction, answers from memory, and rewrites the whole
 * file when Record changes something. Entries made by Upgrade have expiry 0, stay in memory and do
 * not lapse. PlanConnection asks PortFor and adjusts the configured server to match.
 */
#include "hosts/bot/sts_policy.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace biocompat::bot {
namespace {

constexpr const char* PolicyFileName = "sts-policies";

std::string HostKey(std::string host)
{
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF, which a plain char may hold.
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host;
}

long long Seconds(WallClock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

// The first source that is set wins: the option, then STATE_DIRECTORY, XDG_STATE_HOME and HOME.
// With "/a:/b" from systemd the result is "/a"; with nothing set it is an empty path.
std::filesystem::path StateDirectory(const std::string& option)
{
    if (!option.empty()) return option;
    // systemd may list several folders, separated by ':'.
    if (const std::string systemd = Environment("STATE_DIRECTORY"); !systemd.empty())
        return systemd.substr(0, systemd.find(':'));
    if (const std::string xdg = Environment("XDG_STATE_HOME"); !xdg.empty())
        return std::filesystem::path(xdg) / "biocompat";
    if (const std::string home = Environment("HOME"); !home.empty())
        return std::filesystem::path(home) / ".local" / "state" / "biocompat";
    return {};
}

StsPolicyStore::StsPolicyStore(const std::filesystem::path& folder)
{
    // file_ then stays empty and Save does nothing, but policies still work in memory.
    if (folder.empty()) return;
    file_ = folder / PolicyFileName;
    Load();
}

void StsPolicyStore::Load()
{
    std::ifstream in(file_);
    if (!in) return;  // none kept yet
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string host;
        unsigned port = 0;
        long long expires = 0;
        // A line that does not fit is skipped and the rest still load. The heading that Save
        // writes is dropped this way: "#" is read as the host, then "host" fails as a port.
        if (fields >> host >> port >> expires && port > 0 && port <= 65535 && expires > 0)
            policies_[HostKey(host)] = {static_cast<std::uint16_t>(port), expires};
    }
}

void StsPolicyStore::Save()
{
    if (file_.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    // Written beside the real file and renamed over it, so a failed write leaves the previous
    // policies in place.
    const std::filesystem::path temporary = file_.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "# host port expiry (seconds since 1970): strict transport security policies of IRC servers\n";
        for (const auto& [host, policy] : policies_)
            if (policy.expires > 0) out << host << ' ' << policy.port << ' ' << policy.expires << '\n';
        // Closed before the test so that errors in flushing the last buffered data show up in the
        // stream state.
        out.close();
        if (!out) {
            problem_ = "cannot write the STS policies to " + temporary.string();
            return;
        }
    }
    std::filesystem::rename(temporary, file_, error);
    if (error) problem_ = "cannot write the STS policies to " + file_.string() + ": " + error.message();
}

void StsPolicyStore::Record(const std::string& host, std::uint16_t port, long long duration,
                            WallClock::time_point now)
{
    const std::string key = HostKey(host);
    if (duration <= 0) {
        // A duration of zero or less withdraws the policy; the file is rewritten only if there was
        // one.
        if (policies_.erase(key) > 0) Save();
        return;
    }
    // A policy outlives any reasonable run; a duration past the year 9999 is cut.
    constexpr long long Longest = 10LL * 365 * 24 * 3600 * 100;
    // The cap of 31,536,000,000 seconds, 1000 years of 365 days, also keeps a huge duration from
    // overflowing the sum.
    policies_[key] = {port, Seconds(now) + std::min(duration, Longest)};
    Save();
}

void StsPolicyStore::Upgrade(const std::string& host, std::uint16_t port)
{
    Policy& policy = policies_[HostKey(host)];
    if (policy.expires == 0) policy.port = port;  // a kept policy says more
}

std::optional<std::uint16_t> StsPolicyStore::PortFor(const std::string& host, WallClock::time_point now) const
{
    const auto found = policies_.find(HostKey(host));
    if (found == policies_.end()) return std::nullopt;
    const Policy& policy = found->second;
    // A policy that expires exactly now no longer counts, while expiry 0 is exempt from the test.
    if (policy.expires != 0 && policy.expires <= Seconds(now)) return std::nullopt;
    return policy.port;
}

ConnectionPlan PlanConnection(const ServerAddress& configured, bool tls, const StsPolicyStore& store,
                              WallClock::time_point now)
{
    ConnectionPlan plan{configured, tls, false};
    if (const auto port = store.PortFor(configured.host, now)) {
        // With a policy for port 6697, a plain server on 6667 is moved to 6697, while one already
        // using TLS on 7000 stays there. Both are marked by_sts.
        if (!tls) plan.server.port = *port;  // over TLS already, the configured port stands
        plan.tls = true;
        plan.by_sts = true;
    }
    return plan;
}

}  // namespace biocompat::bot
