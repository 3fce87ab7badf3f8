/*
 * Checks both directions of the console's chat: a typed line becomes the event handed to the
 * plug-in, and a reply line becomes the text shown to the user. Typed lines and names come in as
 * UTF-8 and the event leaves in Windows-1251; replies go the other way, except in raw mode. Both
 * tests walk a table and name the failing row in the trace.
 */
#include "hosts/console/chat_view.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/cp1251.h"

namespace biocompat::console {
namespace {

using biocompat::testing::Cp1251;

// The line and the identity are given in UTF-8. No event means that the line is dropped and
// nothing goes to the plug-in.
struct EventCase {
    const char* name;
    std::string line;
    ChatIdentity identity;
    std::optional<ChatEvent> event;  // in Windows-1251
};

const ChatIdentity Default;
// The names are converted like the text, so the expected events hold them in Windows-1251, and the
// sender's host part is the nick with "@console" added.
const ChatIdentity Russian{"#\xd0\xba\xd0\xbe\xd0\xbc", "\xd0\x92\xd0\xb0\xd1\x81\xd1\x8f",
                           "\xd0\xb1\xd0\xbe\xd1\x82"};

// A private message has the bot's nick as its destination instead of the channel. Just one blank
// after /msg is taken away: "/msg  a " leaves " a ", while a text of nothing but blanks gives no
// event.
const EventCase EventCases[] = {
    {"channel line", "!cp 11.11.1981 12.12.1980", Default,
     ChatEvent{"!cp 11.11.1981 12.12.1980", "#console", "you", "you@console"}},
    {"Russian text", "!\xd1\x81\xd1\x80 x", Default,
     ChatEvent{"!\xf1\xf0 x", "#console", "you", "you@console"}},
    {"invalid UTF-8 taken as Windows-1251", "!\xd1\xd0 x\xff", Default,
     ChatEvent{"!\xd1\xd0 x\xff", "#console", "you", "you@console"}},
    {"no Windows-1251 form", "!cp \xf0\x9f\x98\x80.", Default,
     ChatEvent{"!cp ?.", "#console", "you", "you@console"}},
    {"private message", "/msg !cp", Default, ChatEvent{"!cp", "biocompat", "you", "you@console"}},
    {"private message in capitals", "/MSG !cp", Default, ChatEvent{"!cp", "biocompat", "you", "you@console"}},
    {"private text keeps its blanks", "/msg  a ", Default,
     ChatEvent{" a ", "biocompat", "you", "you@console"}},
    {"/msg glued to a word is a channel line", "/msgx", Default,
     ChatEvent{"/msgx", "#console", "you", "you@console"}},
    {"names in Russian", "hi", Russian,
     ChatEvent{"hi", "#\xea\xee\xec", "\xc2\xe0\xf1\xff", "\xc2\xe0\xf1\xff@console"}},
    {"private message to a Russian nick", "/msg hi", Russian,
     ChatEvent{"hi", "\xe1\xee\xf2", "\xc2\xe0\xf1\xff", "\xc2\xe0\xf1\xff@console"}},
    {"empty line", "", Default, std::nullopt},
    {"blank line", " \t ", Default, std::nullopt},
    {"/msg without a text", "/msg", Default, std::nullopt},
    {"/msg with blanks only", "/msg   ", Default, std::nullopt},
};

TEST(ChatEventFor, MakesAChannelOrPrivateMessage)
{
    for (const auto& row : EventCases) {
        SCOPED_TRACE(row.name);
        const auto event = ChatEventFor(row.line, row.identity);
        ASSERT_EQ(event.has_value(), row.event.has_value());
        // Past the assertion both sides agree, so a missing event here was expected and has no
        // fields to compare.
        if (!event) continue;
        EXPECT_EQ(event->text, row.event->text);
        EXPECT_EQ(event->destination, row.event->destination);
        EXPECT_EQ(event->sender, row.event->sender);
        EXPECT_EQ(event->user_host, row.event->user_host);
    }
}

struct ShowCase {
    const char* name;
    std::string reply;  // as the plug-in writes it
    OutputMode mode;
    const char* bot_nick;
    std::string shown;
};

// Plain drops the colour codes, Ansi turns colour 04 into the escape 0;91 and resets at the end,
// and Raw passes codes and Windows-1251 bytes through, so "я" stays 0xFF. A notice shows the bot
// between dashes and no target. A line that is neither form is converted and shown whole, without
// a nick.
const ShowCase ShowCases[] = {
    {"channel line",
     "PRIVMSG #console :\x03"
     "10" +
         Cp1251("Привет"),
     OutputMode::Plain, "biocompat", "[#console] <biocompat> Привет\n"},
    {"private line", "PRIVMSG you :x", OutputMode::Plain, "biocompat", "[you] <biocompat> x\n"},
    {"notice", "NOTICE you :" + Cp1251("Подождите"), OutputMode::Plain, "biocompat",
     "-biocompat- Подождите\n"},
    {"another bot nick", "PRIVMSG #c :x", OutputMode::Plain, "helper", "[#c] <helper> x\n"},
    {"Russian target", "PRIVMSG " + Cp1251("Вася") + " :x", OutputMode::Plain, "biocompat",
     "[Вася] <biocompat> x\n"},
    {"colours on a terminal",
     "PRIVMSG #c :\x03"
     "04" +
         Cp1251("я"),
     OutputMode::Ansi, "biocompat", "[#c] <biocompat> \x1b[0;91mя\x1b[0m\n"},
    {"raw line as written",
     "PRIVMSG #c :\x03"
     "04" +
         Cp1251("я"),
     OutputMode::Raw, "biocompat",
     "PRIVMSG #c :\x03"
     "04\xff\n"},
    {"line of another form", "PING " + Cp1251("я"), OutputMode::Plain, "biocompat", "PING я\n"},
};

TEST(ShowReply, ShowsTheReplyAsAChatWindowDoes)
{
    for (const auto& row : ShowCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ShowReply(row.reply, row.mode, row.bot_nick), row.shown);
    }
}

}  // namespace
}  // namespace biocompat::console
