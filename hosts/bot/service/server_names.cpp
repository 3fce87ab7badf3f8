/*
 * Collects warnings for host names that a resolver callback rejects, and provides such a callback
 * built on getaddrinfo.
 */
#include "hosts/bot/service/server_names.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

namespace biocompat::bot {

std::vector<std::string> UnresolvedServerWarnings(const std::vector<ServerAddress>& servers,
                                                  const ResolveError& resolve)
{
    std::vector<std::string> warnings;
    std::vector<std::string> asked;
    for (const ServerAddress& server : servers) {
        // The port plays no part: one host listed with ports 6667 and 6697 leads to one lookup and
        // at most one warning.
        if (std::find(asked.begin(), asked.end(), server.host) != asked.end()) continue;
        asked.push_back(server.host);
        if (const auto error = resolve(server.host))
            warnings.push_back("server " + server.host + " does not resolve (" + *error +
                               "): a typo in the name, or no network or resolver here?");
    }
    return warnings;
}

std::optional<std::string> SystemResolveError(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // The result list has to be freed by whoever called getaddrinfo; only the error code matters
    // here, so it goes before either return.
    if (found != nullptr) ::freeaddrinfo(found);
    if (error == 0) return std::nullopt;
    return std::string(::gai_strerror(error));
}

}  // namespace biocompat::bot
