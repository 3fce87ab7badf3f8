// Between IRC and the plug-in: the plug-in's driver (PluginDriver, shared
// with every host) with the bot's lanes, encoding and targets. A PRIVMSG
// goes to the driver, and the lines it gives become lines to send, in the
// network's encoding and cut to fit, with the lane of the output queue they
// belong in. CTCP VERSION and PING are answered here, not by the plug-in.
//
// The bridge outlives each connection; a session lends it the connection's
// output queue and flood guard for the session's life (Connect, Disconnect).
// Everything on the plug-in's side of that connection is the bridge's own:
// which busy notices may go ahead of readings (the queue's prompt notices),
// when the queue has room for the plug-in's next line, and the names replies
// may go to and those the server refused (ReplyTargets). The queue asks the bridge
// of each waiting line whether it is still worth sending (Drops) and, as its
// turn comes, whether it is held back (HoldsBack); the session only forwards
// what it hears and sends the lines it is handed.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/bot/irc/irc_message.h"
#include "hosts/bot/irc/log.h"
#include "hosts/bot/irc/refusals.h"
#include "hosts/bot/policy/addressees.h"
#include "hosts/bot/policy/flood_guard.h"
#include "hosts/bot/policy/output_queue.h"
#include "hosts/bot/policy/reply_targets.h"
#include "hosts/common/plugin_driver.h"

namespace biocompat::bot {

enum class Encoding { Utf8, Cp1251 };

// "biocompat-bot" and the version, for --version and CTCP VERSION.
std::string_view BotVersion();

// Lines to send, all for one lane.
struct Outgoing {
    std::vector<std::string> lines;
    Lane lane = Lane::Reply;
    std::string sender;  // whose request the lines answer; empty: the one being handled
};

// A message that may be for the plug-in, past flood control.
struct ForPlugin {
    IrcMessage message;
    bool utf8_line = false;  // the whole line it came in was valid UTF-8
    host::Asker asker;       // who sent it, as the fair share ranks them
    bool addressed = false;  // private, so already counted against the sender
};

// What a session lends the bridge for its connection: the queue its lines
// go to, the flood guard that counts and ignores senders, whether the bot is
// in a channel, and whether a line to a name costs no new target
// (FreeTargets; none: every line costs one).
struct BridgeConnection {
    OutputQueue& queue;
    FloodGuard& flood;
    ReplyTargets::ChannelCheck is_joined;
    ReplyTargets::ChannelCheck costs_nothing = {};
};

// Whether a PRIVMSG text is a CTCP request ("\1VERSION\1").
bool IsCtcp(std::string_view text);

class PluginBridge {
public:
    // now: when the plug-in was loaded. log: for the replies it cannot send.
    PluginBridge(host::AnswerCall answer, Encoding encoding, Log& log, TimePoint now,
                 host::FairShareSettings fair = {})
        : encoding_(encoding), log_(log), driver_(std::move(answer), now, {.fair = fair})
    {
    }
    // With several copies of the plug-in, readings at once; busy_notices
    // false: no one is told to wait (they wait all the same).
    // streams: readings the send budget carries at once.
    PluginBridge(std::vector<host::AnswerCall> answers, Encoding encoding, Log& log, TimePoint now,
                 host::FairShareSettings fair, bool busy_notices, std::size_t streams)
        : encoding_(encoding),
          log_(log),
          driver_(std::move(answers), now, {.fair = fair, .streams = streams}),
          busy_notices_(busy_notices)
    {
    }

    PluginBridge(const PluginBridge&) = delete;
    PluginBridge& operator=(const PluginBridge&) = delete;

    // A new connection, whose parts are lent until Disconnect: what waited
    // for the one before is forgotten, since its replies could no longer
    // reach anyone, and the queue asks the bridge of its lines from now on.
    void Connect(const BridgeConnection& connection);
    // The session of queue's connection ends: nothing of it is touched any
    // more. Nothing happens when another connection has been served since.
    void Disconnect(const OutputQueue& queue);

    // A PRIVMSG already known to be for us (a joined channel or our nick),
    // and no CTCP, to the plug-in. budget: the longest line the server
    // relays whole.
    // A sender that is no nick is not answered. The lines to send, each
    // naming whose they are.
    std::vector<Outgoing> OnMessage(ForPlugin event, std::size_t budget, TimePoint now);
    // The host's reply to a CTCP request, if it answers that one.
    Outgoing OnCtcp(const IrcMessage& message) const;
    // An idle call, if one is due (Answer with every string empty), and the
    // waiting request chosen once the plug-in is free; neither before the
    // output has room for the line it may bring. Nothing when none was due:
    // the caller sends what it gives, then may ask again in the same tick,
    // since a request handed over may have its first line due at once.
    std::optional<std::vector<Outgoing>> OnIdle(std::size_t budget, TimePoint now);
    // The waiting requests forgotten for their age, logged.
    void LogExpired(TimePoint now);
    // When OnIdle is next due; nothing while no answer is on its way and no
    // one waits.
    std::optional<TimePoint> NextIdle(TimePoint now);
    // The server refused a line for messaging new targets too fast.
    void TargetsLimited(TimePoint now);
    // The server refused a line of ours (ReadRefusal): logged, and the rest
    // of its reading is not sent, when replies went there. False when none
    // did: the refusal was not of a reply.
    bool Refused(const Refusal& refusal, TimePoint now);
    // A sender flood control ignores: its request waits no more.
    void Forget(const host::Asker& asker) { driver_.Forget(asker); }
    std::size_t waiting(TimePoint now) { return driver_.waiting(now); }
    // Lines may wait in the plug-in that nobody asked for (while the bot was
    // away from the server): ask at once.
    void Resume(TimePoint now) { driver_.Resume(now); }
    // Who sent a message on this connection, in place (empty: in private),
    // as the fair share ranks them: names folded as the server folds them.
    // user_host: from the message's prefix; trusted, settled: what the bot
    // knows of the sender's channels.
    host::Asker AskerOf(std::string_view nick, std::string_view place, std::string account,
                        std::string_view user_host = {}, bool trusted = false, bool settled = false) const;
    // A nick on this connection changed (NICK), or left (QUIT).
    void Renamed(std::string_view old_nick, std::string_view new_nick, bool utf8_line);
    void Left(std::string_view nick)
    {
        driver_.Left(origin_, nick);
        addressees_.Left(nick);
    }
    // One ISUPPORT token of the connection's server.
    void NetworkSays(std::string_view key, std::string_view value);
    // Whether an answer may still be on its way.
    bool answering() const { return driver_.answering(); }

private:
    // The parts of the connection served now, and what the bridge keeps
    // for it alone.
    struct Link {
        OutputQueue& queue;
        FloodGuard& flood;
        ReplyTargets::ChannelCheck is_joined;
        ReplyTargets targets;
    };

    // The message to the plug-in now, its lines added to out.
    void Pass(const ForPlugin& event, std::size_t budget, TimePoint now, std::vector<Outgoing>& out);
    // Which busy notices may go ahead of readings: none while a sender
    // logged in to an account waits for the plug-in, or for the first line
    // of their reading; not those to senders who had a reading lately while
    // a newcomer's reading is next, or its first line is due.
    PromptNotices Prompt(TimePoint now);
    // Asked by the queue: a waiting line of a reading the server refused,
    // or to a name it refused lately or a channel the bot left, or for a
    // sender ignored since.
    bool Drops(const OutputQueue::Line& line, TimePoint now) const;
    // Asked by the queue as a line's turn to be sent comes: a busy notice to
    // a name refused lately, or one that would spend a target while the
    // server has none to spare. Each is logged, in summary.
    bool HoldsBack(const OutputQueue::Line& line, TimePoint now);
    // A line the output queue dropped unsent; a busy notice's asker counts
    // as never told.
    void Dropped(const std::string& line);
    // The driver's lines, to send.
    void Add(std::vector<host::DriverLine> lines, std::size_t budget, TimePoint now, std::string_view sender,
             std::vector<Outgoing>& out);
    Outgoing ToSend(const host::DriverLine& line, std::size_t budget, TimePoint now);
    // A reading that began, whose first line notices should not hold back.
    void NoteBegun();
    std::string ToPlugin(std::string_view text, bool utf8_line) const;
    std::string FromPlugin(std::string_view text) const;

    Encoding encoding_;
    Log& log_;
    host::PluginDriver driver_;
    std::string origin_;
    int origins_ = 0;
    // A reading may have begun whose first line notices should not hold
    // back (for a sender logged in, or a newcomer), that line not yet sent;
    // and that line came from the plug-in, but may still wait.
    PromptNotices first_line_guard_ = PromptNotices::All;
    bool guarded_line_released_ = false;
    void GuardFirstLine(PromptNotices guard) { first_line_guard_ = std::max(first_line_guard_, guard); }
    bool idle_logged_ = false;  // "the plug-in is idle" is written once each time
    // The plug-in's busy notices to those not kept, sent lately, as lines
    // to send, and whose: bounded, the oldest forgotten first.
    std::map<std::string, host::Asker, std::less<>> notices_;
    std::deque<std::string> notice_order_;
    bool busy_notices_ = true;
    std::optional<Link> link_;
    Addressees addressees_;
};

}  // namespace biocompat::bot
