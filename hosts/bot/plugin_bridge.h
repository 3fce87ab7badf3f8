// Between IRC and the plug-in: a PRIVMSG becomes one Answer call, and what
// the plug-in replies becomes lines to send, in the network's encoding and
// cut to fit, with the lane of the output queue they belong in. Idle calls
// follow the plug-in's own pacing (IdleSchedule). CTCP VERSION and PING are
// answered here, not by the plug-in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/bot/bot_clock.h"
#include "hosts/bot/irc_message.h"
#include "hosts/bot/log.h"
#include "hosts/bot/output_queue.h"
#include "hosts/bot/reply_targets.h"
#include "hosts/common/idle_schedule.h"
#include "hosts/common/plugin_library.h"

namespace biocompat::bot {

enum class Encoding { Utf8, Cp1251 };

// One call of Answer (PluginLibrary::Call, or a fake in tests).
using AnswerCall = std::function<std::string(const host::PluginCall&)>;

// "biocompat-bot" and the version, for --version and CTCP VERSION.
std::string_view BotVersion();

// Lines to send, all for one lane.
struct Outgoing {
    std::vector<std::string> lines;
    Lane lane = Lane::Reply;
};

// Whether a PRIVMSG text is a CTCP request ("\1VERSION\1").
bool IsCtcp(std::string_view text);

class PluginBridge {
public:
    // now: when the plug-in was loaded. log: for the replies it cannot send.
    PluginBridge(AnswerCall answer, Encoding encoding, Log& log, TimePoint now)
        : answer_(std::move(answer)), encoding_(encoding), log_(log), schedule_(now)
    {
    }

    // A PRIVMSG already known to be for us (a joined channel or our nick),
    // and no CTCP. utf8_line: the whole line it came in was valid UTF-8.
    // budget: the longest line the server relays whole. targets: the
    // connection's names that replies may go to; a sender that is no nick is
    // not answered.
    Outgoing OnPrivmsg(const IrcMessage& message, bool utf8_line, std::size_t budget, ReplyTargets& targets,
                       TimePoint now);
    // The host's reply to a CTCP request, if it answers that one.
    Outgoing OnCtcp(const IrcMessage& message) const;
    // An idle call: Answer with every string empty. Lines of a reading.
    Outgoing OnIdle(std::size_t budget, ReplyTargets& targets, TimePoint now);
    // When the next idle call is due; nothing while no answer is on its way.
    std::optional<TimePoint> NextIdle() const { return schedule_.Next(); }
    // Lines may wait in the plug-in that nobody asked for (while the bot was
    // away from the server): ask at once.
    void Resume(TimePoint now) { schedule_.ChatEvent(now); }

private:
    Outgoing ToSend(const std::string& reply, std::size_t budget, ReplyTargets& targets) const;
    std::string ToPlugin(std::string_view text, bool utf8_line) const;
    std::string FromPlugin(std::string_view text) const;

    AnswerCall answer_;
    Encoding encoding_;
    Log& log_;
    host::IdleSchedule schedule_;
};

// What the plug-in gets as Sixth for a message from prefix: the rule of
// every host (host::MessageSender), the user@host, else the nick.
std::string NonBlankSixth(std::string_view prefix);

}  // namespace biocompat::bot
