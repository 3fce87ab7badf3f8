// Between IRC and the plug-in: a PRIVMSG becomes one Answer call, and what
// the plug-in replies becomes lines to send, in the network's encoding and
// cut to fit, with the lane of the output queue they belong in. Idle calls
// follow the plug-in's own pacing (IdleSchedule). CTCP VERSION and PING are
// answered here, not by the plug-in. A request the plug-in tells to wait
// waits in the fair share and is handed to it once it is free (FairShare).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/bot/bot_clock.h"
#include "hosts/bot/irc_message.h"
#include "hosts/bot/log.h"
#include "hosts/bot/output_queue.h"
#include "hosts/bot/reply_targets.h"
#include "hosts/common/fair_share.h"
#include "hosts/common/idle_schedule.h"
#include "hosts/common/plugin_library.h"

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
        : answer_(std::move(answer)), encoding_(encoding), log_(log), schedule_(now), fair_(fair)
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
    std::vector<Outgoing> OnIdle(std::size_t budget, ReplyTargets& targets, TimePoint now,
                                 TimePoint room_at = {});
    // When OnIdle is next due; nothing while no answer is on its way and no
    // one waits.
    std::optional<TimePoint> NextIdle(TimePoint room_at = {}) const;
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
    void Forget(const host::Asker& asker) { fair_.Forget(asker); }
    std::size_t waiting(TimePoint now) { return fair_.Waiting(now); }
    // Lines may wait in the plug-in that nobody asked for (while the bot was
    // away from the server): ask at once.
    void Resume(TimePoint now) { schedule_.ChatEvent(now); }

private:
    // The idle call itself; notes a reading that began.
    Outgoing CallIdle(std::size_t budget, ReplyTargets& targets, TimePoint now);
    // Hands the best waiting request to the plug-in.
    void HandOver(std::size_t budget, ReplyTargets& targets, TimePoint now, std::vector<Outgoing>& out);
    // After a request the plug-in took up with nothing to say: a reading
    // began, whose first line may be due at once.
    void ReadingBegun(std::size_t budget, ReplyTargets& targets, TimePoint now, std::vector<Outgoing>& out);
    Outgoing ToSend(const std::string& reply, std::size_t budget, ReplyTargets& targets, TimePoint now) const;
    std::string ToPlugin(std::string_view text, bool utf8_line) const;
    std::string FromPlugin(std::string_view text) const;

    host::AnswerCall answer_;
    Encoding encoding_;
    Log& log_;
    host::IdleSchedule schedule_;
    host::FairShare fair_;
    std::string origin_;
    int origins_ = 0;
    bool known_busy_ = false;  // the plug-in said so, or released a line, since its answer last ended
    // A reading may have begun whose first line notices should not hold
    // back (for a sender logged in, or a newcomer), that line not yet sent;
    // and that line came from the plug-in, but may still wait.
    PromptNotices first_line_guard_ = PromptNotices::All;
    bool guarded_line_released_ = false;
    void GuardFirstLine(PromptNotices guard) { first_line_guard_ = std::max(first_line_guard_, guard); }
    // Who may have begun the reading whose first line is not out yet: a
    // request and chat look alike to a free plug-in, until that line comes.
    std::vector<std::pair<host::Asker, std::string>> maybe_reading_;  // with the reply target, lowered
};

// PluginCall::user_host for a message from prefix: the rule of every host
// (host::MessageSender), the user@host, else the nick.
std::string SenderUserHost(std::string_view prefix);

}  // namespace biocompat::bot
