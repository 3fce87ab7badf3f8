// What a plug-in inside another IRC program does with biocompat: each chat
// message becomes one Answer call, each reply one raw IRC line in UTF-8, and
// idle calls follow the plug-in's own pacing (IdleSchedule), as in the bot:
// one right after each chat message, so that a reading's first line goes out
// at once, then only while an answer may still be on its way. Whom the
// plug-in serves next is FairShare's rule, as in the bot: a request told to
// wait is kept and handed to the plug-in once it is free.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/common/fair_share.h"
#include "hosts/common/idle_schedule.h"
#include "hosts/common/plugin_library.h"

namespace biocompat::host {

// A message as the program gives it: UTF-8, or Windows-1251 bytes, which
// pass to the plug-in unchanged.
struct ChatMessage {
    std::string_view text;
    std::string_view destination;  // a channel, or our own nick
    std::string_view nick;
    std::string_view user_host;     // may be blank: the adapter puts something in its place
    std::string_view account = {};  // the sender's account, where the program knows it
};

// A line to send, and the connection it goes out on: the program's name for
// a server or network, as the adapter gave it with the message.
struct RoutedLine {
    std::string line;  // raw, without CR LF
    std::string route;
};

// One plug-in serves every connection of the program, since a library loaded
// twice is still one, and so one waiting list serves them all. A reading's
// lines go where its request came from; a
// connection whose adapter stops gets nothing more of its reading, whose
// remaining lines are still taken from the plug-in (so that it is free for
// the next request) and dropped.
class ChatAdapter {
public:
    using Clock = IdleSchedule::Clock;

    // loaded: when the plug-in was loaded. It may still hold lines of a reading
    // begun before (the library stayed in the process): the first idle call is
    // due at once, and such lines go nowhere.
    ChatAdapter(AnswerCall answer, Clock::time_point loaded, FairShareSettings fair = {});

    // What to send for a message that came in on route: the plug-in's reply
    // to it, then what the idle call made right after it released.
    std::vector<RoutedLine> OnMessage(const ChatMessage& message, const std::string& route,
                                      Clock::time_point now);
    // An idle call, due at NextIdle, then the waiting request handed over
    // if the plug-in is free: what to send.
    std::vector<RoutedLine> OnIdle(Clock::time_point now);
    // When OnIdle is next due; nothing while no answer is on its way and no
    // one waits.
    std::optional<Clock::time_point> NextIdle() const;
    // route's adapter stops (unload, reload, rehash): the reading going out
    // there, or its request waiting for its first line, ends, and its
    // waiting requests are forgotten.
    void EndRoute(const std::string& route);
    // Requests waiting for the plug-in.
    std::size_t waiting(Clock::time_point now) { return fair_.Waiting(now); }

private:
    // Who may have begun the reading whose first line is not out yet: a
    // request and chat look alike to a free plug-in, until that line comes
    // and says by its target whose it is.
    struct Candidate {
        Asker asker;
        std::string route;   // empty: its connection stopped
        std::string target;  // where its reading would go, Windows-1251, lowered
    };

    std::optional<RoutedLine> Idle(Clock::time_point now);
    void HandOver(Clock::time_point now, std::vector<RoutedLine>& out);
    void FirstLine(std::string_view reply, Clock::time_point now);
    // Whether a line goes where someone asked meanwhile, not where the reading
    // going out went: the first line of the next.
    bool ElsewhereAsked(std::string_view reply) const;

    AnswerCall answer_;
    IdleSchedule schedule_;
    FairShare fair_;
    bool known_busy_ = false;  // the plug-in said so, or released a line, since its answer last ended
    std::vector<Candidate> candidates_;
    // Where the reading going out goes; empty: nowhere (its connection stopped,
    // or it was begun before this adapter).
    std::optional<std::string> reading_route_;
    std::string reading_target_;  // where its first line went, lowered
    bool answer_ended_ = false;   // an idle call found the reading over, and no line came since
};

// A plug-in reply made a raw UTF-8 line: "PRIVMSG target :text" or
// "NOTICE nick :text" only, never with CR, LF or NUL, never to no one; empty
// for anything else.
std::string RawLineFromReply(std::string_view reply);

}  // namespace biocompat::host
