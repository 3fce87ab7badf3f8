/*
 * Keeps each host's demand for TLS in a map, mirrored to a text file, and turns it into a plan for
 * the next connection. The constructor checks the folder and loads the file; Record changes an
 * entry and rewrites the whole file, while Upgrade changes memory alone. An expiry of 0 marks an
 * entry that holds for this run and is not written. Once the folder or file is refused, refused_
 * holds back later writes and the map goes on working. PlanConnection asks PortFor and can add TLS
 * to what is configured, but not take it away.
 */
#include "hosts/bot/policy/sts_policy.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "hosts/bot/base/state_folder.h"

namespace biocompat::bot {
namespace {

constexpr const char* PolicyFileName = "sts-policies";
// A policy outlives any reasonable run; an expiry past the end of the year
// 9999 (9999-12-31T23:59:59Z) is cut to it.
constexpr long long LastExpiry = 253'402'300'799;

std::string HostKey(std::string host)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F may have.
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
    // An unset variable reads as an empty one, so StateDirectory passes over both alike.
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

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

StsPolicyStore::StsPolicyStore(const std::filesystem::path& folder) : folder_(folder)
{
    if (folder.empty()) return;
    const StateFolder state = PrepareStateFolder(folder, true);
    if (state.problem) {
        Refuse(*state.problem);
        return;
    }
    // file_ stays empty here, which tells Save to prepare the folder before its first write.
    if (state.real.empty()) return;  // made when there is a policy to keep
    file_ = state.real / PolicyFileName;
    Load();
}

void StsPolicyStore::Refuse(const std::string& why)
{
    refused_ = true;
    problem_ = "not keeping STS policies in the state folder: " + why + "; they hold for this run only";
}

void StsPolicyStore::Load()
{
    const StateText state = ReadStateFile(file_, MaxStsFileBytes);
    if (state.problem) {
        Refuse(*state.problem);
        return;
    }
    std::istringstream in(state.text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string host;
        unsigned port = 0;
        long long expires = 0;
        // A line that does not parse is skipped without ending the load. The heading Save writes
        // goes this way too: "#" is read as the host, and then the word "host" is no port number.
        if (fields >> host >> port >> expires && port > 0 && port <= 65535 && expires > 0)
            policies_[HostKey(host)] = {static_cast<std::uint16_t>(port), std::min(expires, LastExpiry)};
    }
    Trim({});
}

void StsPolicyStore::Trim(const std::string& keep)
{
    std::size_t kept = 0;
    // Only entries with an expiry count towards the limit, the same ones that may be dropped
    // below.
    for (const auto& [host, policy] : policies_) kept += policy.expires > 0 ? 1 : 0;
    if (kept <= MaxStsPolicies) return;
    // The ones that expire first, by their expiry (upgrades for this run
    // only, expiry 0, are a few at most and stay).
    std::vector<std::pair<long long, std::string>> by_expiry;
    for (const auto& [host, policy] : policies_)
        if (policy.expires > 0 && host != keep) by_expiry.emplace_back(policy.expires, host);
    // At least 1 after the return above, so drop - 1 is a valid position. With 4098 kept, drop is
    // 2, and nth_element puts the two earliest expiries at places 0 and 1, in no particular order,
    // which is all the erasing needs.
    const std::size_t drop = kept - MaxStsPolicies;
    std::nth_element(by_expiry.begin(), by_expiry.begin() + static_cast<std::ptrdiff_t>(drop - 1),
                     by_expiry.end());
    for (std::size_t i = 0; i < drop; ++i) policies_.erase(by_expiry[i].second);
}

void StsPolicyStore::Save()
{
    if (folder_.empty() || refused_) return;
    if (file_.empty()) {
        const StateFolder state = PrepareStateFolder(folder_, false);
        if (state.problem) {
            Refuse(*state.problem);
            return;
        }
        file_ = state.real / PolicyFileName;
    }
    std::string text =
        "# host port expiry (seconds since 1970): strict transport security policies of IRC servers\n";
    for (const auto& [host, policy] : policies_)
        if (policy.expires > 0)
            text += host + ' ' + std::to_string(policy.port) + ' ' + std::to_string(policy.expires) + '\n';
    // A failed write leaves refused_ false, so the next change tries the file again with the whole
    // map.
    if (auto problem = ReplaceStateFile(file_, text)) problem_ = "cannot keep the STS policies: " + *problem;
}

void StsPolicyStore::Record(const std::string& host, std::uint16_t port, long long duration,
                            WallClock::time_point now)
{
    const std::string key = HostKey(host);
    if (duration <= 0) {
        // The file is rewritten only if there was an entry to remove.
        if (policies_.erase(key) > 0) Save();
        return;
    }
    // Cut without overflow: a server may send 2^63 - 1.
    const long long start = Seconds(now);
    // Compared by subtraction, since start + duration could overflow. With start at 1,700,000,000
    // the room left is 251,702,300,799 seconds; a longer duration gives LastExpiry, and a day
    // (86,400) gives 1,700,086,400.
    const long long expires = duration >= LastExpiry - start ? LastExpiry : start + duration;
    // With a clock already past LastExpiry the cut expiry would lie behind now; the policy then
    // gets one second.
    policies_[key] = {port, std::max(expires, start + 1)};
    Trim(key);
    Save();
}

void StsPolicyStore::Upgrade(const std::string& host, std::uint16_t port)
{
    // A host not seen before gets an entry here with expiry 0, which PortFor honours without a
    // time limit and Save leaves out.
    Policy& policy = policies_[HostKey(host)];
    if (policy.expires == 0) policy.port = port;  // a kept policy says more
}

std::optional<std::uint16_t> StsPolicyStore::PortFor(const std::string& host, WallClock::time_point now) const
{
    const auto found = policies_.find(HostKey(host));
    if (found == policies_.end()) return std::nullopt;
    const Policy& policy = found->second;
    // The expiry second itself is already too late: with expires at 1000, the port is given at 999
    // and no more at 1000. The entry stays in the map, since this only reads.
    if (policy.expires != 0 && policy.expires <= Seconds(now)) return std::nullopt;
    return policy.port;
}

ConnectionPlan PlanConnection(const ServerAddress& configured, bool tls, const StsPolicyStore& store,
                              WallClock::time_point now)
{
    ConnectionPlan plan{configured, tls, false};
    // by_sts is set even when TLS was configured anyway, so it tells that a policy applies, not
    // that the plan differs.
    if (const auto port = store.PortFor(configured.host, now)) {
        if (!tls) plan.server.port = *port;  // over TLS already, the configured port stands
        plan.tls = true;
        plan.by_sts = true;
    }
    return plan;
}

}  // namespace biocompat::bot
