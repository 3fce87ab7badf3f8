// What a plug-in inside another IRC program does with biocompat: each chat
// message becomes one Answer call, each reply one raw IRC line in UTF-8, and
// idle ticks are wanted only while an answer may still be on its way, so
// that the program is not woken twenty times a second for nothing.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "hosts/common/plugin_library.h"

namespace biocompat::host {

// One call of Answer (PluginLibrary::Call, or a fake in tests).
using AnswerCall = std::function<std::string(const PluginCall&)>;

// A message as the program gives it: UTF-8, or Windows-1251 bytes, which
// pass to the plug-in unchanged.
struct ChatMessage {
    std::string_view text;
    std::string_view destination;  // a channel, or our own nick
    std::string_view nick;
    std::string_view user_host;  // may be blank: the adapter puts something in its place
};

// A line to send, and the connection it goes out on: the program's name for
// a server or network, as the adapter gave it with the message.
struct Outgoing {
    std::string line;  // raw, without CR LF; empty for nothing to send
    std::string route;
};

// One plug-in serves every connection of the program, since a library loaded
// twice is still one: a line released on a tick goes out where the request
// being answered came from.
class ChatAdapter {
public:
    using Clock = std::chrono::steady_clock;
    // Lines leave the plug-in on the first tick after their 2 s have passed.
    static constexpr std::chrono::milliseconds TickInterval{50};
    // The plug-in holds a line for 2 s at most; with nothing released for
    // longer, nothing more is on its way.
    static constexpr std::chrono::milliseconds QuietAfter{2500};

    explicit ChatAdapter(AnswerCall answer) : answer_(std::move(answer)) {}

    // What to send for a message that came in on route.
    Outgoing OnMessage(const ChatMessage& message, const std::string& route, Clock::time_point now);
    // An idle tick.
    Outgoing OnTick(Clock::time_point now);
    // Whether the program should keep ticking, about every TickInterval.
    bool WantsTicks(Clock::time_point now) const { return now < ticking_until_; }

private:
    std::string Released(const std::string& reply, Clock::time_point now);

    AnswerCall answer_;
    Clock::time_point ticking_until_{};
    std::string pacing_route_;
};

// A plug-in reply made a raw UTF-8 line: "PRIVMSG target :text" or
// "NOTICE nick :text" only, never with CR, LF or NUL, never to no one; empty
// for anything else.
std::string RawLineFromReply(std::string_view reply);

}  // namespace biocompat::host
