#include "hosts/common/chat_adapter.h"

#include <algorithm>

#include "hosts/common/plugin_text.h"
#include "hosts/common/reply_line.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::host {
namespace {

// Chat within the 2 s before a first line can come, remembered to tell whose
// reading it is.
constexpr std::size_t MaxCandidates = 16;

// ASCII letters lowered, as every network folds at least those.
std::string Lowered(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

}  // namespace

std::string RawLineFromReply(std::string_view reply)
{
    const auto parsed = ParseReplyLine(reply);
    if (!parsed || IsBlankToPlugin(parsed->target)) return {};
    std::string line = Cp1251ToUtf8(reply);
    std::erase_if(line, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return line;
}

ChatAdapter::ChatAdapter(AnswerCall answer, Clock::time_point loaded, FairShareSettings fair)
    : answer_(std::move(answer)), schedule_(loaded), fair_(fair)
{
    schedule_.ChatEvent(loaded);
}

std::vector<RoutedLine> ChatAdapter::OnMessage(const ChatMessage& message, const std::string& route,
                                               Clock::time_point now)
{
    const std::string text = Utf8ToCp1251(message.text), destination = Utf8ToCp1251(message.destination),
                      nick = Utf8ToCp1251(message.nick),
                      user_host = Utf8ToCp1251(MessageSender(message.user_host, message.nick));
    const bool channel = destination.starts_with('#') || destination.starts_with('&');
    const Asker asker{.origin = route,
                      .nick = Lowered(nick),
                      .account = std::string(message.account),
                      .place = channel ? Lowered(destination) : std::string()};
    std::vector<RoutedLine> outgoing;
    // A free plug-in takes whatever comes first: a request that waits and
    // comes before this sender goes first.
    if (!known_busy_ && fair_.WaitingGoFirst(asker, now)) HandOver(now, outgoing);
    const std::string prefix = nick + "!" + user_host;  // the call only views it
    const PluginCall call{.text = text,
                          .destination = destination,
                          .sender = nick,
                          .command = "PRIVMSG",
                          .user_host = user_host,
                          .prefix = prefix};
    const std::string reply = answer_(call);
    schedule_.ChatEvent(now);
    if (IsBusyNotice(reply)) {
        // Busy with a reading this adapter never saw begin: it goes nowhere.
        if (!known_busy_ && !reading_route_ && candidates_.empty()) reading_route_ = std::string();
        known_busy_ = true;
        // The notice goes out once while the sender waits.
        if (fair_.Wait({.asker = asker, .call = StoredCall::From(call), .context = route}, now))
            if (std::string line = RawLineFromReply(reply); !line.empty())
                outgoing.push_back({std::move(line), route});
    } else if (!reply.empty()) {
        // A one-line reply to a command; a chat event never releases a queued line.
        if (std::string line = RawLineFromReply(reply); !line.empty())
            outgoing.push_back({std::move(line), route});
    } else if (!text.starts_with('!')) {
        fair_.Chatted(asker, now);  // every command word begins with '!'
    } else {
        // A busy plug-in says nothing only to chat; but one that has just
        // sent the last line of a reading says nothing to a request too, and
        // begins the next: it may still be that.
        if (known_busy_) fair_.Chatted(asker, now);
        if (candidates_.size() >= MaxCandidates) {  // the oldest is most likely chat
            fair_.Chatted(candidates_.front().asker, now);
            candidates_.erase(candidates_.begin());
        }
        candidates_.push_back({asker, route, Lowered(channel ? destination : nick)});
    }
    if (auto released = Idle(now)) outgoing.push_back(std::move(*released));
    return outgoing;
}

std::optional<ChatAdapter::Clock::time_point> ChatAdapter::NextIdle() const
{
    std::optional<Clock::time_point> next = schedule_.Next();
    if (!known_busy_ && !fair_.empty()) {
        // The waiting request goes to the plug-in when its first line can
        // come, not before: until then the adapter may choose among more.
        const Clock::time_point hand_over = schedule_.FirstLineAt();
        if (!next || hand_over < *next) next = hand_over;
    }
    return next;
}

std::vector<RoutedLine> ChatAdapter::OnIdle(Clock::time_point now)
{
    std::vector<RoutedLine> outgoing;
    if (auto released = Idle(now)) outgoing.push_back(std::move(*released));
    if (!known_busy_ && schedule_.FirstLineAt() <= now && fair_.Waiting(now) > 0) HandOver(now, outgoing);
    return outgoing;
}

void ChatAdapter::HandOver(Clock::time_point now, std::vector<RoutedLine>& out)
{
    auto request = fair_.TakeNext(now);
    if (!request) return;
    const std::string route = request->context;
    const std::string reply = answer_(request->call.View());
    schedule_.ChatEvent(now);
    if (IsBusyNotice(reply)) {
        known_busy_ = true;
        fair_.PutBack(std::move(*request));
        return;
    }
    if (!reply.empty()) {
        if (std::string line = RawLineFromReply(reply); !line.empty())
            out.push_back({std::move(line), route});
        return;
    }
    // It got the busy notice before, so it is a request: a reading began,
    // whose first line may be due at once.
    const std::string& destination = request->call.destination;
    const bool channel = destination.starts_with('#') || destination.starts_with('&');
    for (const Candidate& candidate : candidates_) fair_.Chatted(candidate.asker, now);
    candidates_ = {{request->asker, route, Lowered(channel ? destination : request->call.sender)}};
    known_busy_ = true;
    if (auto released = Idle(now)) out.push_back(std::move(*released));
}

void ChatAdapter::FirstLine(std::string_view reply, Clock::time_point now)
{
    // Whose it is, by where it goes; the others said nothing to a free
    // plug-in, so they chatted. When several spoke where it goes, it goes
    // where the first did, but the cooldown is not put on someone who may
    // only have chatted.
    const auto parsed = ParseReplyLine(reply);
    const std::string target = parsed ? Lowered(parsed->target) : std::string();
    const bool one = std::count_if(candidates_.begin(), candidates_.end(), [&](const Candidate& candidate) {
                         return candidate.target == target;
                     }) == 1;
    // Unless someone who spoke where it goes began it, it is a late line of
    // the reading before, if any.
    reading_route_ = reading_route_.value_or(std::string());
    reading_target_ = target;
    bool routed = false;
    for (const Candidate& candidate : candidates_) {
        if (!routed && candidate.target == target) {
            if (one)
                fair_.ReadingFor(candidate.asker, now);
            else
                fair_.Chatted(candidate.asker, now);
            reading_route_ = candidate.route;
            routed = true;
        } else {
            fair_.Chatted(candidate.asker, now);
        }
    }
    candidates_.clear();
}

bool ChatAdapter::ElsewhereAsked(std::string_view reply) const
{
    const auto parsed = ParseReplyLine(reply);
    if (!parsed) return false;
    const std::string target = Lowered(parsed->target);
    return target != reading_target_ &&
           std::any_of(candidates_.begin(), candidates_.end(),
                       [&](const Candidate& candidate) { return candidate.target == target; });
}

std::optional<RoutedLine> ChatAdapter::Idle(Clock::time_point now)
{
    const std::string reply = answer_(PluginCall{});
    schedule_.Called(now, !reply.empty());
    std::optional<RoutedLine> outgoing;
    if (!reply.empty()) {
        // After a call that found the answer over, the next line may begin
        // another reading, asked for since, before the plug-in is settled;
        // so may a line to where someone asked, not where the reading went.
        if (!reading_route_ || answer_ended_ || ElsewhereAsked(reply)) FirstLine(reply, now);
        answer_ended_ = false;
        known_busy_ = true;
        std::string line = RawLineFromReply(reply);
        if (!line.empty() && !reading_route_->empty())
            outgoing = RoutedLine{std::move(line), *reading_route_};
    } else {
        if (now >= schedule_.FirstLineAt()) {
            // A first line would have come by now: what came before was chat.
            for (const Candidate& candidate : candidates_) fair_.Chatted(candidate.asker, now);
            candidates_.clear();
        }
        if (schedule_.AnswerEnded()) {
            known_busy_ = false;
            answer_ended_ = true;
        }
    }
    // The plug-in's queue is empty: the next reading is a new one.
    if (!schedule_.Next()) reading_route_.reset();
    return outgoing;
}

void ChatAdapter::EndRoute(const std::string& route)
{
    if (reading_route_ == route) reading_route_ = std::string();
    // A first line still to come for it goes nowhere.
    for (Candidate& candidate : candidates_)
        if (candidate.route == route) candidate.route.clear();
    fair_.ForgetOrigin(route);
}

}  // namespace biocompat::host
