// The bot's IRC line parser and encoder on raw server bytes. The bytes are
// cut into lines twice: on CR and on LF, as a server frames them, and by the
// bot's own LineReader (on LF only, so a lone CR stays inside a line). Every
// line that parses is answered in the ways the bot answers lines: the
// message encoded again, a PONG, a PRIVMSG and a NOTICE to the sender, a
// JOIN, and the text split for sending. Nothing built for sending may hold a
// byte 0, 10 or 13, and a message encoded again parses back to its command
// and its parameters (without those bytes).
//
// Then the same bytes are what a server sends to one whole bot session
// (registration, channels, liveness, the plug-in bridge), with the real
// plug-in linked in on a fake clock: every line the session gives to send
// is checked the same way. The low bit of the first byte says whether SASL
// is configured, the next bit whether the network's encoding is
// Windows-1251 rather than UTF-8.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_interface/answer.h"
#include "host_interface/module_state.h"
#include "hosts/bot/core/plugin_bridge.h"
#include "hosts/bot/core/session.h"
#include "hosts/bot/irc/irc_message.h"
#include "hosts/bot/irc/line_reader.h"
#include "hosts/bot/irc/line_split.h"
#include "invariant.h"
#include "support/fake_clock.h"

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
    BIOCOMPAT_REQUIRE(again->prefix.empty() && again->command == message.command,
                      "the command changed on the way");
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

CountedString Counted(std::string_view text)
{
    CountedString counted{};
    counted.length = static_cast<unsigned char>(std::min<std::size_t>(text.size(), 255));
    text.copy(counted.text, counted.length);
    return counted;
}

// The plug-in as the bot's bridge calls it, linked in rather than loaded.
std::string CallPlugin(const biocompat::host::PluginCall& call)
{
    const CountedString text = Counted(call.text), destination = Counted(call.destination),
                        sender = Counted(call.sender), fifth = Counted(call.command),
                        sixth = Counted(call.user_host), seventh = Counted(call.prefix);
    CountedString reply{};
    Answer(&reply, &text, &destination, &sender, &fifth, &sixth, &seventh);
    return {reply.text, reply.length};
}

constexpr auto LineInterval = std::chrono::milliseconds(500);
constexpr auto TickInterval = std::chrono::seconds(1);
constexpr int TicksAfterLast = 40;  // enough to release a reading through the output queue

class BotRun {
public:
    BotRun(bool sasl, Encoding encoding)
        : now_(TimePoint{} + std::chrono::hours(1)), bridge_(CallPlugin, encoding, log_, now_)
    {
        settings_.registration.nick = "biocompat";
        settings_.registration.alt_nicks = {"biocompat_"};
        settings_.registration.user = settings_.registration.realname = "biocompat";
        settings_.registration.sasl_optional = true;
        if (sasl) {
            settings_.registration.sasl = {"biocompat", "secret", ""};
            settings_.registration.sasl_mechanisms = {"SCRAM-SHA-256", "PLAIN"};
            settings_.registration.tls = true;
        }
        settings_.channels = {{"#chan", ""}, {"#keyed", "key"}};
        settings_.encoding = encoding;
        biocompat::testing::InstallFakeClock(0, 2026);
        biocompat::PluginLoad();
        biocompat::LocaleSeparators = {'.', ','};
        session_.emplace(settings_, bridge_, log_, now_);
    }
    ~BotRun()
    {
        session_.reset();
        biocompat::PluginUnload();
    }

    void Receive(std::string_view line)
    {
        session_->OnLine(line, now_);
        log_.Clear();  // the log is built, and need not grow with the input
        Advance(LineInterval);
    }

    void Idle()
    {
        for (int i = 0; i < TicksAfterLast; ++i) Advance(TickInterval);
    }

private:
    void Advance(Duration step)
    {
        now_ += step;
        biocompat::testing::SetClock(
            std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count());
        std::vector<std::string> sent;
        session_->OnTick(now_);
        while (auto line = session_->NextLine(now_)) sent.push_back(std::move(*line));
        log_.Clear();
        for (const std::string& line : sent) CheckOutgoing(line);
    }

    TimePoint now_;
    SessionSettings settings_;
    RecordingLog log_;
    PluginBridge bridge_;
    std::optional<Session> session_;
};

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
    std::vector<std::string> lines;
    while (auto line = reader.Next()) {
        BIOCOMPAT_REQUIRE(line->find('\n') == std::string::npos, "a line from the reader holds a line feed");
        Answer(*line);
        lines.push_back(std::move(*line));
    }

    const bool sasl = size > 0 && (data[0] & 1) != 0;
    const Encoding encoding = size > 0 && (data[0] & 2) != 0 ? Encoding::Cp1251 : Encoding::Utf8;
    BotRun bot(sasl, encoding);
    for (const std::string& line : lines) bot.Receive(line);
    bot.Idle();
    return 0;
}
