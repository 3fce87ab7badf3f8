// What a plug-in inside another IRC program does with biocompat: the
// driver's rules (PluginDriver) with the program's messages in UTF-8, and
// each line to send as one raw IRC line in UTF-8 with the connection it goes
// out on. An idle call follows each message at once, so that a reading's
// first line goes out with it; the program asks again at NextIdle.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/common/plugin_driver.h"

namespace biocompat::host {

// A message as the program gives it: UTF-8, or Windows-1251 bytes, which
// pass to the plug-in unchanged.
struct ChatMessage {
    std::string_view text;
    std::string_view destination;  // a channel, or our own nick
    std::string_view nick;
    std::string_view user_host;     // may be blank: the adapter puts something in its place
    std::string_view account = {};  // the sender's account, where the program knows it
    // What the program knows of the sender in the channels it shares with
    // them: voice or more in one of them, and since when they have been in
    // one (the longest; ChatAdapter::SinceJoined: there when the program
    // joined; none: in none, or not known).
    bool trusted = false;
    std::optional<PluginDriver::TimePoint> in_channel_since = {};
};

// A line to send, and the connection it goes out on: the program's name for
// a server or network, as the adapter gave it with the message.
struct RoutedLine {
    std::string line;  // raw, without CR LF
    std::string route;
    LineRole role = LineRole::Reply;
};

// When the program saw each nick join each channel, for those it did not see
// there as it joined: a sender in a channel it has no time for was there
// before it (ChatAdapter::SinceJoined). Names are folded by the caller.
// Bounded: past the limit the oldest time is forgotten, and so counts as
// "there before", which is what it nearly is.
class JoinTimes {
public:
    using Clock = PluginDriver::Clock;
    static constexpr std::size_t Limit = 65536;

    void Joined(const std::string& channel, const std::string& nick, Clock::time_point now);
    void Left(const std::string& channel, const std::string& nick);
    void Quit(const std::string& nick);
    void Renamed(const std::string& old_nick, const std::string& new_nick);
    // The program left channel, or lost its connection (empty: every channel).
    void Forget(const std::string& channel);
    // Since when nick is in channel, for one the program lists there.
    Clock::time_point Since(const std::string& channel, const std::string& nick) const;

private:
    std::map<std::pair<std::string, std::string>, Clock::time_point> joined_;  // (channel, nick)
};

// One plug-in serves every connection of the program, since a library loaded
// twice is still one, and so one driver serves them all. A connection whose
// adapter stops gets nothing more of its reading, whose remaining lines are
// still taken from the plug-in (so that it is free for the next request) and
// dropped.
class ChatAdapter {
public:
    using Clock = PluginDriver::Clock;
    // In a channel since before the program joined it.
    static constexpr Clock::time_point SinceJoined = Clock::time_point::min();
    // How long in a shared channel before a sender counts as settled.
    static constexpr auto DefaultSettled = std::chrono::minutes(5);

    // loaded: when the plug-in was loaded. It may still hold lines of a reading
    // begun before (the library stayed in the process): the first idle call is
    // due at once, and such lines go nowhere.
    ChatAdapter(AnswerCall answer, Clock::time_point loaded, DriverSettings settings = {});

    // What to send for a message that came in on route: the plug-in's reply
    // to it, then what the idle call made right after it released; and, in
    // outcome, what became of it.
    std::vector<RoutedLine> OnMessage(const ChatMessage& message, const std::string& route,
                                      Clock::time_point now, MessageOutcome* outcome = nullptr);
    // An idle call, due at NextIdle, then the waiting request handed over
    // if the plug-in is free: what to send.
    std::vector<RoutedLine> OnIdle(Clock::time_point now);
    // When OnIdle is next due; nothing while no answer is on its way and no
    // one waits.
    std::optional<Clock::time_point> NextIdle() const { return driver_.NextIdle(); }
    // A reading's line has gone out (where the settings say the program
    // reports it): the next one may be asked for a gap later.
    void LineSent(Clock::time_point now) { driver_.LineSent(now); }
    // One ISUPPORT token of route's network (CASEMAPPING, CHANTYPES).
    void NetworkSays(const std::string& route, std::string_view key, std::string_view value);
    // route's adapter stops (unload, reload, rehash): the reading going out
    // there, or its request waiting for its first line, ends, and its
    // waiting requests are forgotten.
    void EndRoute(const std::string& route) { driver_.EndRoute(route); }
    // Requests waiting for the plug-in.
    std::size_t waiting(Clock::time_point now) { return driver_.waiting(now); }
    PluginDriver& driver() { return driver_; }
    // How long a sender must have been in a channel shared with the program
    // (or been there when it joined) to be ranked as settled.
    void SetSettledAfter(Clock::duration settled) { settled_ = settled; }

private:
    // A reading's line that cannot be sent counts as sent, so that the next
    // one does not wait for it.
    void Add(std::vector<DriverLine> lines, Clock::time_point now, std::vector<RoutedLine>& out);

    PluginDriver driver_;
    Clock::duration settled_ = DefaultSettled;
};

}  // namespace biocompat::host
