/*
 * Parses the bot's textual settings into checked values. Each parser returns nullopt for malformed
 * text instead of a partly filled result, and DescribeServer writes an address in the form
 * ParseServer reads.
 */
#include "hosts/bot/base/settings.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace biocompat::bot {

std::optional<ServerAddress> ParseServer(const std::string& text)
{
    ServerAddress address;
    std::string_view rest = text;
    // Set but empty for "host:", which is refused below; left unset when no port is given, and
    // then address.port keeps its initial value.
    std::optional<std::string_view> port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]:6697" close is 4, so the host is the three characters "::1" and ":6697"
        // remains.
        address.host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return std::nullopt;
            port = rest.substr(1);
        }
    } else if (std::count(rest.begin(), rest.end(), ':') == 1) {
        const auto colon = rest.find(':');
        address.host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    } else {
        address.host = rest;  // a name, or an IPv6 address without a port
    }
    if (address.host.empty() || address.host.find_first_of(" /[]") != std::string::npos) return std::nullopt;
    if (port) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        // Parsing stops at the first non-digit, so "6697x" is caught by the end check. 70000 fits
        // an unsigned and needs the range check before the cast to 16 bits.
        if (port->empty() || error != std::errc() || end != port->data() + port->size() || value == 0 ||
            value > 65535)
            return std::nullopt;
        address.port = static_cast<std::uint16_t>(value);
    }
    return address;
}

std::string DescribeServer(const ServerAddress& server)
{
    // Brackets keep the colons of an IPv6 host apart from the one before the port.
    const bool v6 = server.host.find(':') != std::string::npos;
    return (v6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

std::optional<ChannelSpec> ParseChannel(const std::string& text)
{
    ChannelSpec channel;
    const auto comma = text.find(',');
    channel.name = text.substr(0, comma);
    if (comma != std::string::npos) channel.key = text.substr(comma + 1);
    // The explicit length 5 keeps the final NUL in the set; without it the view would end before
    // that character.
    const bool name_ok = channel.name.size() >= 2 &&
                         std::string_view("#&+!").find(channel.name[0]) != std::string_view::npos &&
                         channel.name.find_first_of(std::string_view(" \a\r\n\0", 5)) == std::string::npos;
    // "#room," is refused rather than taken as a channel without a key, and a second comma fails
    // as part of the key.
    const bool key_ok = channel.key.find_first_of(std::string_view(" ,\r\n\0", 5)) == std::string::npos &&
                        (comma == std::string::npos || !channel.key.empty());
    if (!name_ok || !key_ok) return std::nullopt;
    return channel;
}

std::optional<std::array<std::uint8_t, 32>> ParseFingerprint(const std::string& text)
{
    std::string hex;
    for (const char c : text)
        if (c != ':') hex.push_back(c);
    if (hex.size() != 64) return std::nullopt;
    std::array<std::uint8_t, 32> digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, value, 16);
        // A pair such as "1g" parses as 1 without an error but stops one character early, so the
        // end has to be checked too.
        if (error != std::errc() || end != hex.data() + 2 * i + 2) return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(value);
    }
    return digest;
}

}  // namespace biocompat::bot
