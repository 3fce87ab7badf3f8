// What a reload (SIGHUP) takes from a configuration read again: the
// channels and the flood limits apply on the running connection; anything
// else (the servers, the nick, TLS, SASL, ...) would need a new one, so it
// keeps its running value and is named, for a warning, until a restart.
#pragma once

#include "hosts/bot/link/bot_settings.h"

namespace biocompat::bot {

ReloadPlan PlanReload(const BotSettings& running, const BotSettings& read);

}  // namespace biocompat::bot
