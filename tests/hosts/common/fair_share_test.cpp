#include "hosts/common/fair_share.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hosts/common/text_encoding.h"
#include "support/fake_clock.h"

namespace biocompat::host {
namespace {

using namespace std::chrono_literals;
using TimePoint = FairShare::TimePoint;
using Duration = FairShareSettings::Duration;

using biocompat::testing::LateStart;

Asker Named(const std::string& nick, const std::string& account = {}, const std::string& place = "#c")
{
    return {.origin = "net", .nick = nick, .account = account, .place = place};
}

WaitingRequest RequestOf(const Asker& asker, const std::string& text = "!cp 1.1.2000 2.2.2000")
{
    WaitingRequest request;
    request.asker = asker;
    request.call.text = text;
    request.call.sender = asker.nick;
    return request;
}

std::vector<std::string> Order(FairShare& fair, TimePoint now)
{
    std::vector<std::string> order;
    while (auto next = fair.TakeNext(now)) order.push_back(next->asker.nick);
    return order;
}

// The list's length follows from the wait and the time a reading takes: a
// crowd of people who rank alike is kept only as far as the wait reaches,
// and the rest are told the plug-in is busy.
TEST(FairShare, KeepsAsManyAsTheWaitAllows)
{
    struct Row {
        const char* name;
        FairShareSettings settings;
        bool settled;
        std::size_t kept;
    };
    const Row rows[] = {
        {"the defaults, everyone else", {}, false, 7},        // 8 s each within half of 120 s
        {"the defaults, settled", {}, true, 11},              // within three quarters
        {"a short wait", {.wait = 30s}, false, 1},            // 15 s: one reading and the one under way
        {"a long wait, bounded", {.wait = 3600s}, true, 64},  // most_waiting
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FairShare fair(row.settings);
        std::size_t kept = 0;
        for (int i = 0; i < 200; ++i) {
            Asker asker = Named("s" + std::to_string(i));
            asker.settled = row.settled;
            const WaitVerdict verdict = fair.Wait(RequestOf(asker), LateStart, row.settings.reading_time);
            if (verdict.outcome == WaitVerdict::Kept) {
                ++kept;
                EXPECT_EQ(verdict.place, kept);
                EXPECT_EQ(verdict.expected, row.settings.reading_time * static_cast<long>(kept));
            }
        }
        EXPECT_EQ(kept, row.kept);
        EXPECT_EQ(fair.Waiting(LateStart), row.kept);
    }
}

// Places and promised waits are counted in the time readings really take
// while others wait (a send budget with notices to share makes them slower
// than the plug-in's own pace), never less than the settings say, and a
// gap as long as an outage is no reading's time.
TEST(FairShare, PromisesFollowTheTimeReadingsTake)
{
    struct Row {
        const char* name;
        Duration gap;    // between readings begun back to back
        Duration taken;  // the reading time the places are counted in
    };
    const Row rows[] = {
        {"slower than the settings", 12s, 12s},
        {"quicker than the settings", 5s, 8s},
        {"an outage", 300s, 8s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FairShare fair;
        TimePoint now = LateStart;
        for (int i = 0; i < 5; ++i, now += row.gap) {
            fair.Wait(RequestOf(Named("w" + std::to_string(i))), now, 8s);
            fair.ReadingFor(Named("r" + std::to_string(i)), now);
        }
        EXPECT_EQ(fair.ReadingTime(), row.taken);
        // One waits already: the next is second, a reading's time later.
        while (fair.TakeNext(now)) {
        }
        fair.Wait(RequestOf(Named("first")), now, 8s);
        const WaitVerdict verdict = fair.Wait(RequestOf(Named("second")), now, 8s);
        EXPECT_EQ(verdict.place, 2u);
        EXPECT_EQ(verdict.expected, 8s + row.taken);
    }
    // One slow reading among quick ones does not move the count.
    FairShare fair;
    TimePoint now = LateStart;
    for (const Duration gap : {8s, 9s, 60s, 9s, 8s}) {
        fair.Wait(RequestOf(Named("w")), now, 8s);
        fair.ReadingFor(Named("r"), now);
        now += gap;
    }
    fair.ReadingFor(Named("r"), now);
    EXPECT_EQ(fair.ReadingTime(), 9s);
}

// A newcomer's reading is next: one who had no reading lately and asked
// within about one reading's time. Notices to others who had one wait for it.
TEST(FairShare, ANewcomerIsNextWhileTheirRequestIsFresh)
{
    struct Row {
        const char* name;
        std::optional<Duration> reading_ago;  // the waiting one's last reading, before asking
        Duration later;                       // after the ask
        bool newcomer_next;
    };
    const Row rows[] = {
        {"asked just now", std::nullopt, 1s, true},      {"asked within one reading", std::nullopt, 9s, true},
        {"has waited longer", std::nullopt, 11s, false}, {"had a reading lately", 30s, 1s, false},
        {"had one before the cooldown", 90s, 1s, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FairShare fair;
        EXPECT_FALSE(fair.NewcomerNext(LateStart)) << "nothing waits";
        if (row.reading_ago) fair.ReadingFor(Named("amy"), LateStart - *row.reading_ago);
        fair.Wait(RequestOf(Named("amy")), LateStart, 8s);
        EXPECT_EQ(fair.NewcomerNext(LateStart + row.later), row.newcomer_next);
    }
}

TEST(FairShare, ForgetsAnIgnoredSenderAndAnEndedConnection)
{
    FairShare fair;
    fair.Wait(RequestOf(Named("amy")), LateStart, 8s);
    fair.Wait(RequestOf(Named("bob")), LateStart, 8s);
    fair.Wait(RequestOf({.origin = "other", .nick = "cat", .account = "", .place = ""}), LateStart, 8s);
    fair.Forget(Named("bob"));
    fair.ForgetOrigin("other");
    EXPECT_EQ(Order(fair, LateStart), std::vector<std::string>{"amy"});
}

TEST(FairShare, MemoryStaysFlatWithAHundredThousandSenders)
{
    FairShare fair;
    TimePoint now = LateStart;
    for (int i = 0; i < 100000; ++i) {
        const Asker asker = Named("s" + std::to_string(i), i % 3 == 0 ? "acc" + std::to_string(i) : "");
        now += 10ms;
        fair.Wait(RequestOf(asker), now, 8s);
        if (i % 7 == 0) fair.ReadingFor(asker, now);
        if (i % 50 == 0) fair.TakeNext(now);
        ASSERT_LE(fair.Waiting(now), FairShareSettings{}.most_waiting);
        ASSERT_LE(fair.readings_tracked(), 4096u);
    }
    // As many refused within a few seconds, each of whom might ask again.
    for (int i = 0; i < 100000; ++i) {
        now += std::chrono::microseconds(50);
        fair.Wait(RequestOf(Named("r" + std::to_string(i))), now, 8s);
        ASSERT_LE(fair.refusals_tracked(), 2 * 4096u + 16);
    }
}

TEST(IsBusyNotice, KnowsThePluginsOwnNoticeOnly)
{
    PrepareConversions();
    const std::string busy = Utf8ToCp1251("Подождите, выполняется предыдущий запрос!");
    EXPECT_TRUE(IsBusyNotice("NOTICE amy :" + busy));
    EXPECT_FALSE(IsBusyNotice("PRIVMSG amy :" + busy));
    EXPECT_FALSE(IsBusyNotice("NOTICE amy :" + busy + " "));
    EXPECT_FALSE(IsBusyNotice("NOTICE amy :Подождите, выполняется предыдущий запрос!"))
        << "UTF-8 is not what it writes";
    EXPECT_FALSE(IsBusyNotice(""));
}

}  // namespace
}  // namespace biocompat::host

namespace biocompat::host {
namespace {

// A notice that could not go within its time told no one: one not kept
// counts as never told that the plug-in is busy, and is told on the next ask.
TEST(FairShare, AnAskerWhoseNoticeWasLostCountsAsNeverTold)
{
    FairShare fair({.wait = 30s});  // one place: 8 s of a 15 s share
    const TimePoint at = LateStart;
    EXPECT_EQ(fair.Wait(RequestOf(Named("bob")), at, 8s).outcome, WaitVerdict::Kept);
    EXPECT_EQ(fair.Wait(RequestOf(Named("carl")), at + 1s, 8s).outcome, WaitVerdict::NotKept);
    EXPECT_EQ(fair.Wait(RequestOf(Named("carl")), at + 2s, 8s).outcome, WaitVerdict::NotKeptQuiet);
    fair.NoticeLost(Named("carl"));
    EXPECT_EQ(fair.Wait(RequestOf(Named("carl")), at + 3s, 8s).outcome, WaitVerdict::NotKept)
        << "told again, the first notice having gone nowhere";
    fair.NoticeLost(Named("bob"));
    EXPECT_EQ(fair.Waiting(at + 4s), 1u) << "bob's request is read all the same";
}

}  // namespace
}  // namespace biocompat::host
