// What the bot logs of each connection attempt: its start and, when it
// does not keep the bot, how it ended and when the next comes. A server
// that fails the same way again and again is summarised (Log::Summarise):
// the first attempt and failure in full, then a count a minute with the
// latest reason, so nothing listening on a port costs a few lines a
// minute, not two a second.
#pragma once

#include <string>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/bot/base/settings.h"
#include "hosts/bot/irc/log.h"

namespace biocompat::bot {

// "connecting to HOST:PORT with TLS" (by_sts: "(the server's STS policy)").
void LogConnecting(Log& log, const ServerAddress& server, bool tls, bool by_sts, TimePoint now);
// "lost HOST:PORT: why; reconnecting in N s" for a connection that was
// made, else "no connection to ...".
void LogAttemptEnd(Log& log, const ServerAddress& server, bool connected, const std::string& why,
                   Duration delay, TimePoint now);

}  // namespace biocompat::bot
