#include "hosts/bot/service/server_names.h"

#include <gtest/gtest.h>

namespace biocompat::bot {
namespace {

// Each name that does not resolve is named once, with the resolver's words;
// the ones that resolve say nothing.
TEST(UnresolvedServerWarnings, NamesEachNameThatDoesNotResolveOnce)
{
    std::vector<std::string> asked;
    const ResolveError resolve = [&asked](const std::string& host) -> std::optional<std::string> {
        asked.push_back(host);
        if (host == "irc.exmaple.net") return "Name or service not known";
        return std::nullopt;
    };
    const std::vector<ServerAddress> servers{
        {"irc.example.net", 6697}, {"irc.exmaple.net", 6697}, {"irc.exmaple.net", 6667}, {"127.0.0.1", 6667}};
    const std::vector<std::string> warnings = UnresolvedServerWarnings(servers, resolve);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(
        warnings[0],
        "server irc.exmaple.net does not resolve (Name or service not known): a typo in the name, or no "
        "network or resolver here?");
    EXPECT_EQ(asked, (std::vector<std::string>{"irc.example.net", "irc.exmaple.net", "127.0.0.1"}));
    EXPECT_TRUE(UnresolvedServerWarnings({{"irc.example.net", 6697}}, resolve).empty());
}

// Addresses and the hosts file's names resolve without asking a network.
TEST(SystemResolveError, AddressesAndLocalhostResolve)
{
    for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(SystemResolveError(host), std::nullopt);
    }
}

}  // namespace
}  // namespace biocompat::bot
