// The bot's life: connect to the servers in turn (with TLS where an STS
// policy says so), run a session on each connection, wait and reconnect
// after a loss, and on SIGINT or SIGTERM say QUIT and stop.
#pragma once

#include <filesystem>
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
    host::FairShareSettings fair;     // one plug-in, one waiting list, whatever the connection
    std::filesystem::path state_dir;  // empty: nothing kept between runs
};

// Checks what the options say together and fills in the defaults; throws
// std::runtime_error with a message for the user.
BotSettings SettingsFrom(const BotOptions& options, const std::string& sasl_password,
                         const std::string& ecdsa_key_pem = {});

// Runs until a signal asks it to stop, or the server refuses the SASL
// credentials twice in a row (status 2); the process's exit status.
int RunBot(const BotSettings& settings, AnswerCall answer);

}  // namespace biocompat::bot
