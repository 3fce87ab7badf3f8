// The fixture of the session's tests: a session on the fake clock with a
// plug-in that records its calls and replies with whatever the test sets,
// and the lines it sends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/bot/core/session.h"
#include "hosts/common/plugin_driver.h"

namespace biocompat::bot::session_fixture {

inline const TimePoint Start{seconds(1000)};

struct RecordedCall {
    std::string text, destination, sender, command, user_host, prefix;
};

// A session on the fake clock with a plug-in that records its calls and
// replies with whatever the test sets.
class SessionTest : public ::testing::Test {
protected:
    SessionTest()
        : bridge_([this](const host::PluginCall& call) { return Answer(call); }, Encoding::Utf8, log_,
                  Start - seconds(60))
    {
        settings_.registration.nick = "cpbot";
        settings_.registration.user = "cp";
        settings_.registration.realname = "Compat";
        settings_.channels = {{"#chan", ""}, {"#keyed", "sesame"}};
    }

    std::string Answer(const host::PluginCall& call)
    {
        if (call.user_host.empty()) {
            ++idle_calls_;
            return std::exchange(idle_reply_, std::string());
        }
        calls_.push_back({std::string(call.text), std::string(call.destination), std::string(call.sender),
                          std::string(call.command), std::string(call.user_host), std::string(call.prefix)});
        if (always_busy_ && host::IsPluginRequest(call.text))
            return "NOTICE " + std::string(call.sender) + " :" + std::string(host::BusyNoticeText);
        return reply_;
    }
    bool always_busy_ = false;  // the plug-in answers every request with its busy notice

    // Registered and in #chan, with everything sent so far taken away.
    Session& Registered()
    {
        session_.emplace(settings_, bridge_, log_, now_);
        Feed(":irc.test CAP * LS :multi-prefix");
        SentNow();
        Feed(":irc.test 001 cpbot :Welcome");
        Feed(":cpbot!~cp@127.0.0.1 JOIN :#chan");
        SentAll();
        Feed(":irc.test NOTICE cpbot :quiet from here");
        return *session_;
    }

    void Feed(std::string_view line) { session_->OnLine(line, now_); }

    // One moment of a scripted exchange: the clock moves on (the server
    // heard from at least every 50 s, as its PINGs would, so that no PING of
    // ours gets in the way), the server says a line (or nothing: a tick), and
    // exactly these lines may go out then, and nothing before.
    struct Step {
        const char* note;
        Duration after;
        std::string line;
        std::vector<std::string> sent;
        std::optional<Duration> wake = std::nullopt;  // the next timer, from the step's moment
    };
    void Play(const std::vector<Step>& steps)
    {
        const std::string keepalive = ":irc.test NOTICE * :still here";
        // The log's count of summarised events may be due sooner: it is a
        // wake-up of its own.
        const auto or_log = [this](TimePoint wake) {
            const auto log_due = session_->NextLogDue();
            return log_due ? std::min(wake, *log_due) : wake;
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.note);
            for (Duration left = step.after; left > Duration::zero();) {
                const Duration hop = std::min<Duration>(left, seconds(50));
                EXPECT_GE(session_->NextWake(now_), or_log(now_ + hop)) << "nothing was due before";
                now_ += hop;
                left -= hop;
                if (left == Duration::zero()) break;
                Feed(keepalive);
                session_->OnTick(now_);
                EXPECT_EQ(SentNow(), std::vector<std::string>{}) << "nothing goes out before";
            }
            Feed(step.line.empty() ? keepalive : step.line);
            session_->OnTick(now_);
            EXPECT_EQ(SentNow(), step.sent);
            if (step.wake) {
                // Past a minute the liveness PING comes first.
                EXPECT_EQ(session_->NextWake(now_), or_log(now_ + std::min(*step.wake, Liveness::Quiet)));
            }
        }
    }

    // What may go out now.
    std::vector<std::string> SentNow()
    {
        std::vector<std::string> lines;
        while (auto line = session_->NextLine(now_)) lines.push_back(*line);
        return lines;
    }
    // Everything queued, letting the clock run as the throttle needs, and
    // then long enough for a full bucket.
    std::vector<std::string> SentAll()
    {
        std::vector<std::string> lines;
        for (int step = 0, quiet = 0; step < 100 && quiet < 4; ++step) {
            const auto now = SentNow();
            quiet = now.empty() ? quiet + 1 : 0;
            lines.insert(lines.end(), now.begin(), now.end());
            now_ += seconds(2);
        }
        return lines;
    }

    SessionSettings settings_;
    RecordingLog log_;
    PluginBridge bridge_;
    std::optional<Session> session_;
    TimePoint now_ = Start;
    std::vector<RecordedCall> calls_;
    std::string reply_;
    std::string idle_reply_;
    int idle_calls_ = 0;
};

}  // namespace biocompat::bot::session_fixture
