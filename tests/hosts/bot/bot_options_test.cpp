/*
 * Tables of good and malformed text are run through the bot's option parsers, then one whole
 * command line through CLI11. ParseServer, ParseChannel and ParseFingerprint are called directly
 * and must give no value for text they refuse. The last test has AddBotOptions bind a BotOptions
 * to an app, parses an argument list and reads the result back from the struct.
 */
#include "hosts/bot/service/bot_options.h"

#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

#include <string>

namespace biocompat::bot {
namespace {

TEST(ParseServer, HostsPortsAndIpv6)
{
    struct Row {
        const char* text;
        bool valid;
        const char* host;
        // 0 stands for text without a port; since "host:0" is refused, it cannot also mean a port
        // that was given.
        std::uint16_t port;
    };
    const Row rows[] = {
        {"irc.example.net", true, "irc.example.net", 0},
        {"irc.example.net:6697", true, "irc.example.net", 6697},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"[::1]:6667", true, "::1", 6667},
        {"[::1]", true, "::1", 0},
        {"::1", true, "::1", 0},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:66x", false, "", 0},
        {":6667", false, "", 0},
        {"[::1]6667", false, "", 0},
        {"[::1", false, "", 0},
        {"", false, "", 0},
        {"a b", false, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto server = ParseServer(row.text);
        ASSERT_EQ(server.has_value(), row.valid);
        // ASSERT_EQ has already ended the test on a mismatch, so only rows meant to fail leave
        // here; their host and port columns are never compared.
        if (!server) continue;
        EXPECT_EQ(server->host, row.host);
        EXPECT_EQ(server->port, row.port);
    }
}

TEST(ParseChannel, NameAndKey)
{
    struct Row {
        const char* text;
        bool valid;
        const char* name;
        const char* key;
    };
    const Row rows[] = {
        {"#chan", true, "#chan", ""},   {"#chan,sesame", true, "#chan", "sesame"},
        {"&local", true, "&local", ""}, {"chan", false, "", ""},
        {"#", false, "", ""},           {"#chan,", false, "", ""},
        {"#a b", false, "", ""},        {"#chan,a b", false, "", ""},
        {"#chan,a,b", false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto channel = ParseChannel(row.text);
        ASSERT_EQ(channel.has_value(), row.valid);
        if (!channel) continue;
        EXPECT_EQ(channel->name, row.name);
        EXPECT_EQ(channel->key, row.key);
    }
}

TEST(ParseFingerprint, SixtyFourHexDigitsWithOrWithoutColons)
{
    const std::string plain = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    const auto digest = ParseFingerprint(plain);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ((*digest)[0], 0x00);
    // Byte 10 comes from digits 20 and 21, the lower-case "aa"; byte 31 from the last two, the
    // upper-case "FF". Both cases must parse.
    EXPECT_EQ((*digest)[10], 0xAA);
    EXPECT_EQ((*digest)[31], 0xFF);
    std::string colons;
    // No colon goes before the first pair, so 64 digits become 32 pairs and 31 colons, 95
    // characters.
    for (std::size_t i = 0; i < plain.size(); i += 2) colons += (i ? ":" : "") + plain.substr(i, 2);
    EXPECT_EQ(ParseFingerprint(colons), digest);
    EXPECT_FALSE(ParseFingerprint(plain.substr(2)).has_value());
    EXPECT_FALSE(ParseFingerprint(plain + "00").has_value());
    EXPECT_FALSE(ParseFingerprint("zz" + plain.substr(2)).has_value());
    // Still 64 characters, so the length does not give it away; a number parser such as strtol
    // would accept the sign.
    EXPECT_FALSE(ParseFingerprint("+0" + plain.substr(2)).has_value());
}

TEST(BotOptions, DefaultsAndRepeatedOptions)
{
    BotOptions options;
    CLI::App app;
    AddBotOptions(app, options);
    const char* argv[] = {
        "biocompat-bot", "--server", "a.example",  "--server", "b.example:7000", "--channel", "#one",
        "--channel",     "#two,key", "--alt-nick", "x",        "--alt-nick",     "y",         "-v"};
    // argv has no closing null pointer, so the count passed here, 14, marks its end.
    app.parse(static_cast<int>(std::size(argv)), argv);
    EXPECT_EQ(options.servers, (std::vector<std::string>{"a.example", "b.example:7000"}));
    // The comma does not split the argument into two channels here: name and key stay together, in
    // the form ParseChannel takes.
    EXPECT_EQ(options.channels, (std::vector<std::string>{"#one", "#two,key"}));
    EXPECT_EQ(options.alt_nicks, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(options.nick, "biocompat");
    EXPECT_EQ(options.encoding, "utf-8");
    EXPECT_FALSE(options.no_tls);
    EXPECT_TRUE(options.verbose);
    EXPECT_EQ(options.connect_timeout, 30);
}

}  // namespace
}  // namespace biocompat::bot
