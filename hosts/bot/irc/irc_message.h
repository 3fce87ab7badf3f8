// One IRC protocol line in and out (RFC 1459 framing, RFC 2812 parameters,
// IRCv3 message tags kept apart).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace biocompat::bot {

// Who sent a message, from its "nick!user@host" prefix, split once as it is
// parsed. A prefix without '!' is a server name or a bare nick: all of it
// (up to an '@') is the nick, and there is no user or host.
struct MessageSource {
    std::string nick;
    std::string user;  // all that follows '!' when there is no '@' after it
    std::string host;  // what follows the '@' after '!'; empty when absent
    bool has_host = false;
    // "user@host" as the prefix wrote it (PrefixUserHost).
    std::string user_host() const { return has_host ? user + "@" + host : user; }
};

struct IrcMessage {
    std::string tags;                 // without the leading '@'; empty when absent
    std::string prefix;               // without the leading ':'; empty when absent
    MessageSource source;             // the prefix's parts
    std::string command;              // as sent; numerics stay three digits
    std::vector<std::string> params;  // the trailing parameter is the last one

    // The parameter at index, or an empty string when there are fewer.
    std::string_view Param(std::size_t index) const;
    // The value of a message tag, unescaped; nothing when the tag is absent.
    std::optional<std::string> Tag(std::string_view key) const;
};

// Parses one line without its line end (a trailing CR or LF is ignored).
// Nothing when the line holds no command.
std::optional<IrcMessage> ParseIrcLine(std::string_view line);

// The parts of a "nick!user@host" prefix. A prefix without '!' is a server
// name or a bare nick: Nick() is the whole prefix, UserHost() is empty.
std::string_view PrefixNick(std::string_view prefix);
std::string_view PrefixUserHost(std::string_view prefix);

// Builds one outgoing line, without its line end. Bytes 0, CR and LF are
// removed from every part. The last parameter is written as a trailing
// parameter (":text") when it has to be: empty, holding a space or starting
// with ':'. Nothing when the command is empty or not plain letters and
// digits, or when another parameter is empty, holds a space or starts with
// ':', since no line could carry it.
std::optional<std::string> EncodeIrcLine(std::string_view command,
                                         std::span<const std::string_view> params = {});
std::optional<std::string> EncodeIrcLine(std::string_view command,
                                         std::initializer_list<std::string_view> params);

// A line from elsewhere (the plug-in) made safe to send: bytes 0, CR and LF
// removed.
std::string StripLineBreaks(std::string_view line);

// IRC's case mapping (rfc1459): ASCII letters and []\~ fold to {}|^.
std::string IrcLower(std::string_view text);
bool IrcEqual(std::string_view a, std::string_view b);

}  // namespace biocompat::bot
