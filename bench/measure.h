// biocompat-measure: the measurements of the hosts, one subcommand each
// (pacing, and with the bot side-by-side, reconnect, join-burst,
// fair-share and load). Each prints its table; its status is 0 when every
// target is met, 1 when one is missed, 2 when it could not measure.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace biocompat::bench {

// A measurement's subcommand, and what runs it once it is the one chosen.
// The run may throw when it cannot measure.
struct Measurement {
    CLI::App* command;
    std::function<int()> run;
};

// The options every bot measurement takes: the bot program, and the
// plug-in it loads (--plugin), both files that exist.
void AddBotOptions(CLI::App& command, std::string& bot_program, std::string& plugin);

Measurement AddPacing(CLI::App& app);
#ifdef BIOCOMPAT_MEASURE_BOT
// --peers: which of the peer bots (PeerBots, peer_bots.h) run beside ours,
// by name, separated by commas.
void AddPeersOption(CLI::App& command, std::vector<std::string>& peers, const std::string& description);

Measurement AddSideBySide(CLI::App& app);
Measurement AddReconnect(CLI::App& app);
Measurement AddJoinBurst(CLI::App& app);
Measurement AddFairShare(CLI::App& app);
Measurement AddLoad(CLI::App& app);
#endif

}  // namespace biocompat::bench
