// The console as a chat window: what a typed line becomes for the plug-in,
// and how a reply of the plug-in is shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace biocompat::console {

// Who is talking where, in UTF-8 as given on the command line.
struct ChatIdentity {
    std::string channel = "#console";
    std::string nick = "you";
    std::string bot_nick = "biocompat";
};

// The strings of one chat event for the plug-in, in Windows-1251.
struct ChatEvent {
    std::string text;
    std::string destination;  // the channel, or the bot's nick for a private message
    std::string sender;
    std::string user_host;  // never blank: the event is no idle tick
};

// True for a line "/msg TEXT" (or a bare "/msg"), in any case.
bool IsPrivateMessageLine(std::string_view line);

// A typed line (UTF-8, or bytes that are taken for Windows-1251 when they are
// no valid UTF-8) as a message to the channel, or with "/msg TEXT" as a
// private message to the bot. Empty when there is nothing to send: a blank
// line, or "/msg" without a text.
std::optional<ChatEvent> ChatEventFor(std::string_view line, const ChatIdentity& identity);

enum class OutputMode {
    Ansi,   // IRC colours as ANSI colours
    Plain,  // formatting removed
    Raw,    // the protocol line as the plug-in wrote it, Windows-1251
};

// One reply of the plug-in (Windows-1251, no line end) as the console shows
// it, with its line end: "[#console] <biocompat> text" for a channel,
// "[you] <biocompat> text" for a private line, "-biocompat- text" for a
// notice. In Raw mode the reply's bytes as they stand.
std::string ShowReply(std::string_view reply, OutputMode mode, std::string_view bot_nick);

}  // namespace biocompat::console
