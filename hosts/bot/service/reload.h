// What a reload (SIGHUP) takes from a configuration read again: the
// channels and the flood limits apply on the running connection; anything
// else (the servers, the nick, TLS, SASL, ...) would need a new one, so it
// keeps its running value and is named, for a warning, until a restart.
#pragma once

#include <string>
#include <vector>

#include "hosts/bot/link/bot_settings.h"

namespace biocompat::bot {

struct ReloadPlan {
    BotSettings settings;                   // the running ones with what a reload applies
    std::vector<std::string> need_restart;  // the options that changed but wait for a restart
};

ReloadPlan PlanReload(const BotSettings& running, const BotSettings& read);

}  // namespace biocompat::bot
