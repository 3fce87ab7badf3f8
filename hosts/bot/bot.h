// The bot's life: connect to the servers in turn, run a session on each
// connection, wait and reconnect after a loss, and on SIGINT or SIGTERM say
// QUIT and stop.
#pragma once

#include <string>
#include <vector>

#include "hosts/bot/bot_options.h"
#include "hosts/bot/connection.h"
#include "hosts/bot/plugin_bridge.h"
#include "hosts/bot/session.h"

namespace biocompat::bot {

struct BotSettings {
    std::vector<ServerAddress> servers;  // with their ports
    SessionSettings session;
    TlsSettings tls;
    Duration connect_timeout = seconds(30);
};

// Checks what the options say together and fills in the defaults; throws
// std::runtime_error with a message for the user.
BotSettings SettingsFrom(const BotOptions& options, const std::string& sasl_password);

// Runs until a signal asks it to stop; the process's exit status.
int RunBot(const BotSettings& settings, AnswerCall answer);

}  // namespace biocompat::bot
