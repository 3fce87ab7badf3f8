/*
 * Checks how the host loads the plug-in and calls it, and how a reply line is taken apart again.
 * The loader is tried on the built library, on a path with no file and on a library that lacks the
 * wanted function. The parser runs through a table of lines and expected parts.
 */
#include "hosts/common/plugin_library.h"

#include <gtest/gtest.h>

#include "hosts/common/reply_line.h"

namespace biocompat::host {
namespace {

TEST(PluginLibrary, CallsTheBuiltPlugin)
{
    PluginLibrary plugin(BIOCOMPAT_PLUGIN);
    EXPECT_EQ(plugin.Idle(), "");
    const std::string reply = plugin.Call({"!CP", "#chan", "bob", "PRIVMSG", "bob@host", ""});
    // With position 0, rfind can match at the start alone, so this asks for a prefix and leaves
    // the text open.
    EXPECT_EQ(reply.rfind("PRIVMSG #chan :", 0), 0u) << reply;
}

TEST(PluginLibrary, CutsInputsTo255Bytes)
{
    PluginLibrary plugin(BIOCOMPAT_PLUGIN);
    const std::string channel = "#" + std::string(300, 'c');
    // The channel is 301 bytes long. After the 8 bytes of "PRIVMSG " a reply of 255 bytes has room
    // for 247 of them, so the colon and the text drop out.
    const std::string reply = plugin.Call({"!CP", channel, "bob", "", "bob@host", ""});
    // A length byte that wrapped round would have sent only 44 characters.
    EXPECT_EQ(reply, ("PRIVMSG " + channel).substr(0, 255));
}

TEST(PluginLibrary, ExplainsAMissingFileOrFunction)
{
    try {
        PluginLibrary plugin("/nonexistent/libbiocompat.so");
        FAIL() << "loaded a missing file";
    } catch (const PluginError& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent/libbiocompat.so"), std::string::npos);
    }
    try {
        // The C library itself loads, so the error has to come from looking up the function.
        PluginLibrary plugin("libc.so.6");
        FAIL() << "found Answer in the C library";
    } catch (const PluginError& error) {
        EXPECT_NE(std::string(error.what()).find("has no function Answer"), std::string::npos);
    }
}

// A row without a kind is a line the parser must refuse; its target and text are not compared.
struct ReplyCase {
    const char* name;
    const char* line;
    std::optional<ReplyKind> kind;
    const char* target;
    const char* text;
};

const ReplyCase ReplyCases[] = {
    {"channel line",
     "PRIVMSG #chan :\x03"
     "10hello",
     ReplyKind::Privmsg, "#chan",
     "\x03"
     "10hello"},
    {"notice", "NOTICE bob :wait", ReplyKind::Notice, "bob", "wait"},
    {"empty target", "PRIVMSG  :text", ReplyKind::Privmsg, "", "text"},
    {"colon inside the text", "PRIVMSG bob :a :b", ReplyKind::Privmsg, "bob", "a :b"},
    {"no text", "PRIVMSG #chan", std::nullopt, "", ""},
    {"other command", "JOIN #chan", std::nullopt, "", ""},
    {"empty", "", std::nullopt, "", ""},
};

TEST(ParseReplyLine, SplitsKindTargetAndText)
{
    for (const auto& row : ReplyCases) {
        SCOPED_TRACE(row.name);
        const auto parsed = ParseReplyLine(row.line);
        ASSERT_EQ(parsed.has_value(), row.kind.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->kind, *row.kind);
        EXPECT_EQ(parsed->target, row.target);
        EXPECT_EQ(parsed->text, row.text);
    }
}

}  // namespace
}  // namespace biocompat::host
