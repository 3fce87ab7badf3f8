// The options checked together into what the bot runs with (BotSettings),
// with their defaults filled in.
#pragma once

#include <string>

#include "hosts/bot/link/bot_settings.h"
#include "hosts/bot/service/bot_options.h"

namespace biocompat::bot {

// Checks what the options say together and fills in the defaults; throws
// std::runtime_error with a message for the user.
BotSettings SettingsFrom(const BotOptions& options, const std::string& sasl_password,
                         const std::string& ecdsa_key_pem = {});

}  // namespace biocompat::bot
