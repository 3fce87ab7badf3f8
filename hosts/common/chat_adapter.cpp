#include "hosts/common/chat_adapter.h"

#include "hosts/common/plugin_text.h"
#include "hosts/common/reply_line.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::host {

std::string RawLineFromReply(std::string_view reply)
{
    const auto parsed = ParseReplyLine(reply);
    if (!parsed || IsBlankToPlugin(parsed->target)) return {};
    std::string line = Cp1251ToUtf8(reply);
    std::erase_if(line, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return line;
}

ChatAdapter::ChatAdapter(AnswerCall answer, Clock::time_point loaded)
    : answer_(std::move(answer)), schedule_(loaded)
{
    schedule_.ChatEvent(loaded);
}

std::vector<RoutedLine> ChatAdapter::OnMessage(const ChatMessage& message, const std::string& route,
                                               Clock::time_point now)
{
    const std::string text = Utf8ToCp1251(message.text), destination = Utf8ToCp1251(message.destination),
                      nick = Utf8ToCp1251(message.nick),
                      user_host = Utf8ToCp1251(MessageSender(message.user_host, message.nick));
    const std::string reply = answer_(PluginCall{.text = text,
                                                 .destination = destination,
                                                 .sender = nick,
                                                 .command = "PRIVMSG",
                                                 .user_host = user_host,
                                                 .prefix = nick + "!" + user_host});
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
    std::vector<RoutedLine> outgoing;
    if (std::string line = RawLineFromReply(reply); !line.empty())
        outgoing.push_back({std::move(line), route});
    if (auto released = Idle(now)) outgoing.push_back(std::move(*released));
    return outgoing;
}

std::optional<RoutedLine> ChatAdapter::OnIdle(Clock::time_point now) { return Idle(now); }

std::optional<RoutedLine> ChatAdapter::Idle(Clock::time_point now)
{
    const std::string reply = answer_(PluginCall{});
    schedule_.Called(now, !reply.empty());
    std::optional<RoutedLine> outgoing;
    if (!reply.empty()) {
        if (!reading_route_) {
            reading_route_ = waiting_route_.value_or(std::string());
            waiting_route_.reset();
        }
        std::string line = RawLineFromReply(reply);
        if (!line.empty() && !reading_route_->empty())
            outgoing = RoutedLine{std::move(line), *reading_route_};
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
