// A session with the real plug-in, both on one fake clock, and the lines it
// sends: the fixture of the tests that need the plug-in's own answers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host_interface/module_state.h"
#include "hosts/bot/core/session.h"
#include "hosts/common/text_encoding.h"
#include "support/example_reading.h"
#include "support/fake_clock.h"
#include "support/linked_plugin.h"
#include "support/plugin_fixture.h"

namespace biocompat::bot::plugin_session {

inline const TimePoint Start{seconds(1000)};

inline std::int64_t Milliseconds(TimePoint at)
{
    return std::chrono::duration_cast<milliseconds>(at.time_since_epoch()).count();
}

// Whose requests began a reading, in turn: a request the plug-in answers
// with nothing.
inline std::vector<std::string> ReadingsBegun;

inline std::string CallPlugin(const host::PluginCall& call)
{
    std::string reply = biocompat::testing::CallLinkedPlugin(call);
    if (call.text.starts_with("!cp ") && reply.empty()) ReadingsBegun.emplace_back(call.sender);
    return reply;
}

// A registered session in #chan (or the channels given) with the plug-in,
// and the lines it sends.
class PluginSessionTest : public ::testing::Test {
protected:
    PluginSessionTest() { Begin({}); }

    // caps: what the server offers, and acknowledges.
    void Begin(const host::FairShareSettings& fair, const std::string& caps = "multi-prefix",
               const std::vector<std::string>& channels = {"#chan"})
    {
        ReadingsBegun.clear();
        session_.reset();
        bridge_.emplace(CallPlugin, Encoding::Utf8, log_, Start - seconds(60), fair);
        now_ = Start;
        host::PrepareConversions();
        biocompat::testing::InstallFakeClock(Milliseconds(Start - seconds(60)), 2026);
        PluginLoad();
        LocaleSeparators = {'.', ','};
        settings_.registration.nick = "cpbot";
        settings_.registration.user = "cp";
        settings_.registration.realname = "Compat";
        settings_.channels.clear();
        for (const std::string& channel : channels) settings_.channels.push_back({channel, ""});
        Connect(caps);
        sent_.clear();
    }
    // A new connection, registered and in the channels, on the same bridge
    // (as the bot makes one after a lost connection); what it sent is kept.
    void Connect(const std::string& caps = "multi-prefix")
    {
        session_.emplace(settings_, *bridge_, log_, now_);
        Feed(":irc.test CAP * LS :" + caps);
        if (caps != "multi-prefix") Feed(":irc.test CAP cpbot ACK :" + caps);
        Feed(":irc.test 001 cpbot :Welcome");
        for (const auto& channel : settings_.channels) Feed(":cpbot!~cp@127.0.0.1 JOIN :" + channel.name);
        RunUntil(now_ + seconds(1));
    }
    ~PluginSessionTest() override { End(); }
    void End()
    {
        PluginUnload();
        biocompat::testing::RemoveFakeClock();
    }

    void Feed(const std::string& line)
    {
        biocompat::testing::SetClock(PluginMilliseconds());
        session_->OnLine(line, now_);
    }

    // Ticks as the bot's loop does, until the clock reaches end.
    void RunUntil(TimePoint end)
    {
        for (;;) {
            biocompat::testing::SetClock(PluginMilliseconds());
            session_->OnTick(now_);
            while (auto line = session_->NextLine(now_)) sent_.push_back({*line, now_});
            const TimePoint wake = session_->NextWake(now_);
            if (wake > end) break;
            now_ = std::max(wake, now_ + milliseconds(1));
        }
        now_ = end;
    }

    struct Sent {
        std::string line;
        TimePoint at;
    };
    // When readings began for target, from the sent lines.
    std::vector<TimePoint> FirstLinesTo(const std::string& target) const
    {
        std::vector<TimePoint> at;
        for (const Sent& sent : sent_)
            if (sent.line == "PRIVMSG " + target + " :" + biocompat::testing::ExampleReading[0])
                at.push_back(sent.at);
        return at;
    }

    SessionSettings settings_;
    RecordingLog log_;  // before the bridge and the session, which hold it
    std::optional<PluginBridge> bridge_;
    std::optional<Session> session_;
    TimePoint now_ = Start;
    // The plug-in's own clock, which the host does not read: slow by one
    // part in a thousand, when set, as two clocks read apart may round 2.001 s
    // to 2 s.
    bool plugin_clock_slow_ = false;
    std::int64_t PluginMilliseconds() const
    {
        const std::int64_t host = Milliseconds(now_), loaded = Milliseconds(Start - seconds(60));
        return plugin_clock_slow_ ? host - (host - loaded) / 1000 : host;
    }
    std::vector<Sent> sent_;
};

}  // namespace biocompat::bot::plugin_session
