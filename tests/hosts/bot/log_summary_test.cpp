/*
 * Drives LogSummary with made-up times to check how it thins out repeated log lines. Note returns
 * the text to log for the first event of a kind and nothing for those it merely counts; Take
 * returns the counts due by a given moment, and Flush those still pending.
 */
#include "hosts/bot/base/log_summary.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace biocompat::bot {
namespace {

using biocompat::testing::Start;
using Lines = std::vector<std::string>;

TEST(LogSummary, TheFirstOfAKindThenACountAMinute)
{
    LogSummary summary;
    // Times are offsets from Start, not from the step before, and all steps share one summary, so
    // their order matters. A null kind means that no event happens and only Take is called.
    struct Step {
        const char* name;
        Duration at;
        const char* kind;
        std::optional<std::string> logged;
        Lines counted;  // Take at that moment
    };
    // Each kind has its own minute: 'joined' starts at 0 s and is due at 60 s, 'left' starts at 2
    // s and is due at 62 s. The count at 120 s opens another minute, which passes without an
    // event, so the one at 190 s is logged in full again.
    const Step steps[] = {
        {"the first is logged", seconds(0), "joined", "joined #a", {}},
        {"the next is counted", seconds(1), "joined", std::nullopt, {}},
        {"another kind is logged", seconds(2), "left", "left #a", {}},
        {"counted again", seconds(30), "joined", std::nullopt, {}},
        {"nothing due before the minute", seconds(59), "left", std::nullopt, {}},
        {"a minute on: the counts", seconds(60), nullptr, std::nullopt, {"joined: 2 more in the last 60 s"}},
        {"left's minute", seconds(62), nullptr, std::nullopt, {"left: 1 more in the last 60 s"}},
        {"within the next minute: counted", seconds(100), "joined", std::nullopt, {}},
        {"its count", seconds(120), nullptr, std::nullopt, {"joined: 1 more in the last 60 s"}},
        {"after a quiet minute: logged in full", seconds(190), "joined", "joined #a", {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const TimePoint now = Start + step.at;
        if (step.kind != nullptr) {
            const std::string text = std::string(step.kind) + " #a";
            EXPECT_EQ(summary.Note(step.kind, text, now), step.logged);
        }
        EXPECT_EQ(summary.Take(now), step.counted);
    }
}

TEST(LogSummary, AFloodOfOneKindIsOneLineAMinuteAndFlushGivesWhatIsLeft)
{
    LogSummary summary;
    std::size_t logged = 0;
    for (int i = 0; i < 600000; ++i) {  // 1000 a second for 10 minutes
        const TimePoint now = Start + milliseconds(i);
        if (summary.Note("dropped", "dropped a PONG", now)) ++logged;
        logged += summary.Take(now).size();
    }
    // One line for the first event, then counts at 60, 120 and so on up to 540 s: about ten lines
    // for 600,000 events.
    EXPECT_LE(logged, 11u);
    EXPECT_EQ(summary.NextDue(), Start + seconds(600)) << "the count after the last, at 540 s";
    EXPECT_EQ(summary.Flush().size(), 1u);
    // The first Flush took the pending count away, so a second one must not report it again.
    EXPECT_EQ(summary.Flush(), Lines{});
}

}  // namespace
}  // namespace biocompat::bot
