// What the bot runs with, as the settings of the parts that use them
// (service/settings_from.h fills them in from the options), and what a
// reload makes of them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/bot/base/settings.h"
#include "hosts/bot/core/session.h"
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

// What a reload (SIGHUP) takes from a configuration read again.
struct ReloadPlan {
    BotSettings settings;                   // the running ones with what a reload applies
    std::vector<std::string> need_restart;  // the options that changed but wait for a restart
};

}  // namespace biocompat::bot
