#include "hosts/common/chat_adapter.h"

#include <algorithm>

#include "hosts/common/reply_line.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::host {
namespace {

bool IsBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

}  // namespace

std::string RawLineFromReply(std::string_view reply)
{
    const auto parsed = ParseReplyLine(reply);
    if (!parsed || IsBlank(parsed->target)) return {};
    std::string line = Cp1251ToUtf8(reply);
    std::erase_if(line, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return line;
}

Outgoing ChatAdapter::OnMessage(const ChatMessage& message, const std::string& route, Clock::time_point now)
{
    // A blank Sixth would make the message an idle tick.
    const std::string_view sixth = !IsBlank(message.user_host) ? message.user_host
                                   : !IsBlank(message.nick)    ? message.nick
                                                               : std::string_view("unknown");
    const std::string text = Utf8ToCp1251(message.text), destination = Utf8ToCp1251(message.destination),
                      nick = Utf8ToCp1251(message.nick), user_host = Utf8ToCp1251(sixth);
    const std::string prefix = nick + "!" + user_host;
    // With no answer under way, what follows belongs to this message.
    if (!WantsTicks(now)) pacing_route_ = route;
    ticking_until_ = now + QuietAfter;
    const std::string reply = answer_(PluginCall{.text = text,
                                                 .destination = destination,
                                                 .sender = nick,
                                                 .fifth = "PRIVMSG",
                                                 .sixth = user_host,
                                                 .seventh = prefix});
    // A reading's first line: this request is the one being answered. A
    // notice (busy) leaves the one under way as it is.
    if (reply.starts_with("PRIVMSG ")) pacing_route_ = route;
    return {Released(reply, now), route};
}

Outgoing ChatAdapter::OnTick(Clock::time_point now)
{
    return {Released(answer_(PluginCall{}), now), pacing_route_};
}

std::string ChatAdapter::Released(const std::string& reply, Clock::time_point now)
{
    if (reply.empty()) return {};
    ticking_until_ = now + QuietAfter;
    return RawLineFromReply(reply);
}

}  // namespace biocompat::host
