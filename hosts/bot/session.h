// One connection's worth of IRC, without the socket: registration, the
// channels, liveness, nick recovery and the plug-in, fed with received lines
// and 50 ms ticks, giving lines to send through the throttle.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hosts/bot/bot_clock.h"
#include "hosts/bot/liveness.h"
#include "hosts/bot/plugin_bridge.h"
#include "hosts/bot/registration.h"
#include "hosts/bot/throttle.h"

namespace biocompat::bot {

struct ChannelSpec {
    std::string name;
    std::string key;
};

struct SessionSettings {
    RegistrationSettings registration;
    std::vector<ChannelSpec> channels;
    Encoding encoding = Encoding::Utf8;
};

inline constexpr Duration NickRetry = seconds(60);
inline constexpr Duration RejoinRetry = seconds(60);

class Session {
public:
    Session(const SessionSettings& settings, PluginBridge& bridge, TimePoint now);

    void OnLine(std::string_view line, TimePoint now);
    void OnTick(TimePoint now);
    // Queues QUIT; the connection is to end once it is sent.
    void Quit(std::string_view reason);

    std::optional<std::string> NextLine(TimePoint now) { return throttle_.Pop(now); }
    bool HasPriorityLine() const { return throttle_.HasPriority(); }

    // Why the connection must end, once it must.
    const std::optional<std::string>& failure() const { return failure_; }
    bool registered() const { return registration_.registered(); }
    const Registration& registration() const { return registration_; }
    const std::string& nick() const { return registration_.nick(); }
    bool IsJoined(std::string_view channel) const;

private:
    void Send(std::string line);
    void Apply(Registration::Outcome outcome);
    void OnRegistered(TimePoint now);
    void OnPrivmsg(const IrcMessage& message, bool utf8_line);
    void JoinMissing(TimePoint now);
    bool IsMe(std::string_view nick) const;

    const SessionSettings& settings_;
    PluginBridge& bridge_;
    Registration registration_;
    Throttle throttle_;
    Liveness liveness_;
    std::set<std::string> joined_;  // IrcLower names
    std::string relay_prefix_;      // ours as others see it, once the server showed it
    TimePoint last_join_{};
    TimePoint last_nick_try_{};
    std::optional<std::string> failure_;
};

}  // namespace biocompat::bot
