// What a plug-in inside another IRC program does with biocompat: each chat
// message becomes one Answer call, each reply one raw IRC line in UTF-8, and
// idle calls follow the plug-in's own pacing (IdleSchedule), as in the bot:
// one right after each chat message, so that a reading's first line goes out
// at once, then only while an answer may still be on its way.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/common/idle_schedule.h"
#include "hosts/common/plugin_library.h"

namespace biocompat::host {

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
struct RoutedLine {
    std::string line;  // raw, without CR LF
    std::string route;
};

// One plug-in serves every connection of the program, since a library loaded
// twice is still one. A reading's lines go where its request came from; a
// connection whose adapter stops gets nothing more of its reading, whose
// remaining lines are still taken from the plug-in (so that it is free for
// the next request) and dropped.
class ChatAdapter {
public:
    using Clock = IdleSchedule::Clock;

    // loaded: when the plug-in was loaded. It may still hold lines of a reading
    // begun before (the library stayed in the process): the first idle call is
    // due at once, and such lines go nowhere.
    ChatAdapter(AnswerCall answer, Clock::time_point loaded);

    // What to send for a message that came in on route: the plug-in's reply
    // to it, then what the idle call made right after it released.
    std::vector<RoutedLine> OnMessage(const ChatMessage& message, const std::string& route,
                                      Clock::time_point now);
    // An idle call, due at NextIdle.
    std::optional<RoutedLine> OnIdle(Clock::time_point now);
    // When the next idle call is due; nothing while no answer is on its way.
    std::optional<Clock::time_point> NextIdle() const { return schedule_.Next(); }
    // route's adapter stops (unload, reload, rehash): the reading going out
    // there, or its request waiting for its first line, ends.
    void EndRoute(const std::string& route);

private:
    std::optional<RoutedLine> Idle(Clock::time_point now);

    AnswerCall answer_;
    IdleSchedule schedule_;
    // A request taken while no reading was out, whose first line is to come.
    std::optional<std::string> waiting_route_;
    // Where the reading going out goes; empty: nowhere (its connection stopped,
    // or it was begun before this adapter).
    std::optional<std::string> reading_route_;
};

// A plug-in reply made a raw UTF-8 line: "PRIVMSG target :text" or
// "NOTICE nick :text" only, never with CR, LF or NUL, never to no one; empty
// for anything else.
std::string RawLineFromReply(std::string_view reply);

}  // namespace biocompat::host
