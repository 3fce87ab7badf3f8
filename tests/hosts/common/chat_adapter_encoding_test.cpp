// What the adapter hands the plug-in and what it sends of the replies: the
// network's UTF-8 turned to Windows-1251 and back.
#include "hosts/common/chat_adapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/common/text_encoding.h"

namespace biocompat::host {
namespace {

using Clock = ChatAdapter::Clock;

struct Recorded {
    // Owned copies, so the tests can look at a call after it has returned.
    std::string text, destination, sender, command, user_host, prefix;
};

// A plug-in that records its calls and replies from a list, then with nothing.
class FakePlugin {
public:
    // The function returned keeps a pointer to this object, so the plug-in must outlive the
    // adapter and stay where it is; the tests declare it first.
    AnswerCall Answer()
    {
        return [this](const PluginCall& call) {
            calls.push_back({std::string(call.text), std::string(call.destination), std::string(call.sender),
                             std::string(call.command), std::string(call.user_host),
                             std::string(call.prefix)});
            // One reply is used up per call, idle calls included, so a single listed reply answers
            // the message and the idle call after it gets nothing.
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
    // The sixth string falls back step by step: the user@host, then the nick if that is blank (" "
    // gives "bob"), then "unknown" if there is no nick either.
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
        // The expected text comes from the same converter, so this proves that the conversion is
        // applied, not that its table is right.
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
    // Its Cyrillic letters are the bytes D1 D0, which cannot be UTF-8: D1 would need a byte from
    // 80 to BF after it. Such text has to reach the plug-in unchanged.
    const std::string cp1251 = Utf8ToCp1251("!СР 11.11.1981 12.12.1980");
    adapter.OnMessage({cp1251, "#test", "bob", "bob@host"}, "net", Clock::now());
    EXPECT_EQ(plugin.calls.at(0).text, cp1251);
}

TEST(ChatAdapter, SendsOnlyTheTwoReplyFormsInUtf8)
{
    struct Row {
        std::string reply, line;
    };
    // Only PRIVMSG and NOTICE with a recipient go out. CR and LF are dropped, so "one\r\nQUIT
    // :two" stays a single message, "oneQUIT :two", and cannot slip in a second command.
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
        // An empty expected line stands for nothing sent.
        EXPECT_EQ(sent.empty() ? "" : sent[0].line, row.line);
        EXPECT_LE(sent.size(), 1u);
    }
}

}  // namespace
}  // namespace biocompat::host
