// The bots of the side-by-side run: ours and the peers from Debian, each
// with a configuration written for a local ngIRCd and one channel, and the
// request it answers at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ngircd.h"

namespace biocompat::bench {

// The benches' local ngIRCd: as the tests' but with its penalty time off
// (it holds every client's commands for a second after registering, which
// would hide what the bots themselves take).
testing::NgircdConfig BenchServerConfig();

// What a user sends to have a bot answer, and how its answer is told apart.
struct AnswerRequest {
    // A PRIVMSG to the channel, or to the one who asked, or a CTCP NOTICE.
    enum class Reply { ChannelMessage, PrivateMessage, CtcpNotice };
    bool to_channel = true;  // else to the bot's nick
    std::string text;
    Reply reply = Reply::ChannelMessage;
    std::string description;  // for the notes under the table
};

struct BotUnderTest {
    std::string name;  // in the table
    std::string nick;
    std::vector<std::string> command;
    std::vector<std::string> environment;  // NAME=VALUE, besides the bench's own
    AnswerRequest answer;
};

// Where each bot meets the others.
struct BenchNetwork {
    std::uint16_t port = 0;
    std::vector<std::string> channels;  // every bot joins them all
    std::uint16_t client_port = 0;      // free, for a bouncer's own clients
    // Whether the peers answer "!cp TEXT" in a channel with a reading of
    // three lines, each "NICK: reading K/3 TEXT", sent through the peer's
    // own throttle: Limnoria by a plugin of three queued lines with
    // throttleTime 2.0, Eggdrop by three putserv lines at its default
    // msg-rate, WeeChat by a trigger of three /msg at its default
    // anti-flood. ZNC has no such part.
    bool readings = false;
};

// A configuration from its template, each @NAME@ replaced by its value.
std::string FillTemplate(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

// A CTCP PING with a token of its own: every bot answers it at once.
AnswerRequest CtcpPing(const std::string& token);

BotUnderTest OurBot(const std::string& program, const std::string& plugin, const BenchNetwork& network,
                    bool allow_root);

// Each peer writes its configuration into dir, which it may write to.
// Every peer knows whether Debian's package of it is installed.
struct PeerBot {
    std::string name;
    std::string program;  // to see whether it is installed
    BotUnderTest (*setup)(const std::filesystem::path& dir, const BenchNetwork& network);
};
const std::vector<PeerBot>& PeerBots();

// The peers refuse root: run as root, they run as nobody (setpriv), in a
// folder given to nobody; otherwise both leave things as they are.
std::vector<std::string> AsUnprivileged(const std::vector<std::string>& command);
void GiveToNobody(const std::filesystem::path& dir);

// A peer from PeerBots() ready to start in a folder of its own under dir,
// or nothing (and a line saying so) when it is not installed.
std::optional<BotUnderTest> PreparePeer(const PeerBot& peer, const std::filesystem::path& dir,
                                        const BenchNetwork& network);

}  // namespace biocompat::bench
