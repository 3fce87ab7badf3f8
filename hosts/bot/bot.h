// The bot's life: connect to the servers in turn (with TLS where an STS
// policy says so), run one ServerLink on each connection, wait and
// reconnect after a loss with back-off, and on SIGINT, SIGTERM or SIGHUP say
// QUIT and stop.
#pragma once

#include "hosts/bot/bot_settings.h"
#include "hosts/bot/log.h"
#include "hosts/bot/plugin_bridge.h"

namespace biocompat::bot {

// Runs until a signal asks it to stop, or the server refuses the SASL
// credentials twice in a row (status 2); the process's exit status.
int RunBot(const BotSettings& settings, host::AnswerCall answer, Log& log);

}  // namespace biocompat::bot
