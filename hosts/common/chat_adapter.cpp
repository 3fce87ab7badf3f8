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

ChatAdapter::ChatAdapter(AnswerCall answer, Clock::time_point loaded)
    : answer_(std::move(answer)), schedule_(loaded)
{
    schedule_.ChatEvent(loaded);
}

std::vector<Outgoing> ChatAdapter::OnMessage(const ChatMessage& message, const std::string& route,
                                             Clock::time_point now)
{
    // A blank Sixth would make the message an idle call.
    const std::string_view sixth = !IsBlank(message.user_host) ? message.user_host
                                   : !IsBlank(message.nick)    ? message.nick
                                                               : std::string_view("unknown");
    const std::string text = Utf8ToCp1251(message.text), destination = Utf8ToCp1251(message.destination),
                      nick = Utf8ToCp1251(message.nick), user_host = Utf8ToCp1251(sixth);
    const std::string reply = answer_(PluginCall{.text = text,
                                                 .destination = destination,
                                                 .sender = nick,
                                                 .fifth = "PRIVMSG",
                                                 .sixth = user_host,
                                                 .seventh = nick + "!" + user_host});
    schedule_.ChatEvent(now);
    const bool busy = reply.starts_with("NOTICE ");
    if (busy && !reading_route_) {
        // Busy with a reading this adapter never saw begin: it goes nowhere.
        reading_route_ = std::string();
        waiting_route_.reset();
    } else if (!busy && !reading_route_ && text.starts_with('!')) {
        // Every command word begins with '!': this may be the request whose
        // reading comes next.
        waiting_route_ = route;
    }
    std::vector<Outgoing> outgoing;
    if (std::string line = RawLineFromReply(reply); !line.empty())
        outgoing.push_back({std::move(line), route});
    if (auto released = Idle(now)) outgoing.push_back(std::move(*released));
    return outgoing;
}

std::optional<Outgoing> ChatAdapter::OnIdle(Clock::time_point now) { return Idle(now); }

std::optional<Outgoing> ChatAdapter::Idle(Clock::time_point now)
{
    const std::string reply = answer_(PluginCall{});
    schedule_.Called(now, !reply.empty());
    std::optional<Outgoing> outgoing;
    if (!reply.empty()) {
        if (!reading_route_) {
            reading_route_ = waiting_route_.value_or(std::string());
            waiting_route_.reset();
        }
        std::string line = RawLineFromReply(reply);
        if (!line.empty() && !reading_route_->empty()) outgoing = Outgoing{std::move(line), *reading_route_};
    }
    // The plug-in's queue is empty: the next reading is a new one.
    if (!schedule_.Next()) reading_route_.reset();
    return outgoing;
}

void ChatAdapter::EndRoute(const std::string& route)
{
    if (reading_route_ == route) reading_route_ = std::string();
    if (waiting_route_ == route) {
        waiting_route_.reset();
        // Its first line may still come: it goes nowhere.
        if (!reading_route_ && schedule_.Next()) reading_route_ = std::string();
    }
}

}  // namespace biocompat::host
