// The fair share in a session with the real plug-in, both on one fake clock:
// a sender who asks again and again cannot keep the others out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugin_session.h"

namespace biocompat::bot {
namespace {

using plugin_session::PluginSessionTest;
using FairSessionTest = PluginSessionTest;
using plugin_session::ReadingsBegun;

// A hog asks in the channel every 6.5 s, always inside every flood limit;
// amy asks in private every 20 s from some moment on. Whatever that moment,
// her first line comes within 8 s and a few milliseconds: at worst the hog's
// reading was handed over just before she asked, and its three lines, the
// call that ends it and her first line are each just past the plug-in's 2 s
// apart. The hog gets at most half the readings while she waits.
TEST_F(FairSessionTest, AHogAskingEverySixAndAHalfSecondsCannotKeepAnotherOut)
{
    const std::string request = biocompat::testing::ExampleRequest;
    std::vector<Duration> phases;
    for (int tenth = 0; tenth < 80; ++tenth) phases.push_back(milliseconds(100 * tenth));
    const Duration bound = 4 * host::IdleSchedule::ReleaseGap + host::IdleSchedule::Poll;
    Duration longest{};
    for (const Duration phase : phases) {
        SCOPED_TRACE(std::chrono::duration_cast<milliseconds>(phase).count());
        End();
        Begin({});
        const TimePoint run = now_;
        TimePoint hog_next = run;
        const TimePoint amy_first = run + seconds(30) + phase;
        TimePoint amy_next = amy_first;
        std::vector<TimePoint> amy_asked;
        const TimePoint end = run + seconds(90);
        while (now_ < end) {
            RunUntil(std::min({hog_next, amy_next, end}));
            if (now_ == hog_next) {
                Feed(":hog!~h@hog.example PRIVMSG #chan :" + request);
                hog_next += milliseconds(6500);
            }
            if (now_ == amy_next) {
                Feed(":amy!~a@home.example PRIVMSG cpbot :" + request);
                amy_asked.push_back(now_);
                amy_next += seconds(20);
            }
        }
        const auto amy = FirstLinesTo("amy");
        const auto hog = FirstLinesTo("#chan");
        ASSERT_FALSE(amy.empty());
        EXPECT_LE(amy[0] - amy_first, bound);
        longest = std::max(longest, amy[0] - amy_first);
        EXPECT_GT(hog.size(), 4u) << "the hog is still served";
        // While she waits the first time, the hog has no reading begun; in
        // all, no more than she has: from her second ask on both had a
        // reading within the cooldown, and go in the order they asked.
        long hog_while_waiting = 0;
        for (std::size_t ask = 0; ask < amy_asked.size(); ++ask) {
            SCOPED_TRACE(ask);
            const TimePoint asked = amy_asked[ask];
            const auto served =
                std::find_if(amy.begin(), amy.end(), [&](TimePoint at) { return at > asked; });
            if (served == amy.end()) break;  // the run ended first
            const auto meanwhile = std::count_if(hog.begin(), hog.end(),
                                                 [&](TimePoint at) { return at > asked && at < *served; });
            if (ask == 0) {
                EXPECT_EQ(meanwhile, 0);
            }
            hog_while_waiting += meanwhile;
        }
        EXPECT_LE(hog_while_waiting, static_cast<long>(amy.size())) << "the hog's share while she waits";
        // The busy notice went to her at most once for each ask.
        long notices = 0;
        for (const Sent& sent : sent_)
            notices += sent.line.starts_with("NOTICE amy :" + biocompat::testing::BusyNotice);
        EXPECT_LE(notices, static_cast<long>(amy_asked.size()));
    }
    RecordProperty("longest_first_line_ms",
                   std::to_string(std::chrono::duration_cast<milliseconds>(longest).count()));
}

// A request that got the busy notice is answered once the plug-in is free,
// without asking again; a second ask while waiting gets no second notice.
TEST_F(FairSessionTest, PleaseWaitMeansWhatItSays)
{
    const std::string request = biocompat::testing::ExampleRequest;
    Feed(":bob!~b@b.example PRIVMSG #chan :" + request);
    RunUntil(now_ + seconds(1));
    Feed(":amy!~a@a.example PRIVMSG #chan :" + request);
    Feed(":amy!~a@a.example PRIVMSG #chan :" + request);
    RunUntil(now_ + seconds(30));
    int notices = 0;
    for (const Sent& sent : sent_)
        notices += sent.line.starts_with("NOTICE amy :" + biocompat::testing::BusyNotice);
    EXPECT_EQ(notices, 1);
    // Both readings went to #chan, one after the other.
    const auto readings = FirstLinesTo("#chan");
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_LE(readings[1] - readings[0], milliseconds(8200)) << "three lines, the end, and 2 s";
    EXPECT_EQ(bridge_->waiting(now_), 0u);
}

// Whom the plug-in serves once free: one the channel voiced, an account, one
// who was in the channel before the bot came, then a newcomer, whatever the
// order they asked in; chat earns nothing.
TEST_F(FairSessionTest, TrustAccountsAndTimeInTheChannelGoFirst)
{
    struct Row {
        const char* name;
        std::string caps;
        bool prefer_accounts;
        std::vector<std::string> served;
    };
    const Row rows[] = {
        {"a server with account tags",
         "account-tag",
         true,
         {"bob", "voiced", "carol", "regular", "stranger"}},
        {"accounts not preferred", "account-tag", false, {"bob", "voiced", "regular", "stranger", "carol"}},
        {"a server without: the tag is not believed",
         "multi-prefix",
         true,
         {"bob", "voiced", "regular", "stranger", "carol"}},
    };
    const std::string request = biocompat::testing::ExampleRequest;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        End();
        Begin({.prefer_accounts = row.prefer_accounts}, row.caps);
        Feed(":irc.test 353 cpbot = #chan :@cpbot regular +voiced");
        Feed(":irc.test 366 cpbot #chan :End of /NAMES list.");
        Feed(":stranger!~s@s.example JOIN #chan");
        Feed(":stranger!~s@s.example PRIVMSG #chan :hello all, I talk a lot");
        RunUntil(now_ + seconds(5));
        Feed(":bob!~b@b.example PRIVMSG #chan :" + request);
        RunUntil(now_ + seconds(1));
        Feed(":stranger!~s@s.example PRIVMSG #chan :" + request);
        RunUntil(now_ + seconds(1));
        Feed(":regular!~r@r.example PRIVMSG #chan :" + request);
        RunUntil(now_ + seconds(1));
        Feed("@account=carol :carol!~c@c.example PRIVMSG #chan :" + request);
        RunUntil(now_ + milliseconds(500));
        Feed(":voiced!~v@v.example PRIVMSG cpbot :" + request);
        RunUntil(now_ + seconds(60));
        EXPECT_EQ(ReadingsBegun, row.served);
    }
}

// Chat just before a request, at any moment after amy's reading, by one or
// many: the reading is the one who asked, never someone who only chatted,
// so the regular who chatted and then asked before a stranger still goes
// first.
TEST_F(FairSessionTest, ChatJustBeforeARequestDoesNotTakeItsReading)
{
    const std::string request = biocompat::testing::ExampleRequest;
    for (const int chatters : {1, 3, 40}) {
        for (int tenth = 66; tenth < 110; tenth += 2) {
            SCOPED_TRACE(std::to_string(chatters) + " chatting, " + std::to_string(tenth * 100) + " ms");
            End();
            Begin({});
            Feed(":amy!~a@a.example PRIVMSG cpbot :" + request);
            RunUntil(now_ + milliseconds(100 * tenth));
            Feed(":regular!~r@r.example PRIVMSG #chan :hello all");
            for (int i = 1; i < chatters; ++i)
                Feed(":talker" + std::to_string(i) + "!~t@t" + std::to_string(i) +
                     ".example PRIVMSG #chan :hi");
            RunUntil(now_ + milliseconds(500));
            Feed(":bob!~b@b.example PRIVMSG #chan :" + request);
            RunUntil(now_ + seconds(4));
            ASSERT_EQ(FirstLinesTo("#chan").size(), 1u) << "bob's reading is under way";
            Feed(":regular!~r@r.example PRIVMSG #chan :" + request);
            RunUntil(now_ + seconds(1));
            Feed(":stranger!~s@s.example PRIVMSG #chan :" + request);
            RunUntil(now_ + seconds(40));
            EXPECT_EQ(ReadingsBegun, (std::vector<std::string>{"amy", "bob", "regular", "stranger"}));
        }
    }
}

// A request every 2.5 to 7.5 s for half an hour, each from someone new in
// private: more than back-to-back readings can serve, and than they and their
// busy notices can send in the server's budget of one line per 2 s. Every one
// told to wait with a place is read, and told within 3 s of asking; those
// the wait cannot hold hear the plug-in's own notice only when the budget
// has a line to spare, and may hear nothing.
TEST_F(FairSessionTest, InASteadyStreamEveryPromiseIsKeptAndPrompt)
{
    const std::string request = biocompat::testing::ExampleRequest;
    std::uint32_t seed = 2026;
    std::vector<TimePoint> asked;
    const TimePoint end = now_ + std::chrono::minutes(30);
    for (TimePoint next = now_; next < end;) {
        RunUntil(next);
        Feed(":u" + std::to_string(asked.size()) + "!~u@u" + std::to_string(asked.size()) +
             ".example PRIVMSG cpbot :" + request);
        asked.push_back(now_);
        seed = seed * 1103515245u + 12345u;
        next += milliseconds(2500 + seed % 5000);
    }
    RunUntil(now_ + seconds(180));
    const std::string notice = " :" + biocompat::testing::BusyNotice;
    int read = 0, kept = 0, nothing = 0;
    Duration latest{};
    for (std::size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE("u" + std::to_string(i));
        const std::string nick = "u" + std::to_string(i);
        const bool reading = !FirstLinesTo(nick).empty();
        // A kept request's notice has its place after the plug-in's text.
        const auto kept_at = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& sent) {
            return sent.line.starts_with("NOTICE " + nick + notice + " ");
        });
        read += reading;
        nothing += !reading && std::none_of(sent_.begin(), sent_.end(), [&](const Sent& sent) {
            return sent.line.starts_with("NOTICE " + nick + notice);
        });
        if (kept_at == sent_.end()) continue;
        ++kept;
        EXPECT_TRUE(reading) << "told to wait with a place, and then not read";
        latest = std::max(latest, kept_at->at - asked[i]);
        EXPECT_LE(kept_at->at - asked[i], seconds(3));
    }
    EXPECT_GT(read, static_cast<int>(asked.size()) / 2) << "most are read";
    EXPECT_GT(kept, static_cast<int>(asked.size()) / 3) << "many asked while a reading went out";
    RecordProperty("given_nothing", std::to_string(nothing));
    RecordProperty("latest_notice_ms",
                   std::to_string(std::chrono::duration_cast<milliseconds>(latest).count()));
}

// A crowd of 2,000 in 20 channels, as a busy network sees it, for 40
// minutes: a request every 2.5 to 7.5 s from someone with nothing pending,
// four in five in a channel, and a line of chat every second. Whoever's
// reading has begun may ask again at once, as a hog would. One plug-in
// cannot serve them all: every request told its place is read, and told
// within 3 s (one who had a reading lately, once a newcomer's reading next in
// line has begun: its first line and a token); the rest hear the plug-in's
// own notice when the budget has a line to spare. Several crowds, since the
// pattern that shows a fault is rare.
TEST_F(FairSessionTest, InACrowdEveryPromiseIsKeptAndPrompt)
{
    const std::string request = biocompat::testing::ExampleRequest;
    const std::string notice = " :" + biocompat::testing::BusyNotice;
    constexpr int Users = 2000, Channels = 20;
    std::vector<std::string> channels;
    for (int i = 0; i < Channels; ++i) channels.push_back("#c" + std::to_string(i));
    int again = 0;
    for (std::uint32_t crowd = 1; crowd <= 14; ++crowd) {
        SCOPED_TRACE(crowd);
        End();
        Begin({}, "multi-prefix", channels);
        std::uint32_t seed = 1000u + crowd;
        const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
        struct Asked {
            std::string nick, target;
            TimePoint at;
            bool again = false;  // their reading had begun within the cooldown
            bool read = false;
        };
        std::vector<Asked> asked;
        std::map<std::string, std::size_t> pending;  // by nick, and by target
        std::map<std::string, TimePoint> read_at;
        std::size_t begun = 0;
        const auto note_readings = [&] {
            for (; begun < ReadingsBegun.size(); ++begun) {
                const auto found = pending.find(ReadingsBegun[begun]);
                if (found == pending.end()) continue;
                Asked& served = asked[found->second];
                served.read = true;
                read_at[served.nick] = now_;
                pending.erase(served.target);
                pending.erase(served.nick);
            }
        };
        const TimePoint end = now_ + std::chrono::minutes(40);
        TimePoint next_ask = now_, next_chat = now_;
        while (now_ < end) {
            RunUntil(std::min(next_ask, next_chat));
            note_readings();
            if (now_ == next_chat) {
                const auto user = std::to_string(next() % Users);
                Feed(":u" + user + "!~u@u" + user + ".example PRIVMSG #c" +
                     std::to_string(next() % Channels) + " :just chatting");
                next_chat += seconds(1);
            }
            if (now_ != next_ask) continue;
            next_ask += milliseconds(2500 + next() % 5000);
            for (int tries = 0; tries < 100; ++tries) {
                const std::string nick = "u" + std::to_string(next() % Users);
                const bool in_channel = next() % 5 != 0;
                const std::string target = in_channel ? channels[next() % Channels] : nick;
                if (pending.contains(nick) || pending.contains(target)) continue;
                Feed(":" + nick + "!~u@" + nick + ".example PRIVMSG " + (in_channel ? target : "cpbot") +
                     " :" + request);
                const auto last = read_at.find(nick);
                const bool again = last != read_at.end() && now_ - last->second < seconds(60);
                pending[nick] = pending[target] = asked.size();
                asked.push_back({nick, target, now_, again});
                break;
            }
        }
        RunUntil(now_ + seconds(180));
        note_readings();
        for (std::size_t i = 0; i < asked.size(); ++i) {
            const Asked& ask = asked[i];
            SCOPED_TRACE(ask.nick + " at " + std::to_string(plugin_session::Milliseconds(ask.at)));
            TimePoint until = TimePoint::max();  // their next request's notice is its own
            for (std::size_t j = i + 1; j < asked.size() && until == TimePoint::max(); ++j)
                if (asked[j].nick == ask.nick) until = asked[j].at;
            // A kept request's notice has its place after the plug-in's text.
            const auto told = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& sent) {
                return sent.at >= ask.at && sent.at < until &&
                       sent.line.starts_with("NOTICE " + ask.nick + notice + " ");
            });
            again += ask.again;
            if (told == sent_.end()) continue;
            EXPECT_TRUE(ask.read) << "told to wait with a place, and then not read";
            EXPECT_LE(told->at - ask.at, ask.again ? seconds(12) : seconds(3)) << (ask.again ? "again" : "");
        }
    }
    EXPECT_GT(again, 12) << "some asked again right after their reading";
}

// Forty clones, none logged in, ask 1 to 3 times each over 40 s in the
// channel, and most are told to wait; alice, logged in, asks 5 s in, at
// every moment of a reading in turn. Her first line comes within four of
// the plug-in's gaps: the notices to the clones do not hold back the
// reading she waits for, nor hers, also when the plug-in's clock runs a
// little slow (its first idle call after the hand-over then gives nothing
// yet).
TEST_F(FairSessionTest, NoticesToAFloodDoNotHoldBackOneLoggedIn)
{
    const std::string request = biocompat::testing::ExampleRequest;
    for (int run = 0; run < 24; ++run) {
        const int tenth = run % 12 * 7;
        SCOPED_TRACE(tenth);
        SCOPED_TRACE(run < 12 ? "the same clock" : "the plug-in's clock slow");
        End();
        plugin_clock_slow_ = run >= 12;
        // With the slow clock each gap may take one more poll.
        const Duration gap =
            host::IdleSchedule::ReleaseGap + (plugin_clock_slow_ ? host::IdleSchedule::Poll : Duration{});
        const Duration bound = 4 * gap + host::IdleSchedule::Poll;
        Begin({}, "account-tag");
        std::vector<std::pair<Duration, int>> plan;
        std::uint32_t seed = 54321u + static_cast<unsigned>(tenth);
        const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
        for (int i = 0; i < 40; ++i)
            for (int k = 0, asks = 1 + static_cast<int>(next() % 3); k < asks; ++k)
                plan.emplace_back(milliseconds(next() % 40000), i);
        plan.emplace_back(seconds(5) + milliseconds(100 * tenth), -1);
        std::sort(plan.begin(), plan.end());
        const TimePoint start = now_;
        TimePoint asked{};
        for (const auto& [at, who] : plan) {
            RunUntil(start + at);
            if (who < 0) {
                Feed("@account=alice :alice!~a@alice.example PRIVMSG #chan :!cp 01.02.1990 03.04.1991");
                asked = now_;
            } else {
                const std::string clone = "clone" + std::to_string(who);
                Feed(":" + clone + "!~c@" + clone + ".example PRIVMSG #chan :" + request);
            }
        }
        RunUntil(now_ + seconds(30));
        const auto hers = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& sent) {
            return sent.at >= asked && sent.line.starts_with("PRIVMSG #chan :") &&
                   sent.line.find("Совместимость") != std::string::npos &&
                   sent.line != "PRIVMSG #chan :" + biocompat::testing::ExampleReading[0];
        });
        ASSERT_NE(hers, sent_.end());
        EXPECT_LE(hers->at - asked, bound);
    }
}

// A request that cannot be read within --wait-seconds is not kept: she is
// told the plug-in is busy, nothing late is answered, and the log says so.
TEST_F(FairSessionTest, ARequestTheWaitCannotHoldIsNotKept)
{
    End();
    Begin({.wait = seconds(3)});
    const std::string request = biocompat::testing::ExampleRequest;
    Feed(":bob!~b@b.example PRIVMSG #chan :" + request);
    RunUntil(now_ + seconds(1));
    Feed(":amy!~a@a.example PRIVMSG amy :" + request);
    Feed(":amy!~a@a.example PRIVMSG cpbot :" + request);
    RunUntil(now_ + seconds(30));
    EXPECT_EQ(FirstLinesTo("#chan").size(), 1u);
    EXPECT_TRUE(FirstLinesTo("amy").empty()) << "she asked 3 s before the plug-in was free";
    int notices = 0;
    for (const Sent& sent : sent_)
        notices += sent.line.starts_with("NOTICE amy :" + biocompat::testing::BusyNotice);
    EXPECT_EQ(notices, 1) << "she was told to wait";
    const std::string logged = log_.Text(LogLevel::Info);
    EXPECT_NE(logged.find("the waiting request of amy (in private) is not kept"), std::string::npos)
        << "the log says her request was not kept\n"
        << logged;
    // Many not kept make one line a minute, not one each.
    RunUntil(now_ + seconds(60));
    log_.Clear();
    Feed(":bob!~b@b.example PRIVMSG #chan :" + request);
    RunUntil(now_ + seconds(1));
    for (int i = 0; i < 10; ++i)
        Feed(":u" + std::to_string(i) + "!~u@u" + std::to_string(i) + ".example PRIVMSG #chan :" + request);
    RunUntil(now_ + seconds(70));
    RunUntil(now_ + seconds(1));  // a tick once the minute is up: the count is written
    const std::string summary = log_.Text(LogLevel::Info);
    EXPECT_NE(summary.find("the waiting request of u0 in #chan is not kept"), std::string::npos) << summary;
    EXPECT_NE(summary.find("a request not kept: 9 more in the last 60 s"), std::string::npos) << summary;
}

// Twenty, then thirty, ask in private at once. Every one told their place
// is told so within 60 s (thirty: 120 s) and read; whoever is read or told
// at all is so within that bound. Those the wait cannot hold hear the
// plug-in's own notice only from budget that no reading line or kept notice
// needs, so some may hear nothing: counted, as given_nothing_N.
TEST_F(FairSessionTest, ACrowdAskingAtOnceIsEachReadOrToldAndEveryPromiseKept)
{
    const std::string request = biocompat::testing::ExampleRequest;
    const std::string notice = " :" + biocompat::testing::BusyNotice;
    struct Row {
        int users;
        Duration bound;
    };
    for (const Row& row : {Row{20, seconds(60)}, Row{30, seconds(120)}}) {
        SCOPED_TRACE(row.users);
        End();
        Begin({});
        const TimePoint asked = now_;
        for (int i = 0; i < row.users; ++i)
            Feed(":u" + std::to_string(i) + "!~u@u" + std::to_string(i) +
                 ".example PRIVMSG cpbot :" + request);
        RunUntil(now_ + seconds(400));
        int kept = 0, nothing = 0;
        for (int i = 0; i < row.users; ++i) {
            const std::string nick = "u" + std::to_string(i);
            SCOPED_TRACE(nick);
            const auto reading = FirstLinesTo(nick);
            const auto told = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& sent) {
                return sent.line.starts_with("NOTICE " + nick + notice);
            });
            // A kept request's notice has its place after the plug-in's text.
            const bool promised =
                told != sent_.end() && told->line.starts_with("NOTICE " + nick + notice + " ");
            TimePoint first = TimePoint::max();
            if (!reading.empty()) first = reading[0];
            if (told != sent_.end()) first = std::min(first, told->at);
            if (first == TimePoint::max()) {
                ++nothing;
                continue;
            }
            EXPECT_LE(first - asked, row.bound);
            if (promised) {
                EXPECT_FALSE(reading.empty()) << "told its place, and then not read";
            }
            kept += promised;
        }
        EXPECT_GT(kept, row.users / 5) << "a fair part is kept";
        RecordProperty("given_nothing_" + std::to_string(row.users), std::to_string(nothing));
    }
}

}  // namespace
}  // namespace biocompat::bot
