// The bot's life: connect to the servers in turn (with TLS where an STS
// policy says so), run one ServerLink on each connection, wait and
// reconnect after a loss with back-off, and on SIGINT or SIGTERM say QUIT
// and stop. SIGHUP reloads the configuration as the caller plans it
// (PlanReloadCall). The service manager, when one started the bot, hears
// what it does (service_notify.h): READY once it is first in its channels,
// STATUS, watchdog pings from the event loop, RELOADING and STOPPING.
#pragma once

#include <functional>
#include <optional>

#include "hosts/bot/core/plugin_bridge.h"
#include "hosts/bot/irc/log.h"
#include "hosts/bot/link/bot_settings.h"

namespace biocompat::bot {

// Reads the configuration again, as at the start, and plans a reload of the
// running settings with it; nothing when it cannot be used (its problems
// are logged).
using PlanReloadCall = std::function<std::optional<ReloadPlan>(const BotSettings& running)>;

// Runs until a signal asks it to stop, or the server refuses the SASL
// credentials twice in a row (status 2); the process's exit status.
// answers: one call for each copy of the plug-in (BotSettings::readings_at_once).
int RunBot(const BotSettings& settings, std::vector<host::AnswerCall> answers, Log& log,
           PlanReloadCall plan_reload = {});

}  // namespace biocompat::bot
