// Ten simulated minutes against servers that fail the bot over and over,
// as the bot logs them without -v: the attempt and its end (attempt_log.h),
// the session on each connection, the back-off between them, and the log's
// counts written when their minute is up, as the bot's timer writes them.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "hosts/bot/core/session.h"
#include "hosts/bot/policy/attempt_log.h"
#include "hosts/bot/policy/backoff.h"
#include "support/fake_clock.h"

namespace biocompat::bot {
namespace {

using biocompat::testing::Start;

// The bot's log without -v: every line it would write, counted and kept.
class QuietLog final : public Log {
public:
    void Write(LogLevel level, std::string_view text) override
    {
        if (!Wants(level)) return;
        lines_.push_back(std::string(text));
    }
    bool Wants(LogLevel level) const override { return level != LogLevel::Debug; }
    const std::vector<std::string>& lines() const { return lines_; }
    std::string Text() const
    {
        std::string text;
        for (const std::string& line : lines_) text += line + "\n";
        return text;
    }

private:
    std::vector<std::string> lines_;
};

class LogBudgetTest : public ::testing::Test {
protected:
    LogBudgetTest()
        : bridge_([](const host::PluginCall&) { return std::string(); }, Encoding::Utf8, log_,
                  Start - seconds(60))
    {
        settings_.registration.nick = "cpbot";
        settings_.registration.user = "cp";
        settings_.registration.realname = "Compat";
        settings_.channels = {{"#chan", ""}};
    }

    // Writes the counts due by now, as the bot's summary timer does.
    void RunTimer(TimePoint now)
    {
        while (const auto due = log_.NextSummaryDue()) {
            if (*due > now) break;
            log_.WriteDueSummaries(*due);
        }
    }
    // Ten minutes of attempts; connection(now) plays one and says why it
    // ended, and whether the server accepted it.
    void Play(const std::function<std::pair<bool, std::string>(TimePoint)>& connection)
    {
        Backoff backoff([] { return 0.5; });
        const ServerAddress server{"irc.test", 6697};
        for (TimePoint now = Start; now < Start + std::chrono::minutes(10);) {
            RunTimer(now);
            LogConnecting(log_, server, true, false, now);
            const auto [accepted, why] = connection(now);
            const Duration delay = backoff.NextDelay(now, accepted ? Attempt::Reached : Attempt::Unreached);
            LogAttemptEnd(log_, server, accepted, why, delay, now);
            ++attempts_;
            now += delay;
        }
        RunTimer(Start + std::chrono::minutes(10));
    }

    SessionSettings settings_;
    QuietLog log_;
    PluginBridge bridge_;
    int attempts_ = 0;
};

TEST_F(LogBudgetTest, NothingListeningOnThePort)
{
    Play([](TimePoint) {
        return std::make_pair(false, std::string("cannot connect to 127.0.0.1:6697: Connection refused"));
    });
    EXPECT_GE(attempts_, 500) << "tried every second";
    EXPECT_LT(log_.lines().size(), 200u) << log_.Text();
    // The count says how many and why.
    EXPECT_NE(log_.Text().find("no connection to irc.test:6697: "), std::string::npos) << log_.Text();
    EXPECT_NE(log_.Text().find("more in the last 60 s; the last: no connection to irc.test:6697: cannot "
                               "connect to 127.0.0.1:6697: Connection refused"),
              std::string::npos)
        << log_.Text();
}

TEST_F(LogBudgetTest, A433ToEveryNick)
{
    Play([&](TimePoint now) {
        Session session(settings_, bridge_, log_, now);
        session.OnLine(":irc.test CAP * LS :multi-prefix", now);
        for (int i = 0; i < 100 && !session.failure(); ++i) session.OnLine(":irc.test 433 * x :in use", now);
        return std::make_pair(true, session.failure().value_or("closed"));
    });
    EXPECT_GE(attempts_, 20);
    EXPECT_LT(log_.lines().size(), 200u) << log_.Text();
    EXPECT_NE(log_.Text().find("nick refused: "), std::string::npos) << log_.Text();
}

// A count is written when its minute is up, whether or not another event of
// its kind comes: the timer, not the next event, brings it.
TEST_F(LogBudgetTest, ACountIsDueAMinuteOnWithoutAnotherEvent)
{
    std::optional<TimePoint> alarm;
    log_.set_summary_alarm([&](TimePoint due) { alarm = due; });
    log_.Summarise(LogLevel::Warning, "refused", "refused #a", Start);
    EXPECT_FALSE(alarm) << "nothing counted yet";
    log_.Summarise(LogLevel::Warning, "refused", "refused #b", Start + seconds(5), true);
    log_.Summarise(LogLevel::Warning, "refused", "refused #c", Start + seconds(9), true);
    ASSERT_TRUE(alarm);
    EXPECT_EQ(*alarm, Start + seconds(60));
    EXPECT_EQ(log_.NextSummaryDue(), Start + seconds(60));
    log_.WriteDueSummaries(Start + seconds(59));
    EXPECT_EQ(log_.lines().size(), 1u);
    log_.WriteDueSummaries(*alarm);
    ASSERT_EQ(log_.lines().size(), 2u);
    EXPECT_EQ(log_.lines()[1], "refused: 2 more in the last 60 s; the last: refused #c");
    EXPECT_FALSE(log_.NextSummaryDue());
}

}  // namespace
}  // namespace biocompat::bot
