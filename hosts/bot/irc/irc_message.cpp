/*
 * Converts between raw IRC lines and IrcMessage. ParseIrcLine consumes a view of the line from the
 * left, in the order tags, prefix, command, parameters, and copies each part, so the message does
 * not depend on the caller's buffer. Tags stay escaped until Tag is asked for one. EncodeIrcLine
 * goes the other way and refuses a parameter that would be read differently in its place; it sets
 * no length limit. IrcLower and IrcEqual use one fixed mapping, whatever the server announces.
 */
#include "hosts/bot/irc/irc_message.h"

#include <algorithm>

namespace biocompat::bot {
namespace {

void SkipSpaces(std::string_view& rest)
{
    const auto first = rest.find_first_not_of(' ');
    rest.remove_prefix(first == std::string_view::npos ? rest.size() : first);
}

// The next space-separated word; rest keeps what follows it.
std::string_view NextWord(std::string_view& rest)
{
    // find gives npos when no space is left, and min turns that into the rest of the text. The
    // space itself stays in rest, hence the SkipSpaces calls between words.
    const auto end = std::min(rest.find(' '), rest.size());
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

bool IsLineBreak(char c) { return c == '\0' || c == '\r' || c == '\n'; }

}  // namespace

std::string_view IrcMessage::Param(std::size_t index) const
{
    return index < params.size() ? std::string_view(params[index]) : std::string_view();
}

std::optional<std::string> IrcMessage::Tag(std::string_view key) const
{
    std::string_view rest = tags;
    while (!rest.empty()) {
        const auto semicolon = rest.find(';');
        const std::string_view item = rest.substr(0, semicolon);
        rest.remove_prefix(semicolon == std::string_view::npos ? rest.size() : semicolon + 1);
        const auto equals = item.find('=');
        if (item.substr(0, equals) != key) continue;
        std::string value;
        // A tag without '=' is present with an empty value, unlike an absent tag, which gives
        // nullopt.
        if (equals == std::string_view::npos) return value;
        const std::string_view raw = item.substr(equals + 1);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\') {
                value += raw[i];
                continue;
            }
            if (++i == raw.size()) break;  // a lone backslash at the end is dropped
            const char c = raw[i];
            // A character with no special meaning after the backslash stands for itself, which
            // also covers a doubled backslash. "a\:b\sc" becomes "a;b c".
            value += c == ':' ? ';' : c == 's' ? ' ' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
        }
        return value;
    }
    return std::nullopt;
}

std::optional<IrcMessage> ParseIrcLine(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    std::string_view rest = line;
    IrcMessage message;
    if (rest.starts_with('@')) {
        message.tags = NextWord(rest).substr(1);
        SkipSpaces(rest);
    }
    if (rest.starts_with(':')) {
        rest.remove_prefix(1);
        message.prefix = NextWord(rest);
        SkipSpaces(rest);
        message.source.nick = PrefixNick(message.prefix);
        const std::string_view user_host = PrefixUserHost(message.prefix);
        const auto at = user_host.find('@');
        message.source.has_host = at != std::string_view::npos;
        message.source.user = user_host.substr(0, at);
        if (message.source.has_host) message.source.host = user_host.substr(at + 1);
    }
    message.command = NextWord(rest);
    if (message.command.empty()) return std::nullopt;
    for (;;) {
        SkipSpaces(rest);
        if (rest.empty()) break;
        if (rest.starts_with(':')) {
            // Takes the rest of the line with its spaces, and may be empty: "PRIVMSG #c :hi there"
            // gives "#c" and "hi there".
            message.params.emplace_back(rest.substr(1));
            break;
        }
        message.params.emplace_back(NextWord(rest));
    }
    return message;
}

std::string_view PrefixNick(std::string_view prefix)
{
    // The earliest separator ends the nick, and the size stands in when neither is found:
    // "ann!a@h" and "ann@h" both give "ann".
    return prefix.substr(0, std::min({prefix.find('!'), prefix.find('@'), prefix.size()}));
}

std::string_view PrefixUserHost(std::string_view prefix)
{
    const auto bang = prefix.find('!');
    return bang == std::string_view::npos ? std::string_view() : prefix.substr(bang + 1);
}

std::string StripLineBreaks(std::string_view line)
{
    std::string out;
    out.reserve(line.size());
    for (const char c : line)
        if (!IsLineBreak(c)) out.push_back(c);
    return out;
}

std::optional<std::string> EncodeIrcLine(std::string_view command, std::span<const std::string_view> params)
{
    const bool plain_command = !command.empty() && std::all_of(command.begin(), command.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (!plain_command) return std::nullopt;
    std::string line(command);
    for (std::size_t i = 0; i < params.size(); ++i) {
        // Stripped before the test below, since a parameter made only of line breaks becomes empty
        // and then needs the colon.
        const std::string param = StripLineBreaks(params[i]);
        const bool needs_trailing =
            param.empty() || param.find(' ') != std::string::npos || param.starts_with(':');
        line += ' ';
        if (needs_trailing) {
            // After a colon the receiver reads everything up to the line end as one parameter, so
            // only the last can have it.
            if (i + 1 != params.size()) return std::nullopt;
            line += ':';
        }
        line += param;
    }
    return line;
}

std::optional<std::string> EncodeIrcLine(std::string_view command,
                                         std::initializer_list<std::string_view> params)
{
    // The span only borrows the list's array, which outlives this call.
    return EncodeIrcLine(command, std::span<const std::string_view>(params.begin(), params.size()));
}

std::string IrcLower(std::string_view text)
{
    // Works byte by byte and leaves bytes outside ASCII alone, so the length never changes;
    // "Ann[1]" becomes "ann{1}".
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == '[')
            c = '{';
        else if (c == ']')
            c = '}';
        else if (c == '\\')
            c = '|';
        else if (c == '~')
            c = '^';
    }
    return out;
}

bool IrcEqual(std::string_view a, std::string_view b) { return IrcLower(a) == IrcLower(b); }

}  // namespace biocompat::bot
