#include "hosts/bot/core/session.h"

#include <algorithm>

#include "hosts/bot/irc/line_split.h"
#include "hosts/bot/policy/wake_plan.h"

namespace biocompat::bot {

Session::Session(const SessionSettings& settings, PluginBridge& bridge, Log& log, TimePoint now)
    : settings_(settings),
      bridge_(bridge),
      log_(log),
      registration_(settings.registration),
      queue_(now, settings.output),
      flood_(settings.flood, now),
      liveness_(now),
      nick_recovery_(settings.registration.nick),
      now_(now)
{
    for (const ChannelSpec& channel : settings.channels) {
        rejoin_.Add(channel.name, channel.key);
        configured_.insert(IrcLower(channel.name));
    }
    // The plug-in may still hand out lines of a reading begun on the last
    // connection: they are for whoever asked there, not for this one. The
    // bridge asks the connection's own sets, never the session.
    const auto is_joined = [&joined = joined_](std::string_view channel) {
        return joined.contains(IrcLower(channel));
    };
    const auto costs_nothing = [&free = free_targets_](std::string_view name) { return free.Free(name); };
    bridge_.Connect(
        {.queue = queue_, .flood = flood_, .is_joined = is_joined, .costs_nothing = costs_nothing});
    Apply(registration_.Start(now));
}

Session::~Session()
{
    bridge_.Disconnect(queue_);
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
        plan.Add(bridge_.NextIdle(now), Prompt);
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
        auto out = bridge_.OnIdle(LineBudget(), now);
        if (!out) break;
        Send(std::move(*out));
    }
    bridge_.LogExpired(now);

    for (std::string& line : nick_recovery_.OnTick(now)) Send(std::move(line));
    SendJoins();
}

}  // namespace biocompat::bot
