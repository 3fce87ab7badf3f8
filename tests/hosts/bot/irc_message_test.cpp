/*
 * Checks parsing and encoding of IRC lines with tables of literal lines, and ties the two together
 * with a round trip. ParseIrcLine and EncodeIrcLine both return an optional, empty when the line
 * has no command or could not be written unambiguously. Text is treated as bytes: NUL and invalid
 * UTF-8 must survive parsing, while NUL, CR and LF must not survive encoding.
 */
#include "hosts/bot/irc/irc_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace biocompat::bot {
namespace {

using namespace std::string_literals;

// The s suffix keeps the bytes after the NUL, which a plain literal would lose on conversion. The
// encoder's table holds only a string_view of this text, so it must be a constant that outlives
// the table, not a temporary.
const std::string kEmbeddedNul = "a\r\nQUIT :x\0y"s;

TEST(ParseIrcLine, SplitsPrefixCommandAndParameters)
{
    struct Row {
        const char* name;
        std::string line;
        std::string prefix;
        std::string command;
        std::vector<std::string> params;
    };
    // Runs of spaces separate the parts, but spaces inside the trailing parameter are kept. Only
    // its first colon is a marker: '::-) a:b' gives ':-) a:b'.
    const Row rows[] = {
        {"command only", "PING", "", "PING", {}},
        {"trailing", "PING :irc.example.org", "", "PING", {"irc.example.org"}},
        {"full",
         ":bob!~b@host.example PRIVMSG #chan :!cp 11.11.1981 12.12.1980",
         "bob!~b@host.example",
         "PRIVMSG",
         {"#chan", "!cp 11.11.1981 12.12.1980"}},
        {"numeric", ":irc.example 001 bot :Welcome to IRC", "irc.example", "001", {"bot", "Welcome to IRC"}},
        {"middle parameters", ":s 353 bot = #chan :a b", "s", "353", {"bot", "=", "#chan", "a b"}},
        {"empty trailing", "PRIVMSG #chan :", "", "PRIVMSG", {"#chan", ""}},
        {"colon inside trailing", "PRIVMSG #c ::-) a:b", "", "PRIVMSG", {"#c", ":-) a:b"}},
        {"tags skipped",
         "@time=2026-01-01T00:00:00Z;msgid=x :n!u@h PRIVMSG #c :hi",
         "n!u@h",
         "PRIVMSG",
         {"#c", "hi"}},
        {"tags without prefix", "@a=b PING :x", "", "PING", {"x"}},
        {"line end dropped", "PING :x\r\n", "", "PING", {"x"}},
        {"repeated spaces", ":p   NOTICE   bot   :hi  there ", "p", "NOTICE", {"bot", "hi  there "}},
        {"trailing spaces after middle", "JOIN #chan   ", "", "JOIN", {"#chan"}},
        {"prefix without bang",
         ":irc.example NOTICE * :*** Looking up",
         "irc.example",
         "NOTICE",
         {"*", "*** Looking up"}},
        {"NUL byte kept in text", "PRIVMSG #c :a\0b"s, "", "PRIVMSG", {"#c", "a\0b"s}},
        {"invalid UTF-8 kept", "PRIVMSG #c :\xff\xfe", "", "PRIVMSG", {"#c", "\xff\xfe"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto message = ParseIrcLine(row.line);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->prefix, row.prefix);
        EXPECT_EQ(message->command, row.command);
        EXPECT_EQ(message->params, row.params);
    }
}

TEST(ParseIrcLine, RefusesLinesWithoutCommand)
{
    const char* const rows[] = {"", "\r\n", "   ", ":prefix-only", ":prefix ", "@tags-only", "@tags :prefix"};
    for (const char* line : rows) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ParseIrcLine(line).has_value());
    }
}

TEST(ParseIrcLine, ParamBeyondTheEndIsEmpty)
{
    // There are no parameters here, so even index 0 is past the end.
    const auto message = ParseIrcLine("PRIVMSG");
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->Param(0), "");
    EXPECT_EQ(message->Param(5), "");
}

TEST(Prefix, NickAndUserHost)
{
    struct Row {
        const char* prefix;
        const char* nick;
        const char* user_host;
    };
    // The nick ends at the first '!' or '@', but the second part needs a '!': 'bob@host' gives
    // 'bob' and an empty user_host, while '!@' gives an empty nick and '@'.
    const Row rows[] = {
        {"bob!~b@host.example", "bob", "~b@host.example"},
        {"irc.example.org", "irc.example.org", ""},
        {"bob@host", "bob", ""},
        {"bob!b", "bob", "b"},
        {"", "", ""},
        {"!@", "", "@"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.prefix);
        EXPECT_EQ(PrefixNick(row.prefix), row.nick);
        EXPECT_EQ(PrefixUserHost(row.prefix), row.user_host);
    }
}

TEST(EncodeIrcLine, WritesParametersAndTrailing)
{
    struct Row {
        const char* name;
        std::string command;
        std::vector<std::string_view> params;
        std::optional<std::string> expected;
    };
    // Line breaks are removed from parameters, but a CR in the command refuses the whole line.
    // Only the last parameter may be empty, hold a space or start with a colon, because it can be
    // marked with a colon of its own; in a middle one these would shift the parameter boundaries,
    // so nullopt is expected.
    const Row rows[] = {
        {"no parameters", "QUIT", {}, "QUIT"},
        {"plain last parameter", "NICK", {"bot"}, "NICK bot"},
        {"last with a space", "PRIVMSG", {"#c", "hello there"}, "PRIVMSG #c :hello there"},
        {"last empty", "PRIVMSG", {"#c", ""}, "PRIVMSG #c :"},
        {"last starting with colon", "PRIVMSG", {"#c", ":-)"}, "PRIVMSG #c ::-)"},
        {"CR LF NUL stripped from trailing", "PRIVMSG", {"#c", kEmbeddedNul}, "PRIVMSG #c :aQUIT :xy"},
        {"CR LF stripped from middle", "JOIN", {"#c\r\nQUIT", "key"}, "JOIN #cQUIT key"},
        {"numeric command", "001", {"bot"}, "001 bot"},
        {"empty command", "", {"x"}, std::nullopt},
        {"command with a space", "PRIVMSG #c", {"x"}, std::nullopt},
        {"command with CR", "PING\r", {"x"}, std::nullopt},
        {"middle with a space", "PRIVMSG", {"#a #b", "x"}, std::nullopt},
        {"middle empty", "PRIVMSG", {"", "x"}, std::nullopt},
        {"middle starting with colon", "MODE", {":x", "+o"}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EncodeIrcLine(row.command, row.params), row.expected);
    }
}

TEST(EncodeIrcLine, WhatItWritesParsesBack)
{
    // The text starts with a colon and holds a double space, so it comes back whole only if the
    // encoder adds one colon and the parser removes just that one.
    const auto line = EncodeIrcLine("PRIVMSG", {"#chan", ": two  spaces :x"});
    ASSERT_TRUE(line.has_value());
    const auto message = ParseIrcLine(*line);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->command, "PRIVMSG");
    EXPECT_EQ(message->params, (std::vector<std::string>{"#chan", ": two  spaces :x"}));
}

TEST(StripLineBreaks, RemovesOnlyNulCrLf)
{
    // The literal is split after \x03 because a hex escape takes in every hex digit that follows,
    // here '04e'. The control byte itself must stay.
    EXPECT_EQ(StripLineBreaks("PRIVMSG #c :a\rb\nc\0d\x03"
                              "04e"s),
              "PRIVMSG #c :abcd\x03"
              "04e");
}

TEST(IrcLower, FoldsRfc1459Case)
{
    EXPECT_EQ(IrcLower("Bot[A]\\~"), "bot{a}|^");
    EXPECT_TRUE(IrcEqual("#Chan", "#chan"));
    EXPECT_FALSE(IrcEqual("#chan", "#chan2"));
}

}  // namespace
}  // namespace biocompat::bot
