// What --check-config says of the servers' names: a name that does not
// resolve is most often a typo, which would otherwise show only once the
// bot runs, as a connection that keeps failing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hosts/bot/base/settings.h"

namespace biocompat::bot {

// Why HOST does not resolve; nothing when it does. An IP address always does.
using ResolveError = std::function<std::optional<std::string>(const std::string& host)>;

// One warning per server whose name RESOLVE refuses, each name once.
std::vector<std::string> UnresolvedServerWarnings(const std::vector<ServerAddress>& servers,
                                                  const ResolveError& resolve);

// The system's resolver (getaddrinfo: the hosts file, DNS, as nsswitch.conf
// says), for a TCP connection of either family.
std::optional<std::string> SystemResolveError(const std::string& host);

// Set to 1, --check-config leaves the names unresolved: for a check on a
// machine with no resolver to ask.
inline constexpr const char* NoResolveVariable = "BIOCOMPAT_CHECK_NO_RESOLVE";

}  // namespace biocompat::bot
