#include "hosts/common/chat_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "hosts/common/text_encoding.h"

namespace biocompat::host {
namespace {

using namespace std::chrono_literals;
using Clock = ChatAdapter::Clock;

struct Recorded {
    std::string text, destination, sender, command, user_host, prefix;
};

// A plug-in that records its calls and replies from a list, then with nothing.
class FakePlugin {
public:
    AnswerCall Answer()
    {
        return [this](const PluginCall& call) {
            calls.push_back({std::string(call.text), std::string(call.destination), std::string(call.sender),
                             std::string(call.command), std::string(call.user_host),
                             std::string(call.prefix)});
            if (replies.empty()) return std::string();
            std::string reply = replies.front();
            replies.erase(replies.begin());
            return reply;
        };
    }
    std::vector<Recorded> calls;
    std::vector<std::string> replies;
};

TEST(ChatAdapter, GivesThePluginWindows1251AndANonBlankSixth)
{
    struct Row {
        const char* name;
        ChatMessage message;
        std::string sixth;
    };
    const Row rows[] = {
        {"user@host", {"!ср 11.11.1981", "#тест", "боб", "bob@example.org"}, "bob@example.org"},
        {"blank user@host", {"!cp", "#test", "bob", " "}, "bob"},
        {"nothing at all", {"!cp", "#test", "", ""}, "unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePlugin plugin;
        ChatAdapter adapter(plugin.Answer(), Clock::now());
        adapter.OnMessage(row.message, "net", Clock::now());
        // The message, then the idle call right after it (every string empty).
        ASSERT_EQ(plugin.calls.size(), 2u);
        EXPECT_EQ(plugin.calls[1].text + plugin.calls[1].user_host + plugin.calls[1].command, "");
        const Recorded& call = plugin.calls[0];
        EXPECT_EQ(call.text, Utf8ToCp1251(row.message.text));
        EXPECT_EQ(call.destination, Utf8ToCp1251(row.message.destination));
        EXPECT_EQ(call.sender, Utf8ToCp1251(row.message.nick));
        EXPECT_EQ(call.command, "PRIVMSG");
        EXPECT_EQ(call.user_host, row.sixth);
    }
}

TEST(ChatAdapter, PassesWindows1251TextAsItStands)
{
    FakePlugin plugin;
    ChatAdapter adapter(plugin.Answer(), Clock::now());
    const std::string cp1251 = Utf8ToCp1251("!СР 11.11.1981 12.12.1980");
    adapter.OnMessage({cp1251, "#test", "bob", "bob@host"}, "net", Clock::now());
    EXPECT_EQ(plugin.calls.at(0).text, cp1251);
}

TEST(ChatAdapter, SendsOnlyTheTwoReplyFormsInUtf8)
{
    struct Row {
        std::string reply, line;
    };
    const Row rows[] = {
        {Utf8ToCp1251("PRIVMSG #test :Совместимость"), "PRIVMSG #test :Совместимость"},
        {Utf8ToCp1251("NOTICE bob :Подождите"), "NOTICE bob :Подождите"},
        {"PRIVMSG #test :one\r\nQUIT :two", "PRIVMSG #test :oneQUIT :two"},
        {"PRIVMSG  :no one to send it to", ""},
        {"QUIT :bye", ""},
        {"JOIN #elsewhere", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        FakePlugin plugin;
        plugin.replies = {row.reply};
        ChatAdapter adapter(plugin.Answer(), Clock::now());
        const auto sent = adapter.OnMessage({"hello", "#test", "bob", "bob@host"}, "net", Clock::now());
        EXPECT_EQ(sent.empty() ? "" : sent[0].line, row.line);
        EXPECT_LE(sent.size(), 1u);
    }
}

// A plug-in that queues a reading of three lines on "!cp" and releases them
// as the real one does: on an idle call more than 2000 ms after its last
// release (the first at once), with the busy notice for a request meanwhile.
class PacedPlugin {
public:
    explicit PacedPlugin(Clock::time_point start) : last_(start - 1h) {}
    AnswerCall Answer(const Clock::time_point& now)
    {
        return [this, &now](const PluginCall& call) -> std::string {
            if (!call.text.empty()) {
                if (!call.text.starts_with("!cp")) return {};
                if (left_ > 0) return "NOTICE " + std::string(call.sender) + " :busy";
                target_ = std::string(call.destination);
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
        if (auto out = adapter.OnIdle(now)) run.sent.emplace_back(now - start, *out);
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
    EXPECT_EQ(busy[0].line, "NOTICE bob :busy");
    EXPECT_EQ(busy[0].route, "b");
    for (const auto& [at, out] : RunIdle(adapter, now, start).sent) EXPECT_EQ(out.route, "a") << out.line;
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
            ASSERT_FALSE(adapter.OnIdle(now).has_value());  // goes nowhere: begun before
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
    EXPECT_EQ(busy[0].line, "NOTICE ann :busy");
    EXPECT_TRUE(RunIdle(adapter, now, start).sent.empty());
    EXPECT_EQ(adapter.OnMessage({"!cp 1 2", "#a", "ann", "ann@a"}, "a", now).size(), 1u);
}

}  // namespace
}  // namespace biocompat::host
