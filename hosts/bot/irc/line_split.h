// Splitting a reply that would not fit in one IRC line. The server relays
// our "PRIVMSG target :text" to others as ":nick!user@host PRIVMSG ...", and
// the whole must stay within 512 bytes with its CR LF; text past that is cut
// off by the server. A longer text is sent as several lines, the command and
// target repeated, cut only between characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace biocompat::bot {

inline constexpr std::size_t MaxIrcLine = 512;  // with CR LF
inline constexpr std::size_t MaxHostLength = 63;

// The room for a line we send (without CR LF) once the server has put
// ":prefix " before it.
std::size_t LineBudget(std::string_view relay_prefix);
// The prefix to reckon with before the server has shown us ours: the
// longest host name a server may give us.
std::string AssumedRelayPrefix(std::string_view nick, std::string_view user);

// A line as it may leave, whatever its source: at most MaxIrcLine bytes with
// the CR LF that is still to come. A longer line is cut; when it is valid
// UTF-8 the cut falls between characters.
std::string FitIrcLine(std::string_view line);
// The answer to a server's PING. An overlong token is cut to fit: servers
// mostly take any line as a sign of life, and the tokens they check are short.
std::string PongLine(std::string_view token);

// "command target :text" as one or more lines of at most budget bytes.
// With utf8 a cut never falls inside a UTF-8 sequence; otherwise every byte
// is a character.
std::vector<std::string> SplitMessage(std::string_view command, std::string_view target,
                                      std::string_view text, std::size_t budget, bool utf8);

}  // namespace biocompat::bot
