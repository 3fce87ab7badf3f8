// Between IRC and the plug-in: a PRIVMSG becomes one Answer call, and what
// the plug-in replies becomes lines to send, in the network's encoding and
// cut to fit. CTCP VERSION and PING are answered here, not by the plug-in.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/bot/irc_message.h"
#include "hosts/bot/reply_targets.h"
#include "hosts/common/plugin_library.h"

namespace biocompat::bot {

enum class Encoding { Utf8, Cp1251 };

// One call of Answer (PluginLibrary::Call, or a fake in tests).
using AnswerCall = std::function<std::string(const host::PluginCall&)>;

// "biocompat-bot" and the version, for --version and CTCP VERSION.
std::string_view BotVersion();

class PluginBridge {
public:
    PluginBridge(AnswerCall answer, Encoding encoding) : answer_(std::move(answer)), encoding_(encoding) {}

    // A PRIVMSG already known to be for us (a joined channel or our nick).
    // utf8_line: the whole line it came in was valid UTF-8. budget: the
    // longest line the server relays whole. targets: the connection's names
    // that replies may go to; a sender that is no nick is not answered.
    std::vector<std::string> OnPrivmsg(const IrcMessage& message, bool utf8_line, std::size_t budget,
                                       ReplyTargets& targets);
    // An idle tick: Answer with every string empty.
    std::vector<std::string> OnIdle(std::size_t budget, ReplyTargets& targets);

private:
    std::vector<std::string> Outgoing(const std::string& reply, std::size_t budget,
                                      ReplyTargets& targets) const;
    std::string ToPlugin(std::string_view text, bool utf8_line) const;
    std::string FromPlugin(std::string_view text) const;

    AnswerCall answer_;
    Encoding encoding_;
};

// What the plug-in gets as Sixth for a message: the sender's user@host, or
// something else that is not blank when the prefix has none, since a blank
// Sixth would make the message an idle tick.
std::string NonBlankSixth(std::string_view prefix);

}  // namespace biocompat::bot
