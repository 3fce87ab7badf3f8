#include "hosts/bot/plugin_bridge.h"

#include <algorithm>

#include "hosts/bot/line_split.h"
#include "hosts/common/plugin_text.h"
#include "hosts/common/reply_line.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::bot {
namespace {

constexpr char Ctcp = '\x01';

// A CTCP request ("\1VERSION\1", "\1PING 123\1"): the reply for those we
// answer, empty for every other.
std::string CtcpReply(std::string_view text)
{
    text.remove_prefix(1);
    if (!text.empty() && text.back() == Ctcp) text.remove_suffix(1);
    const auto space = text.find(' ');
    const std::string_view verb = text.substr(0, space);
    if (verb == "VERSION") return std::string(1, Ctcp) + "VERSION " + std::string(BotVersion()) + Ctcp;
    if (verb == "PING") return std::string(1, Ctcp) + std::string(text.substr(0, 4 + 1 + 64)) + Ctcp;
    return {};
}

}  // namespace

std::string_view BotVersion() { return "biocompat-bot " BIOCOMPAT_VERSION; }

std::string NonBlankSixth(std::string_view prefix)
{
    return std::string(host::MessageSender(PrefixUserHost(prefix), PrefixNick(prefix)));
}

std::string PluginBridge::ToPlugin(std::string_view text, bool utf8_line) const
{
    if (encoding_ == Encoding::Utf8 && utf8_line) return host::Utf8ToCp1251(text);
    return std::string(text);
}

std::string PluginBridge::FromPlugin(std::string_view text) const
{
    if (encoding_ == Encoding::Utf8) return host::Cp1251ToUtf8(text);
    return std::string(text);
}

bool IsCtcp(std::string_view text) { return text.starts_with(Ctcp); }

Outgoing PluginBridge::OnCtcp(const IrcMessage& message) const
{
    if (message.params.size() < 2) return {};
    const std::string_view nick = PrefixNick(message.prefix);
    if (!IsNickTarget(nick)) return {};
    const std::string reply = CtcpReply(message.params[1]);
    if (reply.empty()) return {};
    const auto line = EncodeIrcLine("NOTICE", {nick, reply});
    if (!line) return {};
    return Outgoing{{*line}, Lane::Notice};
}

Outgoing PluginBridge::OnPrivmsg(const IrcMessage& message, bool utf8_line, std::size_t budget,
                                 ReplyTargets& targets, TimePoint now)
{
    if (message.params.size() < 2) return {};
    const std::string_view nick = PrefixNick(message.prefix);
    // Every reply, the plug-in's and CTCP's, may go to the sender.
    if (!IsNickTarget(nick)) return {};
    const std::string_view text = message.params[1];
    const std::string plugin_text = ToPlugin(text, utf8_line);
    const std::string destination = ToPlugin(message.params[0], utf8_line);
    const std::string sender = ToPlugin(nick, utf8_line);
    const std::string sixth = ToPlugin(NonBlankSixth(message.prefix), utf8_line);
    const std::string seventh = ToPlugin(message.prefix, utf8_line);
    targets.Remember(destination, message.params[0]);
    targets.Remember(sender, nick);
    const std::string reply = answer_(host::PluginCall{
        .text = plugin_text,
        .destination = destination,
        .sender = sender,
        .fifth = message.command,
        .sixth = sixth,
        .seventh = seventh,
    });
    schedule_.ChatEvent(now);  // the first line of an answer may be due at once
    // A chat event never releases a queued line: its reply is a one-line
    // reply to a command, or the busy notice.
    return ToSend(reply, budget, targets);
}

Outgoing PluginBridge::OnIdle(std::size_t budget, ReplyTargets& targets, TimePoint now)
{
    const std::string reply = answer_(host::PluginCall{});
    schedule_.Called(now, !reply.empty());
    if (!schedule_.Next())
        log_.Debug("the plug-in is idle: nothing queued, no idle call until the next message");
    Outgoing out = ToSend(reply, budget, targets);
    out.lane = Lane::Reading;
    return out;
}

Outgoing PluginBridge::ToSend(const std::string& reply, std::size_t budget, ReplyTargets& targets) const
{
    if (reply.empty()) return {};
    const auto parsed = host::ParseReplyLine(reply);
    // Not a form the plug-in writes: sent as it is, made safe.
    if (!parsed) return Outgoing{{FromPlugin(StripLineBreaks(reply))}, Lane::Reply};
    if (parsed->target.empty()) return {};  // no one to send it to
    const auto target = targets.Resolve(parsed->target, StripLineBreaks(FromPlugin(parsed->target)));
    if (!target) {
        log_.Warning("not sending a reply to " + RedactedLine(FromPlugin(parsed->target)) +
                     ": neither a nick nor a channel the bot is in");
        return {};
    }
    const bool privmsg = parsed->kind == host::ReplyKind::Privmsg;
    return Outgoing{
        SplitMessage(privmsg ? "PRIVMSG" : "NOTICE", *target, StripLineBreaks(FromPlugin(parsed->text)),
                     budget, encoding_ == Encoding::Utf8),
        privmsg ? Lane::Reply : Lane::Notice};
}

}  // namespace biocompat::bot
