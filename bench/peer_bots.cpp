#include "peer_bots.h"

#include <openssl/evp.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace biocompat::bench {
namespace {

void Write(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string RandomHex(std::size_t bytes)
{
    std::random_device random;
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(random() & 0xff));
        text += pair;
    }
    return text;
}

std::string Sha256Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string Port(const BenchNetwork& network) { return std::to_string(network.port); }

// A bouncer that stays on the network with no client attached, as operators
// keep one; without a client it answers CTCP itself. It must listen for
// clients: on loopback, for a user whose password is a random one that
// nobody knows, stored hashed.
BotUnderTest Znc(const std::filesystem::path& dir, const BenchNetwork& network)
{
    std::filesystem::create_directories(dir / "configs");
    const std::string salt = RandomHex(10);
    Write(dir / "configs" / "znc.conf",
          "Version = 1.8.2\n"
          "<Listener bench>\n"
          "\tHost = 127.0.0.1\n"
          "\tPort = " +
              std::to_string(network.client_port) +
              "\n"
              "\tIPv4 = true\n"
              "\tIPv6 = false\n"
              "\tSSL = false\n"
              "</Listener>\n"
              "<User bench>\n"
              "\t<Pass password>\n"
              "\t\tMethod = sha256\n"
              "\t\tHash = " +
              Sha256Hex(RandomHex(16) + salt) +
              "\n"
              "\t\tSalt = " +
              salt +
              "\n"
              "\t</Pass>\n"
              "\tNick = zncbot\n"
              "\tAltNick = zncbot_\n"
              "\tIdent = zncbot\n"
              "\tRealName = ZNC side by side\n"
              "\t<Network bench>\n"
              "\t\tServer = 127.0.0.1 " +
              Port(network) +
              "\n"
              "\t\t<Chan " +
              network.channel +
              ">\n"
              "\t\t</Chan>\n"
              "\t</Network>\n"
              "</User>\n");
    return {
        "ZNC", "zncbot", {"znc", "--foreground", "--no-color", "--datadir", dir.string()}, {}, CtcpPing("")};
}

// Limnoria from a plain config file; its Misc plugin's ping is a command it
// answers at once.
BotUnderTest Limnoria(const std::filesystem::path& dir, const BenchNetwork& network)
{
    const std::string d = dir.string();
    Write(dir / "bench.conf",
          "supybot.nick: limbot\n"
          "supybot.ident: limbot\n"
          "supybot.user: Limnoria side by side\n"
          "supybot.networks: bench\n"
          "supybot.networks.bench.servers: 127.0.0.1:" +
              Port(network) +
              "\n"
              "supybot.networks.bench.channels: " +
              network.channel +
              "\n"
              "supybot.networks.bench.ssl: False\n"
              "supybot.reply.whenAddressedBy.chars: !\n"
              "supybot.reply.whenNotCommand: False\n"
              "supybot.plugins: Admin Channel Config Ctcp Misc Owner User\n"
              "supybot.plugins.Ctcp: True\n"
              "supybot.plugins.Misc: True\n"
              "supybot.directories.conf: " +
              d +
              "/conf\n"
              "supybot.directories.data: " +
              d +
              "/data\n"
              "supybot.directories.data.tmp: " +
              d +
              "/data/tmp\n"
              "supybot.directories.data.web: " +
              d +
              "/data/web\n"
              "supybot.directories.backup: " +
              d +
              "/backup\n"
              "supybot.directories.log: " +
              d +
              "/logs\n"
              "supybot.directories.plugins: " +
              d +
              "/plugins\n"
              "supybot.log.stdout: True\n"
              "supybot.log.stdout.colorized: False\n");
    AnswerRequest ping{true, "!ping", AnswerRequest::Reply::ChannelMessage, "!ping (its Misc plugin)"};
    return {"Limnoria", "limbot", {"supybot", (dir / "bench.conf").string()}, {}, ping};
}

// Eggdrop with the modules a channel bot loads (it will not start without
// one for its userfile's passwords). Its CTCP flood limit (3 in
// 60 s) would ignore the fifth request of the measurement: it is off.
BotUnderTest Eggdrop(const std::filesystem::path& dir, const BenchNetwork& network)
{
    const std::string d = dir.string();
    Write(dir / "bench.conf",
          "set mod-path \"/usr/lib/eggdrop/modules/\"\n"
          "set help-path \"/usr/share/eggdrop/help/\"\n"
          "set text-path \"/usr/share/eggdrop/text/\"\n"
          "set userfile \"" +
              d +
              "/bench.user\"\n"
              "set chanfile \"" +
              d +
              "/bench.chan\"\n"
              "set pidfile \"" +
              d +
              "/bench.pid\"\n"
              "set network \"bench\"\n"
              "set botnet-nick \"eggbot\"\n"
              "set nick \"eggbot\"\n"
              "set altnick \"eggbot_\"\n"
              "set username \"eggbot\"\n"
              "set realname \"Eggdrop side by side\"\n"
              "logfile mcobxs * \"" +
              d +
              "/eggdrop.log\"\n"
              "loadmodule blowfish\n"
              "loadmodule channels\n"
              "loadmodule server\n"
              "loadmodule ctcp\n"
              "loadmodule irc\n"
              "set net-type 5\n"
              "set servers {127.0.0.1:" +
              Port(network) +
              "}\n"
              "set flood-ctcp 0:0\n"
              "set flood-msg 0:0\n"
              "channel add " +
              network.channel + "\n");
    return {"Eggdrop",
            "eggbot",
            {"eggdrop", "-n", "-m", (dir / "bench.conf").string()},
            {"EGG_LANGDIR=/usr/share/eggdrop/language"},
            CtcpPing("")};
}

// WeeChat's headless client, its server and channel given as commands at
// start, as one would in a service unit.
BotUnderTest Weechat(const std::filesystem::path& dir, const BenchNetwork& network)
{
    const std::string commands = "/server add bench 127.0.0.1/" + Port(network) +
                                 ";/set irc.server.bench.nicks wcbot"
                                 ";/set irc.server.bench.autojoin " +
                                 network.channel + ";/connect bench";
    return {"WeeChat",
            "wcbot",
            {"weechat-headless", "--dir", dir.string(), "--run-command", commands},
            {},
            CtcpPing("")};
}

}  // namespace

AnswerRequest CtcpPing(const std::string& token)
{
    return {false, "\x01PING " + (token.empty() ? "1" : token) + "\x01", AnswerRequest::Reply::CtcpNotice,
            "a CTCP PING in private"};
}

BotUnderTest OurBot(const std::string& program, const std::string& plugin, const BenchNetwork& network,
                    bool allow_root)
{
    BotUnderTest bot{"biocompat",
                     "cpbot",
                     {program, "--no-tls", "--server", "127.0.0.1:" + Port(network), "--nick", "cpbot",
                      "--channel", network.channel, "--plugin", plugin},
                     {"LC_ALL=C"},
                     {true, "!cp 11.11.1981 12.12.1980", AnswerRequest::Reply::ChannelMessage,
                      "!cp 11.11.1981 12.12.1980, its first line", std::chrono::milliseconds(4500)}};
    if (allow_root) bot.command.push_back("--allow-root");
    return bot;
}

const std::vector<PeerBot>& PeerBots()
{
    static const std::vector<PeerBot> peers{
        {"ZNC", "/usr/bin/znc", Znc},
        {"Limnoria", "/usr/bin/supybot", Limnoria},
        {"Eggdrop", "/usr/bin/eggdrop", Eggdrop},
        {"WeeChat", "/usr/bin/weechat-headless", Weechat},
    };
    return peers;
}

}  // namespace biocompat::bench
