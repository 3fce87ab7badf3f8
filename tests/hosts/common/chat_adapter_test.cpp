#include "hosts/common/chat_adapter.h"

#include <gtest/gtest.h>

#include <vector>

#include "hosts/common/text_encoding.h"

namespace biocompat::host {
namespace {

using namespace std::chrono_literals;
using Clock = ChatAdapter::Clock;

struct Recorded {
    std::string text, destination, sender, fifth, sixth, seventh;
};

// A plug-in that records its calls and replies from a list, then with nothing.
class FakePlugin {
public:
    AnswerCall Answer()
    {
        return [this](const PluginCall& call) {
            calls.push_back({std::string(call.text), std::string(call.destination), std::string(call.sender),
                             std::string(call.fifth), std::string(call.sixth), std::string(call.seventh)});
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
        ChatAdapter adapter(plugin.Answer());
        adapter.OnMessage(row.message, "net", Clock::now());
        ASSERT_EQ(plugin.calls.size(), 1u);
        const Recorded& call = plugin.calls[0];
        EXPECT_EQ(call.text, Utf8ToCp1251(row.message.text));
        EXPECT_EQ(call.destination, Utf8ToCp1251(row.message.destination));
        EXPECT_EQ(call.sender, Utf8ToCp1251(row.message.nick));
        EXPECT_EQ(call.fifth, "PRIVMSG");
        EXPECT_EQ(call.sixth, row.sixth);
    }
}

TEST(ChatAdapter, PassesWindows1251TextAsItStands)
{
    FakePlugin plugin;
    ChatAdapter adapter(plugin.Answer());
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
        ChatAdapter adapter(plugin.Answer());
        EXPECT_EQ(adapter.OnTick(Clock::now()).line, row.line);
    }
}

TEST(ChatAdapter, WantsTicksOnlyWhileAnAnswerMayBeOnItsWay)
{
    FakePlugin plugin;
    ChatAdapter adapter(plugin.Answer());
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(adapter.WantsTicks(start));

    adapter.OnMessage({"hello", "#test", "bob", "bob@host"}, "net", start);
    EXPECT_TRUE(adapter.WantsTicks(start + 2400ms));
    EXPECT_EQ(adapter.OnTick(start + 2s).line, "");  // nothing released: no longer wait
    EXPECT_FALSE(adapter.WantsTicks(start + 2600ms));

    plugin.replies = {"", "", "PRIVMSG #test :line"};  // the message, a tick, then the line
    adapter.OnMessage({"!cp", "#test", "bob", "bob@host"}, "net", start + 10s);
    adapter.OnTick(start + 12s);
    EXPECT_EQ(adapter.OnTick(start + 12050ms).line, "PRIVMSG #test :line");
    EXPECT_TRUE(adapter.WantsTicks(start + 14500ms));  // a released line keeps it going
    EXPECT_FALSE(adapter.WantsTicks(start + 14600ms));
}

TEST(ChatAdapter, SendsReleasedLinesWhereTheRequestBeingAnsweredCameFrom)
{
    struct Row {
        const char* name;
        std::vector<std::string> replies;  // to the message on a, then to the one on b
        std::string released_to;
    };
    const Row rows[] = {
        {"a reading under way; b is told to wait", {"", "NOTICE bob :wait", "PRIVMSG #a :line"}, "a"},
        {"a plain line on a, then a request on b", {"", "PRIVMSG #b :first", "PRIVMSG #b :second"}, "b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePlugin plugin;
        plugin.replies = row.replies;
        ChatAdapter adapter(plugin.Answer());
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(adapter.OnMessage({"!cp", "#a", "ann", "ann@a"}, "a", start).route, "a");
        EXPECT_EQ(adapter.OnMessage({"!cp", "#b", "bob", "bob@b"}, "b", start + 1s).route, "b");
        const Outgoing tick = adapter.OnTick(start + 2s);
        EXPECT_FALSE(tick.line.empty());
        EXPECT_EQ(tick.route, row.released_to);
    }
}

}  // namespace
}  // namespace biocompat::host
