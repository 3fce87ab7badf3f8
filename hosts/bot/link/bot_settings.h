// What the bot runs with: the options checked together, with their defaults
// filled in, as the settings of the parts that use them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/bot/base/settings.h"
#include "hosts/bot/core/session.h"
#include "hosts/bot/service/bot_options.h"
#include "hosts/common/fair_share.h"

namespace biocompat::bot {

struct BotSettings {
    std::vector<ServerAddress> servers;  // with their ports
    SessionSettings session;
    TlsSettings tls;
    Duration connect_timeout = seconds(30);
    host::FairShareSettings fair;  // one plug-in, one waiting list, whatever the connection
    int readings_at_once = 2;      // copies of the plug-in
    bool busy_notices = true;
    std::filesystem::path state_dir;  // empty: nothing kept between runs
};

// Checks what the options say together and fills in the defaults; throws
// std::runtime_error with a message for the user.
BotSettings SettingsFrom(const BotOptions& options, const std::string& sasl_password,
                         const std::string& ecdsa_key_pem = {});

}  // namespace biocompat::bot
