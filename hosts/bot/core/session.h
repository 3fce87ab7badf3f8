// One connection's worth of IRC, without the socket: registration, the
// channels, liveness, nick recovery, flood control and the plug-in, fed with
// received lines and ticks, giving lines to send through the output queue
// and the moment it next needs a tick.
//
// Each command the session handles has one handler, chosen from a table
// that also says how many parameters it needs at least (HandlerFor); the
// count is checked once, before the handler is called. The plug-in's side of
// the connection is the bridge's (PluginBridge): the session lends it the
// output queue and the flood guard, hands it the messages for the plug-in,
// and sends the lines it gives back.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/bot/base/log_summary.h"
#include "hosts/bot/base/settings.h"
#include "hosts/bot/core/plugin_bridge.h"
#include "hosts/bot/irc/account_tracker.h"
#include "hosts/bot/irc/channel_members.h"
#include "hosts/bot/irc/log.h"
#include "hosts/bot/irc/registration.h"
#include "hosts/bot/policy/flood_guard.h"
#include "hosts/bot/policy/free_targets.h"
#include "hosts/bot/policy/liveness.h"
#include "hosts/bot/policy/nick_recovery.h"
#include "hosts/bot/policy/output_queue.h"
#include "hosts/bot/policy/rejoin_policy.h"

namespace biocompat::bot {

// How late a timer may be done so that it shares a wake-up with others
// (Session::NextWake): a queued line or a call of the plug-in, and what keeps
// the connection and the log (liveness, rejoins, the log's counts).
inline constexpr Duration PromptSlack = milliseconds(25);
inline constexpr Duration HousekeepingSlack = seconds(1);

struct SessionSettings {
    RegistrationSettings registration;
    std::vector<ChannelSpec> channels;
    Encoding encoding = Encoding::Utf8;
    FloodSettings flood;
    OutputQueue::Settings output;
    // Time in a shared channel after which a sender ranks ahead of newcomers.
    Duration settled = std::chrono::minutes(5);
};

class Session {
public:
    // log: where every event of the connection is written.
    Session(const SessionSettings& settings, PluginBridge& bridge, Log& log, TimePoint now);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void OnLine(std::string_view line, TimePoint now);
    void OnTick(TimePoint now);
    // Queues QUIT; the connection is to end once it is sent.
    void Quit(std::string_view reason);
    // The settings this session was made with are about to take next's
    // channels and flood limits (a reload): the channels added are joined,
    // the ones taken out parted. Call it before they change.
    void Reconfigure(const SessionSettings& next, TimePoint now);

    std::optional<std::string> NextLine(TimePoint now);
    // When OnTick next has something to do, a queued line may go, or a count
    // of summarised events is due. Timers that fall close together share one
    // wake-up (WakePlan), each within its slack (PromptSlack,
    // HousekeepingSlack).
    TimePoint NextWake(TimePoint now);
    // When OnTick next writes a count of summarised events: its minute is
    // up, whether or not another event of its kind comes.
    std::optional<TimePoint> NextLogDue() const;

    // Why the connection must end, once it must.
    const std::optional<std::string>& failure() const { return failure_; }
    bool registered() const { return registration_.registered(); }
    const Registration& registration() const { return registration_; }
    const std::string& nick() const { return registration_.nick(); }
    bool IsJoined(std::string_view channel) const;
    std::size_t joined_count() const { return joined_.size(); }
    // Whether every configured channel has been joined or refused once:
    // all that the bot will join, for now, is joined.
    bool channels_settled() const;

private:
    // One row of the command table: the command, the parameters it needs at
    // least, and whether it is handled as soon as it comes (PING, ERROR) or
    // only once registered, after every part that sees each message
    // (Observe); before that, registration takes it.
    using Handle = void (Session::*)(const IrcMessage& message, bool utf8_line);
    struct Handler {
        std::string_view command;
        std::size_t min_params;
        bool at_once;
        Handle handle;
    };
    // The row of command; the one for the other commands (OnOther) when it
    // has none.
    static const Handler& HandlerFor(std::string_view command);
    void Register(const IrcMessage& message, bool utf8_line);
    // What every message is shown once the bot is registered, before its
    // command's handler: ISUPPORT, nick recovery, the accounts, the free
    // targets, the members, and the flood guard's and the plug-in's view of
    // nicks that change or leave.
    void Observe(const IrcMessage& message, bool utf8_line);
    void OnPing(const IrcMessage& message, bool utf8_line);
    void OnError(const IrcMessage& message, bool utf8_line);
    void OnPrivmsg(const IrcMessage& message, bool utf8_line);
    void OnJoin(const IrcMessage& message, bool utf8_line);
    void OnPart(const IrcMessage& message, bool utf8_line);
    void OnKick(const IrcMessage& message, bool utf8_line);
    void OnNick(const IrcMessage& message, bool utf8_line);
    // The server's refusals: of a line of ours, or of a JOIN.
    void OnOther(const IrcMessage& message, bool utf8_line);

    // A line the bot makes itself (PONG and QUIT, or Control).
    void Send(std::string line);
    void Send(std::string line, Lane lane, std::string_view sender);
    void Send(Outgoing out, std::string_view sender);
    void Send(std::vector<Outgoing> out, std::string_view sender = {});
    AccountCaps Caps() const;
    void Apply(Registration::Outcome outcome);
    void OnRegistered(TimePoint now);
    std::size_t LineBudget() const;
    bool IsConfigured(std::string_view channel) const;
    void OnJoined(const std::string& channel);
    // Logs text at once, or counts it with others of its kind (LogSummary).
    void LogSummarised(LogLevel level, std::string_view kind, std::string text);
    void SendJoins();
    bool IsMe(std::string_view nick) const;

    const SessionSettings& settings_;
    PluginBridge& bridge_;
    Log& log_;
    Registration registration_;
    OutputQueue queue_;
    FloodGuard flood_;
    Liveness liveness_;
    RejoinPolicy rejoin_;
    // The channels joined, past the first: one count once all are joined or
    // refused, however long the send budget takes over them (10,000 take
    // some 7 minutes at the default pace), or one every JoinCountPeriod.
    static constexpr Duration JoinCountPeriod = std::chrono::minutes(15);
    LogSummary log_summary_{JoinCountPeriod};
    NickRecovery nick_recovery_;
    AccountTracker accounts_;
    // How the server folds names and tells channels, for every part that does.
    host::NetworkNames names_;
    std::unordered_set<std::string> configured_;  // IrcLower names of settings_.channels
    std::set<std::string> joined_;                // IrcLower names, configured ones only
    std::set<std::string> join_logged_;           // of those, the ones whose JOIN was logged
    // IrcLower names of configured ones refused since the last reload
    std::set<std::string> refused_channels_;
    FreeTargets free_targets_{[this](std::string_view channel) { return IsConfigured(channel); }};
    ChannelMembers members_{[this](std::string_view channel) { return IsConfigured(channel); }};
    bool unasked_join_logged_ = false;
    std::string relay_prefix_;  // ours as others see it, once the server showed it
    std::optional<std::string> failure_;
    TimePoint now_{};            // of the line or tick being handled
    std::size_t refused_ = 0;    // lines the output queue had no room for
    std::size_t shed_seen_ = 0;  // of those and the ones it shed, already counted
};

}  // namespace biocompat::bot
