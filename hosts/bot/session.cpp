/*
 * Drives one IRC connection from received lines and clock ticks, queueing what is to be sent
 * instead of writing to a socket. OnLine answers PING itself, feeds the registration until that
 * completes, and then routes messages to nick recovery, channel tracking and the plug-in bridge.
 * OnTick does the timed work, and NextWake tells the caller when the next tick is worth making.
 * Outgoing lines meet in the three-argument Send, which stamps them with now_, so entry points
 * that send store the time first. Once failure_ is set, further lines are ignored and ticks do
 * little more than logging.
 */
#include "hosts/bot/session.h"

#include <algorithm>

#include "hosts/bot/line_split.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::bot {
namespace {

// "; joining again in N s", for the log.
std::string JoiningAgain(std::optional<TimePoint> at, TimePoint now)
{
    if (!at) return std::string();
    // The cast cuts fractions off, so a wait of 59.9 s is logged as 59 s.
    const auto wait = std::chrono::duration_cast<seconds>(*at - now).count();
    return "; joining again in " + std::to_string(wait) + " s";
}

}  // namespace

Session::Session(const SessionSettings& settings, PluginBridge& bridge, Log& log, TimePoint now)
    : settings_(settings),
      bridge_(bridge),
      log_(log),
      registration_(settings.registration),
      queue_(now),
      flood_(settings.flood, now),
      liveness_(now),
      nick_recovery_(settings.registration.nick),
      now_(now)
{
    // The channels are only noted here; their JOIN lines are taken from rejoin_ in OnRegistered.
    for (const ChannelSpec& channel : settings.channels) rejoin_.Add(channel.name, channel.key);
    Apply(registration_.Start(now));
}

void Session::Send(std::string line)
{
    // Worked out before the move: as arguments of one call, the move and the lane lookup would
    // have no fixed order.
    const Lane lane = OutputQueue::LaneOf(line);
    Send(std::move(line), lane, {});
}

void Session::Send(std::string line, Lane lane, std::string_view sender)
{
    // Every line is built safe already; this makes sure of it, whatever comes.
    line = FitIrcLine(StripLineBreaks(line));
    if (line.empty()) return;
    const bool priority = lane == Lane::Priority;
    // The line is passed without a move because the warning below still needs its text after a
    // refusal.
    if (!queue_.Push(line, lane, std::string(sender), now_)) {
        // Only a flood gets here; it is counted, and PONG and QUIT, which
        // have room of their own, are worth a line each.
        if (priority) log_.Warning("output queue full: dropped " + RedactedLine(line));
        // Counted for all lanes; OnTick later reports the growth of this total to flood_.
        ++refused_;
    }
}

void Session::Send(Outgoing out, std::string_view sender)
{
    for (std::string& line : out.lines) Send(std::move(line), out.lane, sender);
}

std::size_t Session::LineBudget() const
{
    // Until the server has shown our own prefix in a JOIN, an assumed one built from the nick and
    // user sets the room left for text.
    const std::string prefix = relay_prefix_.empty()
                                   ? AssumedRelayPrefix(registration_.nick(), settings_.registration.user)
                                   : relay_prefix_;
    return bot::LineBudget(prefix);
}

void Session::Apply(Registration::Outcome outcome)
{
    log_.Forward(outcome.log);
    // An outcome's lines go out in their order: a QUIT after others (the
    // AUTHENTICATE * that aborts SASL) waits behind them in their lane.
    bool first = true;
    for (std::string& line : outcome.send) {
        const Lane lane = OutputQueue::LaneOf(line);
        Send(std::move(line), lane == Lane::Priority && !first ? Lane::Control : lane, {});
        first = false;
    }
    // The first reason stays; a later failure does not overwrite it.
    if (outcome.failure && !failure_) failure_ = outcome.failure;
}

bool Session::IsMe(std::string_view nick) const { return IrcEqual(nick, registration_.nick()); }

// joined_ holds names folded by IrcLower, so inserts, erases and lookups must all fold first.
bool Session::IsJoined(std::string_view channel) const { return joined_.contains(IrcLower(channel)); }

void Session::Quit(std::string_view reason)
{
    // Leaves failure_ unset, so the session keeps handling input after the QUIT is queued.
    if (const auto line = EncodeIrcLine("QUIT", {reason})) Send(*line);
}

void Session::OnRegistered(TimePoint now)
{
    log_.Info("registered as " + registration_.nick());
    nick_recovery_.Registered(registration_.nick(), now);
    // Comes before TakeDue, so that rejoin_ knows of the registration when it is asked for the
    // channels to join.
    rejoin_.Registered(now);
    for (std::string& line : rejoin_.TakeDue(now)) Send(std::move(line));
    bridge_.Resume(now);  // lines of an answer may have waited for the server
}

void Session::OnLine(std::string_view line, TimePoint now)
{
    if (failure_) return;  // the connection is ending: nothing more is taken in
    now_ = now;
    log_.Protocol(false, line);
    // Stands before parsing, so even a line that cannot be parsed proves that the server is alive.
    liveness_.Heard(now);
    const auto message = ParseIrcLine(line);
    if (!message) return;
    const std::string& command = message->command;

    // Handled ahead of the registration branch, because a server may send PING before it has
    // accepted us.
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
        // Copied out first, since outcome is moved from in the next statement. An outcome that
        // also carries a failure skips OnRegistered.
        const bool just_registered = outcome.registered;
        Apply(std::move(outcome));
        if (just_registered && !failure_) OnRegistered(now);
        return;
    }

    const std::string_view from = PrefixNick(message->prefix);
    // Runs before the NICK branch below, so nick recovery is given the nick we had when the
    // message arrived.
    for (std::string& out : nick_recovery_.OnMessage(*message, registration_.nick(), now))
        Send(std::move(out));
    if (command == "PRIVMSG") {
        // The raw line as a whole is tested for UTF-8, not just the message text.
        OnPrivmsg(*message, host::IsValidUtf8(line), now);
    } else if (command == "JOIN" && IsMe(from) && !message->params.empty()) {
        relay_prefix_ = message->prefix;
        OnJoined(message->params[0]);
    } else if (command == "PART" && IsMe(from) && !message->params.empty()) {
        joined_.erase(IrcLower(message->params[0]));
        log_.Info("left " + message->params[0] + JoiningAgain(rejoin_.Removed(message->params[0], now), now));
    } else if (command == "KICK" && message->params.size() >= 2 && IsMe(message->params[1])) {
        // In a KICK the sender is whoever kicked; the one removed is the second parameter, which
        // is why the branch tests that one.
        joined_.erase(IrcLower(message->params[0]));
        log_.Warning("kicked from " + message->params[0] + " by " + std::string(from) +
                     JoiningAgain(rejoin_.Removed(message->params[0], now), now));
    } else if (command == "NICK" && IsMe(from) && !message->params.empty()) {
        registration_.SetNick(message->params[0]);
        // The stored prefix contains the old nick. LineBudget falls back to the assumed prefix
        // until our next JOIN is seen.
        relay_prefix_.clear();
        log_.Info("nick is now " + message->params[0]);
    } else if ((command == "401" || command == "404") && reply_targets_.TakeRefusal(message->Param(1))) {
        // No such nick or channel, or cannot send to the channel: a reply was lost.
        log_.Warning("the server refused our reply to " + RedactedLine(message->Param(1)) + " (" + command +
                     "): " + RedactedLine(message->Param(2)));
    } else if (RejoinPolicy::IsRefusal(command)) {
        // A 401 or 404 that reply_targets_ does not claim also gets as far as this test.
        const std::string channel(message->Param(1));
        if (const auto again = rejoin_.Refused(channel, now)) {
            refused_channels_.insert(IrcLower(channel));
            log_.Warning("cannot join " + channel + ": " + std::string(message->Param(2)) + " (" + command +
                         ")" + JoiningAgain(again, now));
        }
    }
}

bool Session::IsConfigured(std::string_view channel) const
{
    return std::any_of(settings_.channels.begin(), settings_.channels.end(),
                       [&](const ChannelSpec& configured) { return IrcEqual(configured.name, channel); });
}

bool Session::channels_settled() const
{
    // A refused channel counts as settled: with #a joined and #b refused the answer is true. An
    // empty channel list gives true as well.
    return std::all_of(settings_.channels.begin(), settings_.channels.end(), [&](const ChannelSpec& channel) {
        const std::string name = IrcLower(channel.name);
        return joined_.contains(name) || refused_channels_.contains(name);
    });
}

// Compares next with settings_, which this method does not update. The caller must therefore keep
// the old settings in place during the call and put the new ones there afterwards, or IsConfigured
// would turn down the JOIN of a new channel.
void Session::Reconfigure(const SessionSettings& next, TimePoint now)
{
    now_ = now;
    // Forgetting the refusals makes channels_settled wait again for a channel that was refused and
    // is not joined.
    refused_channels_.clear();
    const auto listed = [](const std::vector<ChannelSpec>& channels, std::string_view name) {
        return std::any_of(channels.begin(), channels.end(),
                           [&](const ChannelSpec& channel) { return IrcEqual(channel.name, name); });
    };
    for (const ChannelSpec& channel : settings_.channels) {
        if (listed(next.channels, channel.name)) continue;
        rejoin_.Remove(channel.name);
        // Not answered in from now on, whether or not the server's PART
        // comes; parted even when its JOIN is still unanswered, so that a
        // late JOIN does not leave the bot there.
        joined_.erase(IrcLower(channel.name));
        if (registration_.registered())
            if (const auto line = EncodeIrcLine("PART", {channel.name})) Send(*line);
    }
    for (const ChannelSpec& channel : next.channels)
        if (!listed(settings_.channels, channel.name)) rejoin_.Add(channel.name, channel.key);
    // New channels are due at once; before registration they wait for it.
    if (registration_.registered())
        for (std::string& line : rejoin_.TakeDue(now)) Send(std::move(line));
}

void Session::OnJoined(const std::string& channel)
{
    // Only the channels asked for count, so a server cannot grow the set. In
    // any other the bot stays silent; a PART for each would let a server
    // make it send a line for every line it is sent.
    if (!IsConfigured(channel)) {
        // Logged once per session, so a server repeating such JOINs cannot fill the log.
        if (!unasked_join_logged_)
            log_.Warning("the server put us in " + channel +
                         ", which is not a configured channel: ignored (further ones are not logged)");
        unasked_join_logged_ = true;
        return;
    }
    joined_.insert(IrcLower(channel));
    rejoin_.Joined(channel);
    log_.Info("joined " + channel);
}

void Session::OnPrivmsg(const IrcMessage& message, bool utf8_line, TimePoint now)
{
    if (message.params.size() < 2) return;
    const std::string_view target = message.params[0];
    const std::string_view nick = PrefixNick(message.prefix);
    if (IsMe(nick)) return;  // our own, echoed
    // Accepts private messages to us and messages in joined channels; the rest is dropped before
    // it reaches the flood counters.
    if (!IsMe(target) && !IsJoined(target)) return;
    if (!IsNickTarget(nick)) return;  // no reply could reach it
    const std::string_view user_host = PrefixUserHost(message.prefix);
    const auto at = user_host.find('@');
    const std::string_view host =
        at == std::string_view::npos ? std::string_view() : user_host.substr(at + 1);
    // Spends the sender's allowance, so it comes after the checks that discard a message for free.
    // The host is empty when the prefix has no '@'.
    if (!flood_.Admit(nick, host, target, now)) return;
    if (IsCtcp(message.params[1])) {
        // CTCP has to pass this second gate besides Admit, and does not go on to the plug-in's
        // ordinary message handler.
        if (flood_.MayAnswerCtcp(nick, target, now)) Send(bridge_.OnCtcp(message), nick);
        return;
    }
    Send(bridge_.OnPrivmsg(message, utf8_line, LineBudget(), reply_targets_, now), nick);
}

TimePoint Session::NextWake(TimePoint now)
{
    // Takes the earliest of the pending times. The bridge, nick and rejoin times join in after
    // registration, matching OnTick, which does not serve them earlier.
    TimePoint wake = liveness_.NextDue();
    const auto sooner = [&](TimePoint when) { wake = std::min(wake, when); };
    if (const auto due = queue_.NextDue(now)) sooner(*due);
    sooner(flood_.NextReport());
    if (!registration_.registered()) {
        sooner(now + seconds(1));  // its time-outs are counted in seconds
    } else {
        if (const auto due = bridge_.NextIdle()) sooner(*due);
        if (const auto due = nick_recovery_.NextDue()) sooner(*due);
        if (const auto due = rejoin_.NextDue()) sooner(*due);
    }
    // An overdue time is raised to now: due at 10 s and asked at 12 s gives 12 s, not a moment in
    // the past.
    return std::max(wake, now);
}

void Session::OnTick(TimePoint now)
{
    now_ = now;
    for (const std::string& text : flood_.TakeLog(now)) log_.Info(text);
    // Both counters are running totals, so only the growth is passed on: a total of 7 with 5
    // already seen reports 2. This happens even after a failure.
    if (const std::size_t shed = queue_.shed() + refused_; shed != shed_seen_) {
        flood_.CountShed(shed - shed_seen_);
        shed_seen_ = shed;
    }
    if (failure_) return;
    if (!registration_.registered()) {
        Apply(registration_.OnTick(now));
        if (failure_) return;
    }
    // Also runs during registration, so a server that falls silent there is noticed too.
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

    // The bridge is called only when its own time has come, since ticks also arrive for other
    // reasons.
    if (const auto due = bridge_.NextIdle(); due && *due <= now)
        Send(bridge_.OnIdle(LineBudget(), reply_targets_, now), {});

    for (std::string& line : nick_recovery_.OnTick(now)) Send(std::move(line));
    for (std::string& line : rejoin_.TakeDue(now)) Send(std::move(line));
}

}  // namespace biocompat::bot
