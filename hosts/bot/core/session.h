// One connection's worth of IRC, without the socket: registration, the
// channels, liveness, nick recovery, flood control and the plug-in, fed with
// received lines and ticks, giving lines to send through the output queue
// and the moment it next needs a tick.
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
    // A line the bot makes itself (PONG and QUIT, or Control).
    void Send(std::string line);
    void Send(std::string line, Lane lane, std::string_view sender);
    void Send(Outgoing out, std::string_view sender);
    void Send(std::vector<Outgoing> out, std::string_view sender);
    AccountCaps Caps() const;
    void Apply(Registration::Outcome outcome);
    void OnRegistered(TimePoint now);
    void OnPrivmsg(const IrcMessage& message, bool utf8_line, TimePoint now);
    // A message that may be for the plug-in, past flood control.
    struct ForPlugin {
        IrcMessage message;
        bool utf8_line;
        host::Asker asker;
        bool addressed;  // private, so already counted against the sender
    };
    void ToPlugin(const ForPlugin& event, TimePoint now);
    // The messages held while a waiting request is about to be handed over,
    // to the plug-in now that it has been (or nothing waits any more).
    void ReplayHeld(TimePoint now);
    std::size_t LineBudget() const;
    bool IsConfigured(std::string_view channel) const;
    void OnJoined(const std::string& channel);
    // Logs text at once, or counts it with others of its kind (LogSummary).
    void LogSummarised(LogLevel level, std::string_view kind, std::string text);
    void SendJoins();
    bool IsMe(std::string_view nick) const;
    // A queued line of a reading the server refused, or to a name it
    // refused lately, or for a sender ignored since.
    bool IsRefused(const OutputQueue::Line& line, TimePoint now) const;
    // Sends what the plug-in gave.
    void SendFromPlugin(std::vector<Outgoing> out, std::string_view sender);
    // Whether a line whose turn to be sent has come is held back: a busy
    // notice to a name refused lately, or one that would spend a target
    // while the server has none to spare. Each is logged, in summary.
    bool HoldsBack(const OutputQueue::Line& line, TimePoint now);
    // Logs the waiting requests that were forgotten for their age.
    void LogExpired();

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
    std::string origin_;  // of this connection's requests, for the plug-in's fair share
    // How the server folds names and tells channels, for every part that does.
    host::NetworkNames names_;
    std::unordered_set<std::string> configured_;  // IrcLower names of settings_.channels
    std::set<std::string> joined_;                // IrcLower names, configured ones only
    std::set<std::string> join_logged_;           // of those, the ones whose JOIN was logged
    // IrcLower names of configured ones refused since the last reload
    std::set<std::string> refused_channels_;
    FreeTargets free_targets_{[this](std::string_view channel) { return IsConfigured(channel); }};
    ChannelMembers members_{[this](std::string_view channel) { return IsConfigured(channel); }};
    ReplyTargets reply_targets_{[this](std::string_view channel) { return IsJoined(channel); },
                                [this](std::string_view name) { return free_targets_.Free(name); }};
    // Messages that came while the plug-in was free and a waiting request,
    // which goes before them, was about to be handed over: after it they go
    // to the plug-in, so that a sender who asks again just then cannot begin
    // a reading before the one chosen. Bounded; past that, the request is
    // handed over at once.
    std::vector<ForPlugin> held_;
    bool unasked_join_logged_ = false;
    std::string relay_prefix_;  // ours as others see it, once the server showed it
    std::optional<std::string> failure_;
    TimePoint now_{};            // of the line or tick being handled
    std::size_t refused_ = 0;    // lines the output queue had no room for
    std::size_t shed_seen_ = 0;  // of those and the ones it shed, already counted
};

}  // namespace biocompat::bot
