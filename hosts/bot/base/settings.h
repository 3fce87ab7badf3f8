// The plain settings types every part of the bot shares, and their text
// forms on the command line: no library beyond the standard one, so that
// the connection, the STS store and the session include only this.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace biocompat::bot {

struct ServerAddress {
    std::string host;
    std::uint16_t port = 0;
};

struct ChannelSpec {
    std::string name;
    std::string key;
};

struct TlsSettings {
    bool enabled = true;
    bool insecure = false;
    std::string ca_file;
    std::optional<std::array<std::uint8_t, 32>> fingerprint;
    std::string client_cert;  // PEM; the key in it unless client_key is given
    std::string client_key;
};

// "host", "host:port", "[v6]:port", "v6"; port 0 when none was given.
std::optional<ServerAddress> ParseServer(const std::string& text);
// "host:port", "[v6]:port": how the log names a server.
std::string DescribeServer(const ServerAddress& server);
std::optional<ChannelSpec> ParseChannel(const std::string& text);
// 64 hex digits, colons between them allowed.
std::optional<std::array<std::uint8_t, 32>> ParseFingerprint(const std::string& text);

}  // namespace biocompat::bot
