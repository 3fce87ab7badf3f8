// A hostile server that kicks the bot from its channel as soon as each
// reading there begins, and lets it back in as often as it asks, for ten
// minutes on the fake clock with the real plug-in: the rest of every reading
// has nowhere to go, and the log says so in counts, not a line each.
#include <algorithm>

#include "plugin_session.h"

namespace biocompat::bot {
namespace {

using biocompat::testing::ExampleReading;
using biocompat::testing::ExampleRequest;

class KickedReadingTest : public plugin_session::PluginSessionTest {};

TEST_F(KickedReadingTest, ReadingsCutByAKickForTenMinutesAreCountedInTheLog)
{
    log_.Clear();
    const TimePoint end = now_ + std::chrono::minutes(10);
    bool in_channel = true;
    constexpr TimePoint Never = TimePoint::max();
    TimePoint ask = now_;  // someone asks in #chan a second after each JOIN
    int kicks = 0;
    std::size_t unsent_lines = 0;  // lines of readings that came after the kick
    for (;;) {
        biocompat::testing::SetClock(PluginMilliseconds());
        if (ask <= now_) {
            Feed(":u1!~u@u1.example PRIVMSG #chan :" + ExampleRequest);
            ask = Never;
        }
        session_->OnTick(now_);
        while (auto line = session_->NextLine(now_)) {
            sent_.push_back({*line, now_});
            if (line->starts_with("JOIN ")) {
                Feed(":cpbot!~cp@127.0.0.1 JOIN :#chan");
                in_channel = true;
                ask = now_ + seconds(1);
            } else if (in_channel && *line == "PRIVMSG #chan :" + ExampleReading[0]) {
                Feed(":op!~o@op.example KICK #chan cpbot :out");
                in_channel = false;
                ++kicks;
            } else if (!in_channel && line->starts_with("PRIVMSG #chan ")) {
                ++unsent_lines;  // queued before the kick, and sent all the same
            }
        }
        const TimePoint next = std::min(session_->NextWake(now_), ask);
        if (next >= end) break;
        now_ = std::max(next, now_ + milliseconds(1));
    }
    // The scenario happened: the bot was let back in and kicked again and
    // again, its back-off doubling; and nothing went to the channel while it
    // was out, not even a line queued before the kick.
    EXPECT_GE(kicks, 5);
    EXPECT_EQ(unsent_lines, 0u);
    std::size_t logged = 0, not_sent = 0;
    bool counted = false;
    for (const LogLine& line : log_.lines()) {
        if (line.level == LogLevel::Debug) continue;
        ++logged;
        if (line.text.find("not sending a reply") == std::string::npos) continue;
        ++not_sent;
        counted = counted || line.text.find(" more") != std::string::npos;
    }
    // Each cut reading has 14 more lines with nowhere to go: the first is
    // logged, then a count at most once a minute.
    EXPECT_TRUE(counted) << log_.Text(LogLevel::Info);
    EXPECT_LE(not_sent, 21u) << log_.Text(LogLevel::Info);
    EXPECT_LT(logged, 200u) << log_.Text(LogLevel::Info);
}

}  // namespace
}  // namespace biocompat::bot
