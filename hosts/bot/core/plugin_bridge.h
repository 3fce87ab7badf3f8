// Between IRC and the plug-in: the plug-in's driver (PluginDriver, shared
// with every host) with the bot's lanes, encoding and targets. A PRIVMSG
// goes to the driver, and the lines it gives become lines to send, in the
// network's encoding and cut to fit, with the lane of the output queue they
// belong in. CTCP VERSION and PING are answered here, not by the plug-in.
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
#include "hosts/bot/policy/addressees.h"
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

// What a message to the plug-in gave: lines to send, and whether it was a
// request the plug-in took up (a reply, a reading, or the busy notice) rather
// than chat.
struct BridgeResult {
    std::vector<Outgoing> out;
    bool addressed = false;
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

    // A new connection: what waited for the one before is forgotten, since
    // its replies could no longer reach anyone. The origin of its requests.
    std::string StartOrigin();

    // A PRIVMSG already known to be for us (a joined channel or our nick),
    // and no CTCP. utf8_line: the whole line it came in was valid UTF-8.
    // budget: the longest line the server relays whole. targets: the
    // connection's names that replies may go to; a sender that is no nick is
    // not answered. asker: who sent it, as the fair share ranks them.
    BridgeResult OnPrivmsg(const IrcMessage& message, bool utf8_line, std::size_t budget,
                           ReplyTargets& targets, const host::Asker& asker, TimePoint now);
    // The host's reply to a CTCP request, if it answers that one.
    Outgoing OnCtcp(const IrcMessage& message) const;
    // An idle call, if one is due (Answer with every string empty), and the
    // waiting request chosen once the plug-in is free; neither before
    // room_at, when the output has room for the line it may bring.
    // line_room_at: when the output has room for a reading's later line,
    // which goes ahead of the notices (none: room_at).
    std::vector<Outgoing> OnIdle(std::size_t budget, ReplyTargets& targets, TimePoint now,
                                 TimePoint room_at = {},
                                 std::optional<TimePoint> line_room_at = std::nullopt);
    // When OnIdle is next due; nothing while no answer is on its way and no
    // one waits.
    std::optional<TimePoint> NextIdle(TimePoint room_at = {},
                                      std::optional<TimePoint> line_room_at = std::nullopt) const;
    // Whether a message from asker should wait a moment before it goes to
    // the plug-in: the plug-in is free, and a waiting request that goes
    // before asker is handed over once its first line can come and be sent
    // (at room_at at the earliest).
    bool HoldsFor(const host::Asker& asker, TimePoint now, TimePoint room_at);
    // Which busy notices may go ahead of readings: none while a sender
    // logged in to an account waits for the plug-in, or for the first line
    // of their reading; not those to senders who had a reading lately while
    // a newcomer's reading is next, or its first line is due.
    PromptNotices Prompt(TimePoint now);
    // A sender flood control ignores: its request waits no more.
    void Forget(const host::Asker& asker) { driver_.Forget(asker); }
    // A line the output queue dropped unsent; a busy notice's asker counts
    // as never told.
    void Dropped(const std::string& line);
    std::size_t waiting(TimePoint now) { return driver_.waiting(now); }
    // The waiting requests forgotten for their age since the last call.
    host::FairShare::Expired TakeExpired() { return driver_.fair().TakeExpired(); }
    // Lines may wait in the plug-in that nobody asked for (while the bot was
    // away from the server): ask at once.
    void Resume(TimePoint now) { driver_.Resume(now); }
    // Who sent a message on this connection, in place (empty: in private),
    // as the fair share ranks them: names folded as the server folds them.
    // user_host: from the message's prefix; trusted, settled: what the bot
    // knows of the sender's channels.
    host::Asker AskerOf(std::string_view nick, std::string_view place, std::string account,
                        std::string_view user_host = {}, bool trusted = false, bool settled = false) const;
    // How the connection's server names things.
    const host::NetworkNames& names() const { return driver_.NamesOf(origin_); }
    // A nick on this connection changed (NICK), or left (QUIT).
    void Renamed(std::string_view old_nick, std::string_view new_nick, bool utf8_line);
    void Left(std::string_view nick)
    {
        driver_.Left(origin_, nick);
        addressees_.Left(nick);
    }
    // Who holds the nicks on this connection, for the lines queued to them.
    Addressees& addressees() { return addressees_; }
    // One ISUPPORT token of the connection's server.
    void NetworkSays(std::string_view key, std::string_view value);
    // Whether an answer may still be on its way.
    bool answering() const { return driver_.answering(); }

private:
    // The driver's lines, to send.
    void Add(std::vector<host::DriverLine> lines, std::size_t budget, ReplyTargets& targets, TimePoint now,
             std::string_view sender, std::vector<Outgoing>& out);
    Outgoing ToSend(const host::DriverLine& line, std::size_t budget, ReplyTargets& targets,
                    TimePoint now) const;
    // A reading that began, whose first line notices should not hold back.
    void NoteBegun(TimePoint now);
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
    Addressees addressees_;
};

// PluginCall::user_host for a message from prefix: the rule of every host
// (host::MessageSender), the user@host, else the nick.
std::string SenderUserHost(std::string_view prefix);

}  // namespace biocompat::bot
