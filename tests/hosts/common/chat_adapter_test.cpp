#include "hosts/common/chat_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "hosts/common/text_encoding.h"

namespace biocompat::host {
namespace {

using namespace std::chrono_literals;
using Clock = ChatAdapter::Clock;

// The plug-in's busy notice to nick, as it writes it and as it goes out.
std::string BusyFor(std::string_view nick)
{
    return Utf8ToCp1251("NOTICE " + std::string(nick) + " :Подождите, выполняется предыдущий запрос!");
}
std::string BusyLine(std::string_view nick) { return Cp1251ToUtf8(BusyFor(nick)); }

// A plug-in that queues a reading of three lines on "!cp" and releases them
// as the real one does: on an idle call more than 2000 ms after its last
// release (the first at once), with the busy notice for a request meanwhile;
// a reading goes to the channel it was asked in, or to whoever asked in private.
class PacedPlugin {
public:
    explicit PacedPlugin(Clock::time_point start) : last_(start - 1h) {}
    AnswerCall Answer(const Clock::time_point& now)
    {
        return [this, &now](const PluginCall& call) -> std::string {
            if (!call.text.empty()) {
                if (!call.text.starts_with("!cp")) return {};
                if (left_ > 0) return BusyFor(call.sender);
                target_ = std::string(call.destination.starts_with('#') ? call.destination : call.sender);
                left_ = 3;
                return {};
            }
            if (left_ == 0 || now - last_ <= 2000ms) return {};
            last_ = now;
            return "PRIVMSG " + target_ + " :line " + std::to_string(4 - left_--);
        };
    }
    void Queue(std::string target, int lines)
    {
        target_ = std::move(target);
        left_ = lines;
    }

private:
    Clock::time_point last_;
    std::string target_;
    int left_ = 0;
};

// Runs the idle calls when NextIdle says, on a fake clock, until settled.
struct IdleRun {
    std::vector<std::pair<Clock::duration, RoutedLine>> sent;  // since start
};

IdleRun RunIdle(ChatAdapter& adapter, Clock::time_point& now, Clock::time_point start)
{
    IdleRun run;
    for (int calls = 0; calls < 1000 && adapter.NextIdle(); ++calls) {
        now = std::max(now, *adapter.NextIdle());
        for (RoutedLine& out : adapter.OnIdle(now)) run.sent.emplace_back(now - start, std::move(out));
    }
    EXPECT_FALSE(adapter.NextIdle().has_value()) << "still busy";
    return run;
}

TEST(ChatAdapter, SendsTheFirstLineWithTheMessageThenPacesAndSleeps)
{
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    PacedPlugin plugin(start);
    ChatAdapter adapter(plugin.Answer(now), start);
    RunIdle(adapter, now, start);  // nothing held from before
    now = start + 10s;
    const auto first = adapter.OnMessage({"!cp 1 2", "#test", "bob", "bob@host"}, "net", now);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].line, "PRIVMSG #test :line 1");
    EXPECT_EQ(first[0].route, "net");
    const IdleRun run = RunIdle(adapter, now, start + 10s);
    ASSERT_EQ(run.sent.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run.sent[i].second.line, "PRIVMSG #test :line " + std::to_string(i + 2));
        EXPECT_GT(run.sent[i].first, (i + 1) * 2000ms);
        EXPECT_LT(run.sent[i].first, (i + 1) * 2100ms);
    }
    // Settled: no idle call until the next message.
    EXPECT_LT(now - start, 10s + 6500ms);
}

TEST(ChatAdapter, WithTheSendGateThePluginKeepsItsPaceAndEachLineWaitsForTheLastToGo)
{
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    PacedPlugin plugin(start);
    const AnswerCall paced = plugin.Answer(now);
    std::vector<Clock::duration> released;  // when the plug-in gave each line, since start
    ChatAdapter adapter(
        [&](const PluginCall& call) {
            std::string reply = paced(call);
            if (call.text.empty() && !reply.empty()) released.push_back(now - start);
            return reply;
        },
        start, {.fair = {}, .host_reports_sent = true});
    RunIdle(adapter, now, start);
    // The program's queue sends each line 1.5 s after it was given.
    std::vector<std::pair<Clock::duration, std::string>> given;
    std::optional<Clock::time_point> sends_at;
    const auto take = [&](const std::vector<RoutedLine>& lines) {
        for (const RoutedLine& line : lines) {
            EXPECT_FALSE(sends_at.has_value()) << "a line given while the last was not sent";
            given.emplace_back(now - start, line.line);
            sends_at = now + 1500ms;
        }
    };
    now = start + 10s;
    take(adapter.OnMessage({"!cp 1 2", "#test", "bob", "bob@host"}, "net", now));
    for (int steps = 0; steps < 1000 && (adapter.NextIdle() || sends_at); ++steps) {
        const auto idle = adapter.NextIdle();
        if (sends_at && (!idle || *sends_at <= *idle)) {
            now = std::max(now, *std::exchange(sends_at, std::nullopt));
            adapter.LineSent(now);
        } else {
            now = std::max(now, *idle);
            take(adapter.OnIdle(now));
        }
    }
    ASSERT_EQ(given.size(), 3u);
    ASSERT_EQ(released.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(given[i].second, "PRIVMSG #test :line " + std::to_string(i + 1));
        if (i == 0) continue;
        // Called at its own pace, whatever the queue: the call that ends the
        // reading, too, comes when the plug-in can tell.
        EXPECT_LT(released[i] - released[i - 1], 2100ms);
        // Given only once the line before has gone, a gap later.
        EXPECT_GE(given[i].first - given[i - 1].first, 1500ms + PluginDriver::LineGap);
    }
}

TEST(ChatAdapter, SendsAReadingWhereItsRequestCameFromAndBusyNoticesWhereTheyWereAsked)
{
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    PacedPlugin plugin(start);
    ChatAdapter adapter(plugin.Answer(now), start);
    RunIdle(adapter, now, start);
    now = start + 5s;
    EXPECT_TRUE(adapter.OnMessage({"hello", "#b", "bob", "bob@b"}, "b", now).empty());
    const auto first = adapter.OnMessage({"!cp 1 2", "#a", "ann", "ann@a"}, "a", now);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].route, "a");
    now += 500ms;
    const auto busy = adapter.OnMessage({"!cp 1 2", "#b", "bob", "bob@b"}, "b", now);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_TRUE(busy[0].line.starts_with(BusyLine("bob") + " ")) << "kept, with its place: " << busy[0].line;
    EXPECT_EQ(busy[0].route, "b");
    // ann's reading on a, then bob's, which waited, on b.
    const auto sent = RunIdle(adapter, now, start).sent;
    ASSERT_EQ(sent.size(), 5u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].second.route, i < 2 ? "a" : "b");
        EXPECT_EQ(sent[i].second.line.substr(0, 10), i < 2 ? "PRIVMSG #a" : "PRIVMSG #b");
    }
}

TEST(ChatAdapter, AStoppedRouteGetsNothingMoreOfItsReadingAndTheNextRequestIsAnswered)
{
    struct Row {
        const char* name;
        bool stop_before_first_line;
    };
    for (const Row row :
         {Row{"stopped during the reading", false}, Row{"stopped before its first line", true}}) {
        SCOPED_TRACE(row.name);
        const Clock::time_point start = Clock::now();
        Clock::time_point now = start;
        PacedPlugin plugin(start);
        ChatAdapter adapter(plugin.Answer(now), start);
        RunIdle(adapter, now, start);
        now = start + 5s;
        if (row.stop_before_first_line) {
            // A line just released holds the next reading's first line back.
            plugin.Queue("#x", 1);
            adapter.driver().Resume(now);              // queued unasked
            ASSERT_TRUE(adapter.OnIdle(now).empty());  // goes nowhere: begun before
            now += 100ms;
            EXPECT_TRUE(adapter.OnMessage({"!cp 1 2", "#a", "ann", "ann@a"}, "a", now).empty());
        } else {
            EXPECT_EQ(adapter.OnMessage({"!cp 1 2", "#a", "ann", "ann@a"}, "a", now).size(), 1u);
        }
        adapter.EndRoute("a");
        EXPECT_TRUE(RunIdle(adapter, now, start).sent.empty());
        // The plug-in is free again, and the next request's reading goes out whole.
        const auto first = adapter.OnMessage({"!cp 1 2", "#b", "bob", "bob@b"}, "b", now);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].route, "b");
        EXPECT_EQ(RunIdle(adapter, now, start).sent.size(), 2u);
    }
}

TEST(ChatAdapter, LinesHeldFromBeforeTheAdapterGoNowhere)
{
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    PacedPlugin plugin(start);
    plugin.Queue("#old", 2);  // a reading cut by an unload, the library still loaded
    ChatAdapter adapter(plugin.Answer(now), start);
    ASSERT_TRUE(adapter.NextIdle().has_value());
    EXPECT_EQ(*adapter.NextIdle(), start);
    // A request meanwhile is told to wait; the old lines go nowhere.
    now += 100ms;
    const auto busy = adapter.OnMessage({"!cp 1 2", "#a", "ann", "ann@a"}, "a", now);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_TRUE(busy[0].line.starts_with(BusyLine("ann") + " ")) << busy[0].line;
    // Her request waited: once the old lines are out, her reading follows, whole.
    const auto sent = RunIdle(adapter, now, start).sent;
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& [at, out] : sent) {
        EXPECT_EQ(out.route, "a");
        EXPECT_TRUE(out.line.starts_with("PRIVMSG #a :line ")) << out.line;
    }
}

// Someone on a network, in a channel.
struct Who {
    const char* nick;
    const char* route;
    const char* channel;
    const char* account = "";
    bool trusted = false;
    // In a channel shared with the program for this long before asking
    // (Forever: there when it joined); none: in none.
    std::optional<Clock::duration> in_channel = {};
};

constexpr Clock::duration Forever = Clock::duration::max();

// An adapter on a PacedPlugin and a fake clock, keeping all it sent.
struct Session {
    Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    PacedPlugin plugin{start};
    ChatAdapter adapter{plugin.Answer(now), start};
    std::vector<RoutedLine> sent;

    Session() { Settle(); }
    void Say(const Who& who, const std::string& text)
    {
        std::optional<Clock::time_point> since;
        if (who.in_channel)
            since = *who.in_channel == Forever ? ChatAdapter::SinceJoined : now - *who.in_channel;
        for (RoutedLine& out :
             adapter.OnMessage({text, who.channel, who.nick, std::string(who.nick) + "@" + who.route,
                                who.account, who.trusted, since},
                               who.route, now))
            sent.push_back(std::move(out));
    }
    void Ask(const Who& who) { Say(who, "!cp 1 2"); }
    // Idle calls as NextIdle says, up to until (or until nothing is due).
    void RunUntil(std::optional<Clock::time_point> until)
    {
        for (int calls = 0; calls < 10000 && adapter.NextIdle() && (!until || *adapter.NextIdle() <= *until);
             ++calls) {
            now = std::max(now, *adapter.NextIdle());
            for (RoutedLine& out : adapter.OnIdle(now)) sent.push_back(std::move(out));
        }
        if (until) now = std::max(now, *until);
    }
    void Settle()
    {
        RunUntil(std::nullopt);
        EXPECT_FALSE(adapter.NextIdle().has_value()) << "still busy";
    }
    // "route channel" of each reading, in the order they began.
    std::vector<std::string> Readings() const
    {
        std::vector<std::string> readings;
        for (const RoutedLine& out : sent)
            if (out.line.ends_with(" :line 1"))
                readings.push_back(out.route + " " + out.line.substr(8, out.line.size() - 16));
        return readings;
    }
    std::size_t Notices(std::string_view nick) const
    {
        return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](const RoutedLine& out) {
            return out.line.starts_with(BusyLine(nick));
        }));
    }
};

TEST(ChatAdapter, ServesWhoWaitsInTheFairOrderWithOneNoticeEach)
{
    struct Row {
        const char* name;
        std::vector<Who> chatted;  // plain chat before anyone asks
        std::vector<Who> waiting;  // asking while ann's reading goes out
        std::vector<Who> late;     // asking once it has ended, as the plug-in is free
        std::vector<std::string> readings;
    };
    const Who ann{"ann", "a", "#a"}, bob{"bob", "b", "#b"}, carl{"carl", "a", "#c"},
        dave{"dave", "b", "#d", "dave"};
    const Row rows[] = {
        {"in the order they asked, over both networks", {}, {bob, carl}, {}, {"a #a", "b #b", "a #c"}},
        {"one who just had a reading after one who had none", {}, {ann, bob}, {}, {"a #a", "b #b", "a #a"}},
        {"one logged in to an account first", {}, {bob, dave}, {}, {"a #a", "b #d", "b #b"}},
        {"the latest request of one who asks twice", {}, {bob, {"bob", "b", "#e"}}, {}, {"a #a", "b #e"}},
        {"one who waits before a newcomer as the plug-in is free",
         {},
         {bob},
         {carl},
         {"a #a", "b #b", "a #c"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Session session;
        for (const Who& who : row.chatted) session.Say(who, "hello");
        session.Ask(ann);
        ASSERT_EQ(session.Readings().size(), 1u);  // its first line at once
        for (const Who& who : row.waiting) {
            session.RunUntil(session.now + 500ms);
            const std::size_t before = session.sent.size();
            session.Ask(who);
            // Told to wait once, however often asked.
            EXPECT_LE(session.sent.size(), before + 1);
        }
        if (!row.late.empty()) {
            // Her last line, and the idle call that finds the reading over.
            session.RunUntil(session.start + 10s);
            ASSERT_EQ(session.adapter.waiting(session.now), row.waiting.size());
            for (const Who& who : row.late) session.Ask(who);
        }
        session.Settle();
        EXPECT_EQ(session.Readings(), row.readings);
        for (const Who& who : row.waiting) {
            if (std::string_view(who.nick) != "ann") {
                EXPECT_EQ(session.Notices(who.nick), 1u) << who.nick;
            }
        }
        EXPECT_EQ(session.adapter.waiting(session.now), 0u);
    }
}

// What the program knows of a sender in its channels ranks them: voice or
// more first, then an account, then time in a channel, whoever asked first.
TEST(ChatAdapter, RanksWhoWaitsByVoiceThenAccountThenTimeInAChannel)
{
    struct Row {
        const char* name;
        Who first, second;  // asking in this order while ann's reading goes out
    };
    const Who bob{"bob", "b", "#b"};
    const Row rows[] = {
        {"voiced after one who is not", bob, {"carl", "a", "#c", "", true, 0s}},
        {"voiced after one logged in",
         {"dave", "b", "#d", "dave", false, Forever},
         {"carl", "a", "#c", "", true, 0s}},
        {"logged in after one settled", {"dave", "b", "#d", "", false, Forever}, {"carl", "a", "#c", "carl"}},
        {"there when the program joined, after a newcomer",
         {"dave", "b", "#d", "", false, 1min},
         {"carl", "a", "#c", "", false, Forever}},
        {"five minutes in a channel, after four",
         {"dave", "b", "#d", "", false, 4min},
         {"carl", "a", "#c", "", false, 5min}},
        {"in a channel, after one in none", bob, {"carl", "a", "#c", "", false, 6min}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Session session;
        session.Ask({"ann", "a", "#a"});
        session.RunUntil(session.now + 500ms);
        session.Ask(row.first);
        session.RunUntil(session.now + 500ms);
        session.Ask(row.second);
        session.Settle();
        EXPECT_EQ(session.Readings(),
                  (std::vector<std::string>{"a #a", std::string(row.second.route) + " " + row.second.channel,
                                            std::string(row.first.route) + " " + row.first.channel}));
    }
}

// The time it takes to be settled is the adapter's setting.
TEST(ChatAdapter, TakesTheSettledTimeFromItsSetting)
{
    Session session;
    session.adapter.SetSettledAfter(30s);
    session.Ask({"ann", "a", "#a"});
    session.RunUntil(session.now + 500ms);
    session.Ask({"bob", "b", "#b", "", false, 20s});
    session.RunUntil(session.now + 500ms);
    session.Ask({"carl", "a", "#c", "", false, 30s});
    session.Settle();
    EXPECT_EQ(session.Readings(), (std::vector<std::string>{"a #a", "a #c", "b #b"}));
}

// Carl says a '!' word the plug-in does not know just before bob asks, at
// every moment as ann's reading ends: he is not taken for the one who had
// the reading, so, asking before eve, he still goes before her.
TEST(ChatAdapter, AWordJustBeforeARequestDoesNotTakeItsReading)
{
    const Who ann{"ann", "a", "#a"}, carl{"carl", "a", "#a"}, bob{"bob", "a", "#a"}, eve{"eve", "a", "#x"};
    for (int tenth = 62; tenth <= 90; tenth += 2) {
        SCOPED_TRACE(tenth * 100);
        Session session;
        session.Ask(ann);
        session.RunUntil(session.start + tenth * 100ms);
        session.Say(carl, "!hi");
        session.RunUntil(session.now + 100ms);
        session.Ask(bob);
        session.RunUntil(session.now + 3s);
        ASSERT_EQ(session.Readings().size(), 2u) << "bob's reading is under way";
        session.Ask(carl);
        session.RunUntil(session.now + 500ms);
        session.Ask(eve);
        session.Settle();
        EXPECT_EQ(session.Readings(), (std::vector<std::string>{"a #a", "a #a", "a #a", "a #x"}));
    }
}

// A request on another network, at any moment as ann's reading ends, has
// its reading sent there, not where hers went.
TEST(ChatAdapter, AReadingBegunAsTheLastEndsGoesWhereItWasAskedFor)
{
    const Who ann{"ann", "a", "#a"}, bob{"bob", "b", "#b"};
    for (int tenth = 62; tenth <= 90; tenth += 2) {
        SCOPED_TRACE(tenth * 100);
        Session session;
        session.Ask(ann);
        session.RunUntil(session.start + tenth * 100ms);
        session.Ask(bob);
        session.Settle();
        EXPECT_EQ(session.Readings(), (std::vector<std::string>{"a #a", "b #b"}));
    }
}

TEST(ChatAdapter, ARouteThatStopsLeavesNoRequestWaiting)
{
    Session session;
    session.Ask({"ann", "a", "#a"});
    session.RunUntil(session.now + 500ms);
    session.Ask({"bob", "b", "#b"});
    ASSERT_EQ(session.Notices("bob"), 1u);
    session.adapter.EndRoute("b");
    session.Settle();
    EXPECT_EQ(session.Readings(), std::vector<std::string>{"a #a"});
    EXPECT_EQ(session.sent.size(), 4u);  // her three lines and bob's notice
}

TEST(ChatAdapter, ForgetsARequestThatWaitedTooLong)
{
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    PacedPlugin plugin(start);
    // A reading that goes on for longer than a request may wait.
    plugin.Queue("#old", 40);
    ChatAdapter adapter(plugin.Answer(now), start, {.fair = {.wait = 30s}});
    now += 100ms;
    ASSERT_EQ(adapter.OnMessage({"!cp 1 2", "#a", "ann", "ann@a"}, "a", now).size(), 1u);  // told to wait
    const IdleRun run = RunIdle(adapter, now, start);
    EXPECT_TRUE(run.sent.empty());
    EXPECT_EQ(adapter.waiting(now), 0u);
}

}  // namespace
}  // namespace biocompat::host
