// What the server refuses, in a session with the real plug-in on a fake
// clock: the refusals are worded as the server software of large networks
// words them, and a refused line ends its reading.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "hosts/bot/irc/refusals.h"
#include "plugin_session.h"

namespace biocompat::bot {
namespace {

using biocompat::testing::BusyNotice;
using biocompat::testing::ExampleReading;
using biocompat::testing::ExampleRequest;
using plugin_session::ReadingsBegun;

class RefusedLinesTest : public plugin_session::PluginSessionTest {
protected:
    // The lines sent since the last call, taken.
    std::vector<Sent> TakeSent()
    {
        std::vector<Sent> lines(sent_.begin() + static_cast<std::ptrdiff_t>(taken_), sent_.end());
        taken_ = sent_.size();
        return lines;
    }

    std::size_t taken_ = 0;
};

TEST(ReadRefusal, KnowsTheRefusalsAndNothingElse)
{
    struct Row {
        const char* line;
        const char* target;  // nullptr: not a refusal
        const char* kind;
    };
    const Row rows[] = {
        {":irc.test 707 cpbot #chan :Targets changing too fast, message dropped", "#chan", "707"},
        {":irc.test 439 cpbot amy :Target change too fast. Please wait 10 seconds.", "amy", "439"},
        {":irc.test 404 cpbot #chan :Cannot send to channel", "#chan", "404"},
        {":irc.test 401 cpbot amy :No such nick/channel", "amy", "401"},
        {":irc.test NOTICE cpbot :*** Message to #chan throttled due to flooding", "#chan", "throttled"},
        {":irc.test NOTICE CPBOT :*** Message to amy throttled due to flooding", "amy", "throttled"},
        // A user cannot make a channel look refused by saying the words.
        {":troll!~t@t.example NOTICE cpbot :*** Message to #chan throttled due to flooding", nullptr, ""},
        {":irc.test NOTICE #chan :*** Message to #chan throttled due to flooding", nullptr, ""},
        {":irc.test NOTICE cpbot :*** Message to  throttled due to flooding", nullptr, ""},
        {":irc.test NOTICE cpbot :*** Message to a b throttled due to flooding", nullptr, ""},
        {":irc.test 707 cpbot", nullptr, ""},
        {":irc.test 403 cpbot #chan :No such channel", nullptr, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const auto message = ParseIrcLine(row.line);
        ASSERT_TRUE(message.has_value());
        const auto refusal = ReadRefusal(*message, "cpbot", host::NetworkNames{});
        if (row.target == nullptr) {
            EXPECT_FALSE(refusal.has_value());
            continue;
        }
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->target, row.target);
        EXPECT_EQ(refusal->kind, row.kind);
    }
    EXPECT_EQ(LineTarget("PRIVMSG #a :x y"), "#a");
    EXPECT_EQ(LineTarget("NOTICE amy :x"), "amy");
    EXPECT_EQ(LineTarget("JOIN #a"), "");
}

// amy's line 1 in #a is refused: lines 2 and 3 are not sent, and carol and
// bob, who ask meanwhile, are answered in their turn. The refusal is logged without -v.
TEST_F(RefusedLinesTest, ARefusedFirstLineMeansNoSecondLine)
{
    struct Row {
        const char* name;
        std::string refusal;  // empty: none
        std::string logged;
    };
    const Row rows[] = {
        {"nothing refused", "", ""},
        {"target change", ":irc.test 707 cpbot #a :Targets changing too fast, message dropped", "(707)"},
        {"throttled", ":irc.test NOTICE cpbot :*** Message to #a throttled due to flooding", "(throttled)"},
        {"muted", ":irc.test 404 cpbot #a :Cannot send to channel", "(404)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        End();
        Begin({}, "multi-prefix", {"#a"});
        log_.Clear();
        Feed(":amy!~a@a.example PRIVMSG #a :" + ExampleRequest);
        for (int step = 0; step < 200 && FirstLinesTo("#a").empty(); ++step)
            RunUntil(now_ + milliseconds(50));
        ASSERT_EQ(FirstLinesTo("#a").size(), 1u) << log_.Text();
        if (!row.refusal.empty()) Feed(row.refusal);
        Feed(":carol!~c@c.example PRIVMSG cpbot :" + ExampleRequest);
        Feed(":bob!~b@b.example PRIVMSG cpbot :" + ExampleRequest);
        RunUntil(now_ + seconds(40));
        int to_a = 0;
        for (const Sent& sent : sent_) to_a += LineTarget(sent.line) == "#a";
        const bool refused = !row.refusal.empty();
        EXPECT_EQ(to_a, refused ? 1 : 3) << "a refused line 1 means no line 2";
        EXPECT_EQ(FirstLinesTo("carol").size(), 1u);
        EXPECT_EQ(FirstLinesTo("bob").size(), 1u);
        if (refused) {
            EXPECT_NE(log_.Text(LogLevel::Warning).find("refused our reply to #a " + row.logged),
                      std::string::npos)
                << log_.Text();
        }
        // The next reading in #a is tried again, whatever refused the last.
        Feed(":dave!~d@d.example PRIVMSG #a :" + ExampleRequest);
        RunUntil(now_ + seconds(20));
        to_a = 0;
        for (const Sent& sent : sent_) to_a += LineTarget(sent.line) == "#a";
        EXPECT_EQ(FirstLinesTo("#a").size(), 2u) << log_.Text();
        EXPECT_EQ(to_a, refused ? 4 : 6) << "every line of the next reading goes out";
    }
}

// A sender the server refused a line to in the last minute gets no busy
// notice: it would cost a target for nothing. The request waits all the same.
TEST_F(RefusedLinesTest, NoBusyNoticeToASenderRefusedLately)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "bob's first notice refused" : "nothing refused");
        End();
        Begin({}, "multi-prefix", {"#a"});
        const auto notices = [&] {
            return std::count_if(sent_.begin(), sent_.end(), [](const Sent& sent) {
                return sent.line.starts_with("NOTICE bob :" + BusyNotice);
            });
        };
        const auto run_until = [&](const auto& done) {
            for (int step = 0; step < 1200 && !done(); ++step) RunUntil(now_ + milliseconds(50));
        };
        Feed(":amy!~a@a.example PRIVMSG #a :" + ExampleRequest);
        RunUntil(now_ + seconds(1));
        Feed(":bob!~b@b.example PRIVMSG cpbot :" + ExampleRequest);
        run_until([&] { return notices() == 1; });
        ASSERT_EQ(notices(), 1) << log_.Text();
        const TimePoint first_notice = now_;
        if (refused) Feed(":irc.test 707 cpbot bob :Targets changing too fast, message dropped");
        run_until([&] { return FirstLinesTo("bob").size() == 1; });
        RunUntil(now_ + seconds(8));  // bob's reading is over
        Feed(":carol!~c@c.example PRIVMSG #a :" + ExampleRequest);
        RunUntil(now_ + seconds(1));
        Feed(":bob!~b@b.example PRIVMSG cpbot :" + ExampleRequest);
        run_until([&] { return FirstLinesTo("bob").size() == 2; });
        EXPECT_EQ(FirstLinesTo("bob").size(), 2u) << "he waited, and was answered, all the same";
        EXPECT_EQ(notices(), refused ? 1 : 2);
        if (!refused) {
            const auto second = std::find_if(sent_.rbegin(), sent_.rend(), [](const Sent& sent) {
                return sent.line.starts_with("NOTICE bob :" + BusyNotice);
            });
            EXPECT_LT(second->at - first_notice, RefusalMemory) << "the test asks again within the minute";
        }
    }
}

// While the server limits new targets (a 707 in the last minute), a busy
// notice to a nick who asked in a channel would spend one: it is held back,
// the log says so, and the sender gets their reading in turn. A nick that
// messaged the bot costs no target and is told to wait as before.
TEST_F(RefusedLinesTest, WhileTargetsAreScarceNoBusyNoticeSpendsOne)
{
    for (const bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "after a 707" : "nothing refused");
        End();
        // A send rate with room for notices between a reading's lines: the
        // test is about which notices are sent, not about the rate.
        settings_.output.interval = milliseconds(500);
        Begin({}, "multi-prefix", {"#a"});
        log_.Clear();
        const auto notices_to = [&](const std::string& nick) {
            return std::count_if(sent_.begin(), sent_.end(), [&](const Sent& sent) {
                return sent.line.starts_with("NOTICE " + nick + " :" + BusyNotice);
            });
        };
        const auto begun = [](const std::string& nick) {
            return std::find(ReadingsBegun.begin(), ReadingsBegun.end(), nick) != ReadingsBegun.end();
        };
        const auto run_until = [&](const auto& done) {
            for (int step = 0; step < 2400 && !done(); ++step) RunUntil(now_ + milliseconds(50));
        };
        // All ask while amy's reading goes on; the server has just refused
        // a line to bob for changing targets too fast.
        Feed(":amy!~a@a.example PRIVMSG #a :" + ExampleRequest);
        run_until([&] { return !FirstLinesTo("#a").empty(); });
        Feed(":bob!~b@b.example PRIVMSG #a :" + ExampleRequest);
        if (limited) Feed(":irc.test 707 cpbot bob :Targets changing too fast, message dropped");
        Feed(":carol!~c@c.example PRIVMSG #a :" + ExampleRequest);
        Feed(":dave!~d@d.example PRIVMSG cpbot :" + ExampleRequest);
        run_until([&] { return begun("bob") && begun("carol") && begun("dave"); });
        RunUntil(now_ + seconds(20));
        EXPECT_EQ(notices_to("carol"), limited ? 0 : 1);
        EXPECT_EQ(notices_to("dave"), 1) << "a nick that messaged the bot costs no target";
        EXPECT_TRUE(begun("carol")) << "she waited, and got her reading in turn";
        EXPECT_TRUE(begun("dave"));
        const bool logged =
            log_.Text(LogLevel::Info).find("no busy notice to carol: the server limits new targets") !=
            std::string::npos;
        EXPECT_EQ(logged, limited) << log_.Text();
    }
}

// A server with the target-change limit of large networks, scaled down: the
// bot may message a few new targets, one more every few seconds; a target
// it messaged before, or a nick that messaged it, costs nothing. Past that,
// 707 as such servers word it. #flooded refuses every line with the notice.
class TargetLimitedServer {
public:
    explicit TargetLimitedServer(TimePoint now) : refilled_(now) {}

    void MessagedBy(const std::string& nick) { known_.insert(nick); }
    // The server's answer to a line the bot sent, when it refuses it.
    std::optional<std::string> Refusal(const std::string& target, TimePoint now)
    {
        if (target == "#flooded")
            return ":irc.test NOTICE cpbot :*** Message to " + target + " throttled due to flooding";
        while (now - refilled_ >= Refill) {
            refilled_ += Refill;
            free_ = std::min(free_ + 1, MaxFree);
        }
        if (known_.contains(target)) return std::nullopt;
        if (free_ == 0)
            return ":irc.test 707 cpbot " + target + " :Targets changing too fast, message dropped";
        --free_;
        known_.insert(target);
        return std::nullopt;
    }

private:
    static constexpr int MaxFree = 4;
    static constexpr Duration Refill = seconds(10);
    int free_ = MaxFree;
    TimePoint refilled_;
    std::set<std::string> known_;
};

// 12 users ask within 33 s, 8 in channels of their own (one of them flooded)
// and 4 in private, on a server that lets the bot message 4 new targets and
// one more every 10 s: every ask gets its reading, a busy notice, or a
// refusal the log names; none gets nothing. No line goes to a target after
// the server refused one there.
TEST_F(RefusedLinesTest, OnATargetLimitedServerEveryAskGetsAnAnswerOrALoggedRefusal)
{
    std::vector<std::string> channels;
    for (int i = 0; i < 7; ++i) channels.push_back("#c" + std::to_string(i));
    channels.push_back("#flooded");
    End();
    Begin({}, "multi-prefix", channels);
    taken_ = sent_.size();
    log_.Clear();
    struct Ask {
        std::string nick, place;  // place: a channel, or the nick for a private ask
    };
    std::vector<Ask> asks;
    for (std::size_t i = 0; i < channels.size(); ++i) asks.push_back({"u" + std::to_string(i), channels[i]});
    for (int i = 0; i < 4; ++i) asks.push_back({"p" + std::to_string(i), "p" + std::to_string(i)});

    TargetLimitedServer server(now_);
    std::map<std::string, std::vector<std::string>> delivered;  // by target
    std::map<std::string, TimePoint> refused;                   // the first refusal, by target
    std::vector<std::string> after_refusal;
    const TimePoint begin = now_;
    std::size_t next_ask = 0;
    while (now_ < begin + seconds(200)) {
        if (next_ask < asks.size() && now_ >= begin + seconds(3) * static_cast<int>(next_ask)) {
            const Ask& ask = asks[next_ask++];
            const bool private_ask = ask.place == ask.nick;
            if (private_ask) server.MessagedBy(ask.nick);
            Feed(":" + ask.nick + "!~u@" + ask.nick + ".example PRIVMSG " +
                 (private_ask ? "cpbot" : ask.place) + " :" + ExampleRequest);
        }
        RunUntil(now_ + milliseconds(50));
        for (const Sent& sent : TakeSent()) {
            const std::string target(LineTarget(sent.line));
            if (target.empty()) continue;
            if (refused.contains(target)) after_refusal.push_back(sent.line);
            if (const auto refusal = server.Refusal(target, sent.at)) {
                refused.emplace(target, sent.at);
                Feed(*refusal);
            } else {
                delivered[target].push_back(sent.line.substr(sent.line.find(" :") + 2));
            }
        }
    }
    const auto got = [&](const std::string& target, const std::string& text) {
        const auto lines = delivered.find(target);
        return lines != delivered.end() &&
               std::any_of(lines->second.begin(), lines->second.end(),
                           [&](const std::string& line) { return line.starts_with(text); });
    };
    int readings = 0, notices = 0, refusals = 0;
    for (const Ask& ask : asks) {
        SCOPED_TRACE(ask.nick);
        const bool reading = got(ask.place, ExampleReading[0]);
        const bool notice = got(ask.nick, BusyNotice);
        const bool refusal = refused.contains(ask.place) || refused.contains(ask.nick);
        EXPECT_TRUE(reading || notice || refusal) << "got nothing";
        readings += reading;
        notices += notice;
        refusals += refusal && !reading;
    }
    EXPECT_TRUE(after_refusal.empty()) << after_refusal.front();
    const std::string logged = log_.Text(LogLevel::Info);
    EXPECT_NE(logged.find("(707)"), std::string::npos) << logged;
    EXPECT_NE(logged.find("#flooded (throttled)"), std::string::npos) << logged;
    std::printf("asks %zu: readings %d, busy notices %d, refused without a reading %d\n", asks.size(),
                readings, notices, refusals);
}

}  // namespace
}  // namespace biocompat::bot
