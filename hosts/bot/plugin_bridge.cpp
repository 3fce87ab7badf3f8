#include "hosts/bot/plugin_bridge.h"

#include <algorithm>

#include "hosts/bot/line_split.h"
#include "hosts/common/plugin_text.h"
#include "hosts/common/reply_line.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::bot {
namespace {

constexpr char Ctcp = '\x01';
// Chat within the 2 s before a first line can come, remembered to tell whose
// reading it is.
constexpr std::size_t MaxMaybeReading = 16;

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

std::string SenderUserHost(std::string_view prefix)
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
    return Outgoing{{*line}, Lane::Notice, {}};
}

std::string PluginBridge::StartOrigin()
{
    fair_.ForgetOrigin(origin_);
    origin_ = std::to_string(++origins_);
    maybe_reading_.clear();
    first_line_guard_ = PromptNotices::All;
    guarded_line_released_ = false;
    return origin_;
}

BridgeResult PluginBridge::OnPrivmsg(const IrcMessage& message, bool utf8_line, std::size_t budget,
                                     ReplyTargets& targets, const host::Asker& asker, TimePoint now)
{
    BridgeResult result;
    if (message.params.size() < 2) return result;
    const std::string_view nick = PrefixNick(message.prefix);
    // Every reply, the plug-in's and CTCP's, may go to the sender.
    if (!IsNickTarget(nick)) return result;
    // A free plug-in takes whatever comes first: a request that waits and
    // comes before this sender goes first.
    if (!known_busy_ && fair_.WaitingGoFirst(asker, now)) HandOver(budget, targets, now, result.out);
    const std::string_view text = message.params[1];
    const std::string plugin_text = ToPlugin(text, utf8_line);
    const std::string destination = ToPlugin(message.params[0], utf8_line);
    const std::string sender = ToPlugin(nick, utf8_line);
    const std::string user_host = ToPlugin(SenderUserHost(message.prefix), utf8_line);
    const std::string prefix = ToPlugin(message.prefix, utf8_line);
    targets.Remember(destination, message.params[0]);
    targets.Remember(sender, nick);
    const host::PluginCall call{
        .text = plugin_text,
        .destination = destination,
        .sender = sender,
        .command = message.command,
        .user_host = user_host,
        .prefix = prefix,
    };
    const std::string reply = answer_(call);
    schedule_.ChatEvent(now);  // the first line of an answer may be due at once
    if (host::IsBusyNotice(reply)) {
        known_busy_ = true;
        result.addressed = true;
        host::WaitingRequest request{.asker = asker,
                                     .call = host::StoredCall::From(call),
                                     .context = message.params[0] + '\n' + std::string(nick)};
        // The notice goes out once while the sender waits, and at once.
        const bool again = fair_.HadReadingLately(asker, now);
        if (fair_.Wait(std::move(request), now)) {
            result.out.push_back(ToSend(reply, budget, targets, now));
            result.out.back().lane = again ? Lane::PleaseWaitAgain : Lane::PleaseWait;
        }
        return result;
    }
    if (!reply.empty()) {
        // A one-line reply to a command; a chat event never releases a queued line.
        result.addressed = true;
        result.out.push_back(ToSend(reply, budget, targets, now));
        return result;
    }
    if (known_busy_ || !text.starts_with('!')) {
        // A busy plug-in says nothing only to chat, and every command word
        // begins with '!'.
        fair_.Chatted(asker, now);
        return result;
    }
    // A reading may have begun, or this was chat: the first line, if it
    // comes, says whose it is by where it goes.
    const bool channel = destination.starts_with('#') || destination.starts_with('&');
    if (!asker.account.empty()) GuardFirstLine(PromptNotices::None);
    if (maybe_reading_.size() >= MaxMaybeReading) {  // the oldest is most likely chat
        fair_.Chatted(maybe_reading_.front().first, now);
        maybe_reading_.erase(maybe_reading_.begin());
    }
    maybe_reading_.emplace_back(asker, IrcLower(channel ? destination : sender));
    return result;
}

std::optional<TimePoint> PluginBridge::NextIdle(TimePoint room_at) const
{
    std::optional<TimePoint> next = schedule_.Next();
    if (next) next = std::max(*next, room_at);
    if (!known_busy_ && !fair_.empty()) {
        // The waiting request goes to the plug-in when its first line can
        // come and be sent, not before: until then the host may choose
        // among more.
        const TimePoint hand_over = std::max(schedule_.FirstLineAt(), room_at);
        if (!next || hand_over < *next) next = hand_over;
    }
    return next;
}

bool PluginBridge::HoldsFor(const host::Asker& asker, TimePoint now, TimePoint room_at)
{
    if (known_busy_ || now >= std::max(schedule_.FirstLineAt(), room_at)) return false;
    return fair_.WaitingGoFirst(asker, now);
}

void PluginBridge::HandOver(std::size_t budget, ReplyTargets& targets, TimePoint now,
                            std::vector<Outgoing>& out)
{
    auto request = fair_.TakeNext(now);
    if (!request) return;
    if (request->asker.origin != origin_) return;  // from a connection that ended
    const auto newline = request->context.find('\n');
    const std::string destination = request->context.substr(0, newline);
    const std::string nick =
        newline == std::string::npos ? std::string() : request->context.substr(newline + 1);
    targets.Remember(request->call.destination, destination);
    targets.Remember(request->call.sender, nick);
    const std::string reply = answer_(request->call.View());
    schedule_.ChatEvent(now);
    if (host::IsBusyNotice(reply)) {
        known_busy_ = true;
        targets.EventAnswered();
        fair_.PutBack(std::move(*request));
        return;
    }
    if (!reply.empty()) {
        Outgoing line = ToSend(reply, budget, targets, now);
        targets.EventAnswered();
        line.sender = nick;
        out.push_back(std::move(line));
        return;
    }
    // Its reading's lines come in idle calls, and stay with their first
    // line's name, as any reading's do.
    targets.EventAnswered();
    // It got the busy notice before, so it is a request: a reading began.
    if (fair_.Newcomer(*request, now)) GuardFirstLine(PromptNotices::NotAgain);
    if (!request->asker.account.empty()) GuardFirstLine(PromptNotices::None);
    fair_.ReadingFor(request->asker, now);
    known_busy_ = true;
    maybe_reading_.clear();
}

Outgoing PluginBridge::CallIdle(std::size_t budget, ReplyTargets& targets, TimePoint now)
{
    const std::string reply = answer_(host::PluginCall{});
    schedule_.Called(now, !reply.empty());
    if (!reply.empty() && !known_busy_) {
        // The first line of a reading: whose it is, by where it goes; the
        // others said nothing to a free plug-in, so they chatted. When
        // several spoke where it goes, it is nobody's: the cooldown is not
        // put on someone who may only have chatted.
        const auto parsed = host::ParseReplyLine(reply);
        const std::string target = parsed ? IrcLower(parsed->target) : std::string();
        const bool one = std::count_if(maybe_reading_.begin(), maybe_reading_.end(),
                                       [&](const auto& maybe) { return maybe.second == target; }) == 1;
        for (const auto& [asker, where] : maybe_reading_) {
            if (one && where == target)
                fair_.ReadingFor(asker, now);
            else
                fair_.Chatted(asker, now);
        }
        maybe_reading_.clear();
    } else if (reply.empty() && now >= schedule_.FirstLineAt()) {
        // A first line would have come by now: what came before was chat.
        for (const auto& maybe : maybe_reading_) fair_.Chatted(maybe.first, now);
        maybe_reading_.clear();
    }
    // A guarded first line is out once the next idle call may be made
    // (that waits until the line has been sent); none comes once the
    // schedule has settled with nothing.
    if (guarded_line_released_ || (reply.empty() && !schedule_.Next())) {
        first_line_guard_ = PromptNotices::All;
        guarded_line_released_ = false;
    } else if (first_line_guard_ != PromptNotices::All && !reply.empty()) {
        guarded_line_released_ = true;
    }
    if (!reply.empty()) {
        known_busy_ = true;
    } else if (schedule_.AnswerEnded()) {
        known_busy_ = false;
    }
    if (!schedule_.Next())
        log_.Debug("the plug-in is idle: nothing queued, no idle call until the next message");
    Outgoing out = ToSend(reply, budget, targets, now);
    out.lane = Lane::Reading;
    return out;
}

std::vector<Outgoing> PluginBridge::OnIdle(std::size_t budget, ReplyTargets& targets, TimePoint now,
                                           TimePoint room_at)
{
    std::vector<Outgoing> out;
    if (const auto due = schedule_.Next(); due && *due <= now && room_at <= now)
        out.push_back(CallIdle(budget, targets, now));
    if (!known_busy_ && schedule_.FirstLineAt() <= now && room_at <= now && fair_.Waiting(now) > 0)
        HandOver(budget, targets, now, out);
    return out;
}

PromptNotices PluginBridge::Prompt(TimePoint now)
{
    if (fair_.LoggedInWaits(now)) return PromptNotices::None;
    if (fair_.NewcomerNext(now)) return std::max(first_line_guard_, PromptNotices::NotAgain);
    return first_line_guard_;
}

Outgoing PluginBridge::ToSend(const std::string& reply, std::size_t budget, ReplyTargets& targets,
                              TimePoint now) const
{
    if (reply.empty()) return {};
    const auto parsed = host::ParseReplyLine(reply);
    // Not a form the plug-in writes: sent as it is, made safe.
    if (!parsed) return Outgoing{{FromPlugin(StripLineBreaks(reply))}, Lane::Reply, {}};
    if (parsed->target.empty()) return {};  // no one to send it to
    const auto target = targets.Resolve(parsed->target, StripLineBreaks(FromPlugin(parsed->target)));
    if (!target && targets.reading_refused()) {
        log_.Debug("not sending a line of a reading the server refused");
        return {};
    }
    if (!target) {
        log_.Warning("not sending a reply to " + RedactedLine(FromPlugin(parsed->target)) +
                     ": neither a nick nor a channel the bot is in");
        return {};
    }
    // No busy notice while a reading the server refused goes on, which no
    // one sees, nor to a name it refused lately: the request waits all the
    // same, and the notice would only spend a target.
    if (host::IsBusyNotice(reply) && (targets.reading_refused() || targets.RefusedLately(*target, now))) {
        log_.Debug("no busy notice to " + RedactedLine(*target) + ": the server refused our lines lately");
        return {};
    }
    if (host::IsBusyNotice(reply) && targets.HoldBusyNotice(*target, now)) return {};
    const bool privmsg = parsed->kind == host::ReplyKind::Privmsg;
    return Outgoing{
        SplitMessage(privmsg ? "PRIVMSG" : "NOTICE", *target, StripLineBreaks(FromPlugin(parsed->text)),
                     budget, encoding_ == Encoding::Utf8),
        privmsg ? Lane::Reply : Lane::Notice,
        {}};
}

}  // namespace biocompat::bot
