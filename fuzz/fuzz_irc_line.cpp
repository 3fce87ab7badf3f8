// The bot's IRC line parser and encoder on raw server bytes. The bytes are
// cut into lines twice: on CR and on LF, as a server frames them, and by the
// bot's own LineReader (on LF only, so a lone CR stays inside a line). Every
// line that parses is answered in the ways the bot answers lines: the
// message encoded again, a PONG, a PRIVMSG and a NOTICE to the sender, a
// JOIN, and the text split for sending. Nothing built for sending may hold a
// byte 0, 10 or 13, and a message encoded again parses back to its command
// and its parameters (without those bytes).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/bot/irc_message.h"
#include "hosts/bot/line_reader.h"
#include "hosts/bot/line_split.h"
#include "invariant.h"

namespace {

using namespace biocompat::bot;

void CheckOutgoing(std::string_view line)
{
    BIOCOMPAT_REQUIRE(line.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos,
                      "a line built for sending holds a byte 0, 10 or 13");
}

void CheckEncoded(const std::optional<std::string>& line)
{
    if (line) CheckOutgoing(*line);
}

void CheckEncodedAgain(const IrcMessage& message)
{
    std::vector<std::string> stripped;
    for (const std::string& param : message.params) stripped.push_back(StripLineBreaks(param));
    const std::vector<std::string_view> params(stripped.begin(), stripped.end());
    const auto line = EncodeIrcLine(message.command, params);
    if (!line) return;
    CheckOutgoing(*line);
    const auto again = ParseIrcLine(*line);
    BIOCOMPAT_REQUIRE(again.has_value(), "an encoded line does not parse");
    BIOCOMPAT_REQUIRE(again->prefix.empty() && again->command == message.command, "the command changed on the way");
    BIOCOMPAT_REQUIRE(again->params == stripped, "the parameters changed on the way");
}

void Answer(std::string_view line)
{
    const auto message = ParseIrcLine(line);
    if (!message) return;
    CheckEncodedAgain(*message);

    const std::string_view nick = PrefixNick(message->prefix);
    const std::string_view text = message->params.empty() ? std::string_view() : message->params.back();
    CheckEncoded(EncodeIrcLine("PONG", {message->Param(0)}));
    CheckEncoded(EncodeIrcLine("JOIN", {message->Param(0)}));
    CheckEncoded(EncodeIrcLine("PRIVMSG", {nick, text}));
    CheckEncoded(EncodeIrcLine("NOTICE", {nick, text}));
    CheckOutgoing(StripLineBreaks(line));

    // Split sending takes its parts clean, as the encoder leaves them.
    const std::string target = StripLineBreaks(message->Param(0));
    const std::string clean_text = StripLineBreaks(text);
    const std::size_t budget = LineBudget(AssumedRelayPrefix(StripLineBreaks(nick), "biocompat"));
    for (const bool utf8 : {false, true})
        for (const std::string& piece : SplitMessage("PRIVMSG", target, clean_text, budget, utf8))
            CheckOutgoing(piece);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    for (std::size_t start = 0; start <= bytes.size();) {
        const std::size_t end = std::min(bytes.find_first_of("\r\n", start), bytes.size());
        if (end > start) Answer(bytes.substr(start, end - start));
        start = end + 1;
    }

    LineReader reader;
    reader.Append(bytes);
    while (const auto line = reader.Next()) {
        BIOCOMPAT_REQUIRE(line->find('\n') == std::string::npos, "a line from the reader holds a line feed");
        Answer(*line);
    }
    return 0;
}
