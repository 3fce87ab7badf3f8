#include "hosts/bot/core/session.h"

#include <algorithm>

#include "hosts/bot/irc/line_split.h"
#include "hosts/bot/irc/refusals.h"
#include "hosts/bot/policy/wake_plan.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::bot {
namespace {

// "; joining again in N s", for the log.
std::string JoiningAgain(std::optional<TimePoint> at, TimePoint now)
{
    if (!at) return std::string();
    const auto wait = std::chrono::duration_cast<seconds>(*at - now).count();
    return "; joining again in " + std::to_string(wait) + " s";
}

}  // namespace

Session::Session(const SessionSettings& settings, PluginBridge& bridge, Log& log, TimePoint now)
    : settings_(settings),
      bridge_(bridge),
      log_(log),
      registration_(settings.registration),
      queue_(now, settings.output),
      flood_(settings.flood, now),
      liveness_(now),
      nick_recovery_(settings.registration.nick),
      origin_(bridge.StartOrigin()),
      now_(now)
{
    for (const ChannelSpec& channel : settings.channels) {
        rejoin_.Add(channel.name, channel.key);
        configured_.insert(IrcLower(channel.name));
    }
    queue_.SetDropCheck([this](const OutputQueue::Line& line, TimePoint at) { return IsRefused(line, at); });
    queue_.SetSendCheck([this](const OutputQueue::Line& line, TimePoint at) { return HoldsBack(line, at); });
    // A busy notice that could not go within its time told no one anything.
    queue_.SetOnDropped([this](const OutputQueue::Line& line) { bridge_.Dropped(line.text); });
    queue_.UseAddressees(&bridge_.addressees());
    // The plug-in may still hand out lines of a reading begun on the last
    // connection: they are for whoever asked there, not for this one.
    Apply(registration_.Start(now));
}

Session::~Session()
{
    for (const std::string& text : log_summary_.Flush()) log_.Info(text);
}

std::optional<std::string> Session::NextLine(TimePoint now)
{
    auto line = queue_.Pop(now);
    if (line && line->starts_with("JOIN ")) rejoin_.LineSent(*line, now);
    return line;
}

void Session::LogSummarised(LogLevel level, std::string_view kind, std::string text)
{
    // The bot's log writes the count when its minute is up, at the kind's level.
    log_.Summarise(level, kind, std::move(text), now_);
}

std::optional<TimePoint> Session::NextLogDue() const
{
    const auto own = log_summary_.NextDue();
    const auto log = log_.NextSummaryDue();
    if (own && log) return std::min(*own, *log);
    return own ? own : log;
}

void Session::SendJoins()
{
    for (std::string& line : rejoin_.TakeDue(now_)) Send(std::move(line));
    if (const auto left_out = rejoin_.TakeLeftOut()) log_.Warning(*left_out);
}

void Session::Send(std::string line)
{
    const Lane lane = OutputQueue::LaneOf(line);
    Send(std::move(line), lane, {});
}

void Session::Send(std::string line, Lane lane, std::string_view sender)
{
    // Every line is built safe already; this makes sure of it, whatever comes.
    line = FitIrcLine(StripLineBreaks(line));
    if (line.empty()) return;
    const bool priority = lane == Lane::Priority;
    if (!queue_.Push(line, lane, std::string(sender), now_)) {
        // Only a flood gets here; it is counted, and PONG and QUIT, which
        // have room of their own, are worth a line each.
        // The command is enough: a PONG's token is the server's to choose.
        if (priority)
            LogSummarised(LogLevel::Warning, "output queue full, dropped",
                          "output queue full: dropped a " + line.substr(0, line.find(' ')));
        ++refused_;
    }
}

void Session::Send(Outgoing out, std::string_view sender)
{
    const std::string whose = out.sender.empty() ? std::string(sender) : out.sender;
    for (std::string& line : out.lines) Send(std::move(line), out.lane, whose);
}

void Session::Send(std::vector<Outgoing> out, std::string_view sender)
{
    for (Outgoing& part : out) Send(std::move(part), sender);
}

void Session::SendFromPlugin(std::vector<Outgoing> out, std::string_view sender)
{
    Send(std::move(out), sender);
}

bool Session::HoldsBack(const OutputQueue::Line& line, TimePoint now)
{
    if (line.lane != Lane::PleaseWait && line.lane != Lane::PleaseWaitAgain) return false;
    const std::string_view target = LineTarget(line.text);
    if (target.empty()) return false;
    const auto held = [&](std::string_view kind, std::string_view why) {
        now_ = std::max(now_, now);
        LogSummarised(LogLevel::Info, kind,
                      "no busy notice to " + RedactedLine(target) + ": " + std::string(why) +
                          "; the request waits for its turn all the same");
        return true;
    };
    if (reply_targets_.RefusedLately(target, now))
        return held("busy notice held back (refused lately)", "the server refused a line to them lately");
    if (reply_targets_.HoldBusyNotice(target, now))
        return held("busy notice held back (no target to spare)",
                    "the server limits new targets (707/439) and the notice would spend one");
    return false;
}

void Session::LogExpired()
{
    const host::FairShare::Expired expired = bridge_.TakeExpired();
    if (expired.count == 0) return;
    // Fewer names than requests only when more expired at once than are named.
    for (std::size_t i = expired.latest.size(); i < expired.count; ++i)
        LogSummarised(LogLevel::Info, "a waiting request expired",
                      "a waiting request was older than the wait allowed and is dropped unanswered");
    for (const host::Asker& asker : expired.latest)
        LogSummarised(
            LogLevel::Info, "a waiting request expired",
            "the waiting request of " + RedactedLine(asker.nick) +
                (asker.place.empty() ? std::string(" (in private)") : " in " + RedactedLine(asker.place)) +
                " was older than the wait allowed and is dropped unanswered");
}

AccountCaps Session::Caps() const
{
    return {registration_.cap_enabled("account-tag"), registration_.cap_enabled("extended-join"),
            registration_.cap_enabled("account-notify")};
}

std::size_t Session::LineBudget() const
{
    const std::string prefix = relay_prefix_.empty()
                                   ? AssumedRelayPrefix(registration_.nick(), settings_.registration.user)
                                   : relay_prefix_;
    return bot::LineBudget(prefix);
}

void Session::Apply(Registration::Outcome outcome)
{
    log_.Forward(outcome.log, now_);
    // An outcome's lines go out in their order: a QUIT after others (the
    // AUTHENTICATE * that aborts SASL) waits behind them in their lane.
    bool first = true;
    for (std::string& line : outcome.send) {
        const Lane lane = OutputQueue::LaneOf(line);
        Send(std::move(line), lane == Lane::Priority && !first ? Lane::Control : lane, {});
        first = false;
    }
    if (outcome.failure && !failure_) failure_ = outcome.failure;
}

bool Session::IsRefused(const OutputQueue::Line& line, TimePoint now) const
{
    const std::string_view target = LineTarget(line.text);
    if (target.empty()) return false;
    // A channel the bot has left since (a kick, a reload) hears nothing more
    // from it, as a line made now would not go there (ReplyTargets).
    if (!IsNickTarget(target) && !IsJoined(target)) return true;
    if (line.lane == Lane::Reading || line.lane == Lane::ReadingNext)
        return reply_targets_.InRefusedReading(target);
    // A sender ignored since its notice or reply was queued is not answered.
    if (!line.sender.empty() && flood_.Ignored(line.sender, {}, now)) return true;
    // A busy notice is weighed as it is sent, and logged (HoldsBack).
    if (line.lane == Lane::PleaseWait || line.lane == Lane::PleaseWaitAgain) return false;
    return reply_targets_.RefusedLately(target, now);
}

bool Session::IsMe(std::string_view nick) const { return names_.Same(nick, registration_.nick()); }

bool Session::IsJoined(std::string_view channel) const { return joined_.contains(IrcLower(channel)); }

void Session::Quit(std::string_view reason)
{
    if (const auto line = EncodeIrcLine("QUIT", {reason})) Send(*line);
}

void Session::OnRegistered(TimePoint now)
{
    log_.Info("registered as " + registration_.nick());
    nick_recovery_.Registered(registration_.nick(), now);
    queue_.Registered(now);
    rejoin_.Registered(now);  // the JOINs wait for ISUPPORT and its CHANLIMIT
    bridge_.Resume(now);      // lines of an answer may have waited for the server
}

void Session::OnLine(std::string_view line, TimePoint now)
{
    if (failure_) return;  // the connection is ending: nothing more is taken in
    now_ = now;
    log_.Protocol(false, line);
    liveness_.Heard(now);
    const auto message = ParseIrcLine(line);
    if (!message) return;
    const std::string& command = message->command;

    if (command == "PING") {
        Send(message->params.empty() ? "PONG" : PongLine(message->params.back()));
        return;
    }
    if (command == "ERROR") {
        failure_ = "server closed the link: " + std::string(message->Param(0));
        return;
    }
    if (!registration_.registered()) {
        auto outcome = registration_.OnMessage(*message, now);
        const bool just_registered = outcome.registered;
        Apply(std::move(outcome));
        if (just_registered && !failure_) OnRegistered(now);
        return;
    }

    const std::string_view from = PrefixNick(message->prefix);
    if (command == "005") {
        rejoin_.Isupport(message->params);
        // How the server folds names and tells channels, for the fair share
        // and every part here that keeps names.
        for (std::size_t i = 1; i + 1 < message->params.size(); ++i) {
            const std::string_view token = message->params[i];
            const auto equals = token.find('=');
            if (equals == std::string_view::npos) continue;
            bridge_.NetworkSays(token.substr(0, equals), token.substr(equals + 1));
            names_.Apply(token.substr(0, equals), token.substr(equals + 1));
        }
        flood_.UseNames(names_);
        nick_recovery_.UseNames(names_);
        accounts_.UseNames(names_);
        free_targets_.UseNames(names_);
        members_.UseNames(names_);
        reply_targets_.UseNames(names_);
    } else if (rejoin_.awaiting_isupport() && command != "002" && command != "003" && command != "004") {
        rejoin_.IsupportOver(now);
        SendJoins();
    }
    for (std::string& out : nick_recovery_.OnMessage(*message, registration_.nick(), now))
        Send(std::move(out));
    accounts_.OnMessage(*message, Caps());
    free_targets_.OnMessage(*message, registration_.nick());
    members_.OnMessage(*message, registration_.nick(), now);
    if ((command == "NICK" || command == "QUIT") && !IsMe(from) && !from.empty()) {
        // A request and a private reading follow their person to the new
        // nick; whoever takes the old one next is someone else.
        if (command == "QUIT")
            bridge_.Left(from);
        else if (!message->params.empty())
            bridge_.Renamed(from, message->params[0], host::IsValidUtf8(line));
        if (command == "QUIT")
            flood_.Quit(from);
        else if (!message->params.empty())
            flood_.NickChanged(from, message->params[0]);
    }
    // Too many new targets too fast: for a minute, no busy notice spends one.
    const auto refusal = ReadRefusal(*message, registration_.nick(), names_);
    if (refusal && (refusal->kind == "707" || refusal->kind == "439")) {
        reply_targets_.TargetsLimited(now);
        free_targets_.Refused(refusal->target);  // the server's word over the record's
    }
    if (command == "PRIVMSG") {
        OnPrivmsg(*message, host::IsValidUtf8(line), now);
    } else if (command == "JOIN" && IsMe(from) && !message->params.empty()) {
        relay_prefix_ = message->prefix;
        OnJoined(message->params[0]);
    } else if (command == "PART" && IsMe(from) && !message->params.empty()) {
        joined_.erase(IrcLower(message->params[0]));
        LogSummarised(
            LogLevel::Info, "left a channel",
            "left " + message->params[0] + JoiningAgain(rejoin_.Removed(message->params[0], now), now));
    } else if (command == "KICK" && message->params.size() >= 2 && IsMe(message->params[1])) {
        joined_.erase(IrcLower(message->params[0]));
        LogSummarised(LogLevel::Warning, "kicked",
                      "kicked from " + message->params[0] + " by " + std::string(from) +
                          JoiningAgain(rejoin_.Removed(message->params[0], now), now));
    } else if (command == "NICK" && IsMe(from) && !message->params.empty()) {
        registration_.SetNick(message->params[0]);
        relay_prefix_.clear();
        LogSummarised(LogLevel::Info, "nick changed", "nick is now " + message->params[0]);
    } else if (refusal && reply_targets_.Refused(refusal->target, now)) {
        // A line of ours did not reach its target: the rest of its reading
        // is not sent (ReplyTargets), and the log says so without -v.
        LogSummarised(
            LogLevel::Warning, "the server refused a reply (" + refusal->kind + ")",
            "the server refused our reply to " + RedactedLine(refusal->target) + " (" + refusal->kind +
                "): " + RedactedLine(refusal->text) +
                (reply_targets_.InRefusedReading(refusal->target) ? "; the rest of that reading is not sent"
                                                                  : ""));
    } else if (RejoinPolicy::IsRefusal(command)) {
        const std::string channel(message->Param(1));
        const bool sent = rejoin_.IsAwaitingAnswer(channel);
        const auto again = rejoin_.Refused(channel, command, now);
        if (sent) refused_channels_.insert(IrcLower(channel));
        if (sent)
            LogSummarised(
                LogLevel::Warning, "cannot join (" + command + ")",
                "cannot join " + RedactedLine(channel) + ": " + RedactedLine(message->Param(2)) + " (" +
                    command + ")" +
                    (again ? JoiningAgain(again, now) : "; not asking again until the bot leaves a channel"));
    }
}

bool Session::IsConfigured(std::string_view channel) const { return configured_.contains(IrcLower(channel)); }

bool Session::channels_settled() const
{
    // Both sets hold configured channels only: counting is enough.
    std::size_t settled = joined_.size();
    for (const std::string& name : refused_channels_)
        if (!joined_.contains(name)) ++settled;
    return settled >= configured_.size();
}

void Session::Reconfigure(const SessionSettings& next, TimePoint now)
{
    now_ = now;
    refused_channels_.clear();
    // Sets, not lists: a reload of thousands of channels to thousands of
    // others is a few milliseconds, not seconds without a PONG.
    std::unordered_set<std::string> next_names;
    for (const ChannelSpec& channel : next.channels) next_names.insert(IrcLower(channel.name));
    std::unordered_set<std::string> removed;
    std::vector<std::string> parts;
    for (const ChannelSpec& channel : settings_.channels) {
        std::string lower = IrcLower(channel.name);
        if (next_names.contains(lower)) continue;
        // Not answered in from now on, whether or not the server's PART
        // comes; parted even when its JOIN is still unanswered, so that a
        // late JOIN does not leave the bot there.
        joined_.erase(lower);
        join_logged_.erase(lower);
        removed.insert(std::move(lower));
        parts.push_back(channel.name);
    }
    rejoin_.RemoveAll(removed);
    // JOINs still waiting may name channels just taken out: taken back, and
    // what is still configured in them is joined in new lines below.
    for (const std::string& line :
         queue_.TakeControl([](std::string_view text) { return text.starts_with("JOIN "); }))
        rejoin_.LineTakenBack(line, now);
    if (registration_.registered())
        for (std::string& line : RejoinPolicy::PartLines(parts)) Send(std::move(line));
    for (const ChannelSpec& channel : next.channels)
        if (!configured_.contains(IrcLower(channel.name))) rejoin_.Add(channel.name, channel.key);
    configured_ = std::move(next_names);
    // New channels are due at once; before registration they wait for it.
    if (registration_.registered()) SendJoins();
}

void Session::OnJoined(const std::string& channel)
{
    // Only the channels asked for count, so a server cannot grow the set. In
    // any other the bot stays silent; a PART for each would let a server
    // make it send a line for every line it is sent.
    if (!IsConfigured(channel)) {
        if (!unasked_join_logged_)
            log_.Warning("the server put us in " + channel +
                         ", which is not a configured channel: ignored (further ones are not logged)");
        unasked_join_logged_ = true;
        return;
    }
    joined_.insert(IrcLower(channel));
    rejoin_.Joined(channel, now_);
    // The first channel joined on a connection is worth its line, the others
    // a count ("joined a channel: 9999 more"), written once all are settled
    // (or JoinCountPeriod on, should some never be); each at debug level. A server that makes the bot join
    // again and again gets a count too.
    if (join_logged_.insert(IrcLower(channel)).second) {
        if (auto line = log_summary_.Note("joined a channel", "joined " + channel, now_))
            log_.Info(*line);
        else
            log_.Debug("joined " + channel);
        if (channels_settled())
            for (const std::string& text : log_summary_.TakeKind("joined a channel", now_)) log_.Info(text);
    } else {
        LogSummarised(LogLevel::Info, "joined a channel again", "joined " + channel);
    }
}

void Session::OnPrivmsg(const IrcMessage& message, bool utf8_line, TimePoint now)
{
    if (message.params.size() < 2) return;
    const std::string_view target = message.params[0];
    const std::string_view nick = PrefixNick(message.prefix);
    if (IsMe(nick)) return;  // our own, echoed
    if (!IsMe(target) && !IsJoined(target)) return;
    if (!IsNickTarget(nick)) return;  // no reply could reach it
    const std::string_view user_host = PrefixUserHost(message.prefix);
    const auto at = user_host.find('@');
    const std::string_view host =
        at == std::string_view::npos ? std::string_view() : user_host.substr(at + 1);
    const bool ctcp = IsCtcp(message.params[1]);
    // A private message or CTCP is for the bot; a channel line only when the
    // plug-in takes it up, so chat does not use up a sender's budget.
    const bool addressed = ctcp || IsMe(target);
    const host::Asker asker = bridge_.AskerOf(
        nick, IsMe(target) ? std::string_view() : target, accounts_.AccountOf(message, Caps()), user_host,
        members_.Trusted(nick), members_.Settled(nick, now, settings_.settled));
    if (addressed ? !flood_.Admit(nick, host, target, now) : !flood_.Hear(nick, host, target, now)) {
        bridge_.Forget(asker);  // an ignored sender's request waits no more
        return;
    }
    if (ctcp) {
        if (flood_.MayAnswerCtcp(nick, target, now)) Send(bridge_.OnCtcp(message), nick);
        return;
    }
    ForPlugin event{message, utf8_line, asker, addressed};
    constexpr std::size_t MaxHeld = 32;
    if (held_.size() < MaxHeld && bridge_.HoldsFor(asker, now, queue_.ReadingRoomAt(now))) {
        held_.push_back(std::move(event));
        return;
    }
    ToPlugin(event, now);
}

void Session::ToPlugin(const ForPlugin& event, TimePoint now)
{
    const IrcMessage& message = event.message;
    const std::string_view nick = PrefixNick(message.prefix);
    const std::string_view user_host = PrefixUserHost(message.prefix);
    const auto at = user_host.find('@');
    const std::string_view host =
        at == std::string_view::npos ? std::string_view() : user_host.substr(at + 1);
    BridgeResult result =
        bridge_.OnPrivmsg(message, event.utf8_line, LineBudget(), reply_targets_, event.asker, now);
    if (result.addressed && !event.addressed) {
        flood_.CountAddressed(nick, host, now);
        if (flood_.Ignored(nick, host, now)) bridge_.Forget(event.asker);
    }
    SendFromPlugin(std::move(result.out), nick);
    queue_.set_prompt_notices(bridge_.Prompt(now));
}

void Session::ReplayHeld(TimePoint now)
{
    if (held_.empty() || bridge_.HoldsFor(held_.front().asker, now, queue_.ReadingRoomAt(now))) return;
    std::vector<ForPlugin> held = std::move(held_);
    held_.clear();
    for (const ForPlugin& event : held) ToPlugin(event, now);
}

TimePoint Session::NextWake(TimePoint now)
{
    // A line or a call of the plug-in may go a few milliseconds late: the
    // send budget refills on its own schedule whenever a line goes, and a
    // reading's lines only come further apart. What keeps the connection
    // and the log may wait longer.
    constexpr Duration Prompt = PromptSlack;
    constexpr Duration Housekeeping = HousekeepingSlack;
    WakePlan plan(now);
    plan.Add(liveness_.NextDue(), Housekeeping);
    plan.Add(queue_.NextDue(now), Prompt);
    plan.Add(flood_.NextReport(), Housekeeping);
    plan.Add(NextLogDue(), Housekeeping);
    if (!registration_.registered()) {
        plan.Add(now + seconds(1), Housekeeping);  // its time-outs are counted in seconds
    } else {
        plan.Add(bridge_.NextIdle(queue_.ReadingRoomAt(now), queue_.NextLineRoomAt(now)), Prompt);
        plan.Add(nick_recovery_.NextDue(), Housekeeping);
        plan.Add(rejoin_.NextDue(), Housekeeping);
    }
    return plan.At().value_or(now);
}

void Session::OnTick(TimePoint now)
{
    now_ = now;
    for (const std::string& text : flood_.TakeLog(now)) log_.Info(text);
    for (const std::string& text : log_summary_.Take(now)) log_.Info(text);
    log_.WriteDueSummaries(now);
    if (const std::size_t shed = queue_.shed() + refused_; shed != shed_seen_) {
        flood_.CountShed(shed - shed_seen_);
        shed_seen_ = shed;
    }
    if (failure_) return;
    if (!registration_.registered()) {
        Apply(registration_.OnTick(now));
        if (failure_) return;
    }
    switch (liveness_.Check(now)) {
        case Liveness::Action::SendPing:
            Send(EncodeIrcLine("PING", {registration_.nick()}).value_or("PING x"));
            break;
        case Liveness::Action::GiveUp:
            failure_ = "no answer from the server for " +
                       std::to_string(std::chrono::duration_cast<seconds>(Liveness::Patience).count()) + " s";
            return;
        case Liveness::Action::None:
            break;
    }
    if (!registration_.registered()) return;

    // A request handed over may have its first line due at once: the second
    // call is made in the same tick, not in a wake-up again at once.
    for (int call = 0; call < 2; ++call) {
        queue_.set_prompt_notices(bridge_.Prompt(now));
        const TimePoint room = queue_.ReadingRoomAt(now), line_room = queue_.NextLineRoomAt(now);
        if (bridge_.NextIdle(room, line_room).value_or(now + seconds(1)) > now) break;
        SendFromPlugin(bridge_.OnIdle(LineBudget(), reply_targets_, now, room, line_room),
                       std::string_view());
        if (!bridge_.answering()) reply_targets_.ReadingEnded();
    }
    ReplayHeld(now);
    LogExpired();

    for (std::string& line : nick_recovery_.OnTick(now)) Send(std::move(line));
    SendJoins();
}

}  // namespace biocompat::bot
