/*
 * Sets up four other IRC bots, and the project's own, so that they can be measured side by side on
 * one network. For a peer, PreparePeer looks up the installed program, has its setup function
 * write a configuration into a directory of its own, then hands that directory to the user nobody
 * and wraps the command to run as that user. Each setup returns the bot's nick, command,
 * environment and a request that it answers. With network.readings set, three of the peers also
 * get a small script that answers !cp with three lines.
 */
#include "peer_bots.h"

#include "measure.h"

#include <pwd.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace biocompat::bench {
namespace {

// The directory must exist already. A stream does not throw by itself: a failed open or write
// leaves it in a failed state, which the flush at the end reports.
void Write(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Gives two lower-case digits a byte: RandomHex(10) is 20 characters long.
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

// The result is 64 lower-case hex digits, the 32 bytes of the digest in order.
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

// The channels joined by a separator, or each one made a line by a pattern
// with @CHANNEL@ in it.
std::string Joined(const BenchNetwork& network, const std::string& separator)
{
    std::string text;
    // The separator goes before every channel but the first: #a and #b with a comma give "#a,#b",
    // and no channels give an empty text.
    for (const std::string& channel : network.channels) text += (text.empty() ? "" : separator) + channel;
    return text;
}
std::string EachChannel(const BenchNetwork& network, const std::string& pattern)
{
    std::string text;
    for (const std::string& channel : network.channels)
        text += FillTemplate(pattern, {{"@CHANNEL@", channel}});
    return text;
}

// A bouncer that stays on the network with no client attached, as operators
// keep one; without a client it answers CTCP itself. It must listen for
// clients: on loopback, for a user whose password is a random one that
// nobody knows, stored hashed. With IPv6 off, ZNC asks the resolver for
// IPv4 alone with AI_ADDRCONFIG, which finds nothing in a network
// namespace that has only loopback, and the listener fails: on.
BotUnderTest Znc(const std::filesystem::path& dir, const BenchNetwork& network)
{
    std::filesystem::create_directories(dir / "configs");
    // ZNC hashes the password followed by the salt, so the same salt has to go into the hash and
    // into the Salt line. The password itself is made inside the call below and kept nowhere.
    const std::string salt = RandomHex(10);
    Write(dir / "configs" / "znc.conf",
          FillTemplate(R"(Version = 1.8.2
<Listener bench>
	Host = 127.0.0.1
	Port = @CLIENT_PORT@
	IPv4 = true
	IPv6 = true
	SSL = false
</Listener>
<User bench>
	<Pass password>
		Method = sha256
		Hash = @HASH@
		Salt = @SALT@
	</Pass>
	Nick = zncbot
	AltNick = zncbot_
	Ident = zncbot
	RealName = ZNC side by side
	<Network bench>
		Server = 127.0.0.1 @PORT@
@CHANNELS@	</Network>
</User>
)",
                       {{"@CLIENT_PORT@", std::to_string(network.client_port)},
                        {"@HASH@", Sha256Hex(RandomHex(16) + salt)},
                        {"@SALT@", salt},
                        {"@PORT@", Port(network)},
                        {"@CHANNELS@", EachChannel(network, "\t\t<Chan @CHANNEL@>\n\t\t</Chan>\n")}}));
    // --foreground keeps ZNC from forking into the background, so the process that was started
    // stays the one to measure and to signal.
    return {
        "ZNC", "zncbot", {"znc", "--foreground", "--no-color", "--datadir", dir.string()}, {}, CtcpPing("")};
}

// Limnoria from a plain config file; its Misc plugin's ping is a command it
// answers at once.
BotUnderTest Limnoria(const std::filesystem::path& dir, const BenchNetwork& network)
{
    // The Reading plugin is listed, enabled and throttled to a line every 2 s only when readings
    // are wanted; otherwise its placeholders are filled with nothing. The list of plugins and the
    // line that enables it must name it alike.
    Write(dir / "bench.conf",
          FillTemplate(
              R"(supybot.nick: limbot
supybot.ident: limbot
supybot.user: Limnoria side by side
supybot.networks: bench
supybot.networks.bench.servers: 127.0.0.1:@PORT@
supybot.networks.bench.channels: @CHANNELS@
supybot.networks.bench.ssl: False
supybot.reply.whenAddressedBy.chars: !
supybot.reply.whenNotCommand: False
supybot.plugins: Admin Channel Config Ctcp Misc Owner User@PLUGINS@
supybot.plugins.Ctcp: True
supybot.plugins.Misc: True
supybot.directories.conf: @DIR@/conf
supybot.directories.data: @DIR@/data
supybot.directories.data.tmp: @DIR@/data/tmp
supybot.directories.data.web: @DIR@/data/web
supybot.directories.backup: @DIR@/backup
supybot.directories.log: @DIR@/logs
supybot.directories.plugins: @DIR@/plugins
supybot.log.stdout: True
supybot.log.stdout.colorized: False
@READINGS@)",
              {{"@PORT@", Port(network)},
               {"@PLUGINS@", network.readings ? " Reading" : ""},
               {"@CHANNELS@", Joined(network, " ")},
               {"@DIR@", dir.string()},
               {"@READINGS@", network.readings ? "supybot.plugins.Reading: True\n"
                                                 "supybot.protocols.irc.throttleTime: 2.0\n"
                                               : ""}}));
    if (network.readings) {
        // This has to be the folder that supybot.directories.plugins names above, and the folder's
        // name is the plugin's name.
        const auto plugin = dir / "plugins" / "Reading";
        std::filesystem::create_directories(plugin);
        Write(plugin / "__init__.py", R"(from supybot import authors
__version__ = "1"
__author__ = authors.unknown
__contributors__ = {}
from . import config
from . import plugin
Class = plugin.Class
configure = config.configure
)");
        Write(plugin / "config.py", R"(from supybot import conf
def configure(advanced):
    conf.registerPlugin('Reading', True)
Reading = conf.registerPlugin('Reading')
)");
        // The lines go through queueMsg, which puts them in the queue that throttleTime slows
        // down. noReply tells Limnoria that the command is done, as it gave no direct reply.
        Write(plugin / "plugin.py", R"(from supybot import callbacks, ircmsgs
from supybot.commands import wrap
class Reading(callbacks.Plugin):
    """A reading of three lines, through the bot's throttled queue."""
    def cp(self, irc, msg, args, text):
        """<text>"""
        for k in (1, 2, 3):
            irc.queueMsg(ircmsgs.privmsg(msg.args[0], '%s: reading %d/3 %s' % (msg.nick, k, text)))
        irc.noReply()
    cp = wrap(cp, ['text'])
Class = Reading
)");
    }
    // The request is said in the channel, and its "!" reaches the bot because the configuration
    // makes that the character that addresses it.
    AnswerRequest ping{true, "!ping", AnswerRequest::Reply::ChannelMessage, "!ping (its Misc plugin)"};
    return {"Limnoria", "limbot", {"supybot", (dir / "bench.conf").string()}, {}, ping};
}

// Eggdrop with the modules a channel bot loads (it will not start without
// one for its userfile's passwords). Its CTCP flood limit (3 in 60 s) would
// ignore the fifth request of the measurement: it is off.
BotUnderTest Eggdrop(const std::filesystem::path& dir, const BenchNetwork& network)
{
    // The order in the script matters: "channel add" is a command of the channels module, so the
    // channels come after the loadmodule lines. The readings use putserv, which goes through
    // Eggdrop's own server queue.
    Write(dir / "bench.conf", FillTemplate(R"(set mod-path "/usr/lib/eggdrop/modules/"
set help-path "/usr/share/eggdrop/help/"
set text-path "/usr/share/eggdrop/text/"
set userfile "@DIR@/bench.user"
set chanfile "@DIR@/bench.chan"
set pidfile "@DIR@/bench.pid"
set network "bench"
set botnet-nick "eggbot"
set nick "eggbot"
set altnick "eggbot_"
set username "eggbot"
set realname "Eggdrop side by side"
logfile mcobxs * "@DIR@/eggdrop.log"
loadmodule blowfish
loadmodule channels
loadmodule server
loadmodule ctcp
loadmodule irc
set net-type 5
set servers {127.0.0.1:@PORT@}
set flood-ctcp 0:0
set flood-msg 0:0
@CHANNELS@@READINGS@)",
                                           {{"@PORT@", Port(network)},
                                            {"@READINGS@", network.readings ? R"(bind pub - !cp bench_reading
proc bench_reading {nick uhost hand chan text} {
  foreach k {1 2 3} { putserv "PRIVMSG $chan :$nick: reading $k/3 $text" }
  return 0
}
)"
                                                                            : ""},
                                            {"@CHANNELS@", EachChannel(network, "channel add @CHANNEL@\n")},
                                            {"@DIR@", dir.string()}}));
    // -n keeps Eggdrop in the foreground, and -m lets it start without a userfile and create one,
    // as none is written here.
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
    // WeeChat runs these from left to right, split at the semicolons: the server must exist before
    // its options can be set, and the connection comes last so that the nick and the channels to
    // join are in place.
    const std::string commands = "/server add bench 127.0.0.1/" + Port(network) +
                                 ";/set irc.server.bench.nicks wcbot"
                                 ";/set irc.server.bench.autojoin " +
                                 Joined(network, ",") + ";/connect bench";
    // The condition is tested on the whole message, then the regex cuts "!cp " off the text before
    // the command uses it. So "!cp 11.11.1981 12.12.1980" in a channel is answered with the two
    // dates in each line, while "!cp hello" is not answered.
    if (network.readings)
        Write(dir / "trigger.conf", R"([trigger]
bench_reading.arguments = "*,irc_in2_privmsg"
bench_reading.command = "/msg -server ${server} ${channel} ${nick}: reading 1/3 ${text};/msg -server ${server} ${channel} ${nick}: reading 2/3 ${text};/msg -server ${server} ${channel} ${nick}: reading 3/3 ${text}"
bench_reading.conditions = "${channel} =~ ^# && ${text} =~ ^!cp [0-9. ]+$"
bench_reading.enabled = on
bench_reading.hook = signal
bench_reading.post_action = none
bench_reading.regex = "/^!cp //text"
bench_reading.return_code = ok
)");
    return {"WeeChat",
            "wcbot",
            {"weechat-headless", "--dir", dir.string(), "--run-command", commands},
            {},
            CtcpPing("")};
}

}  // namespace

testing::NgircdConfig BenchServerConfig()
{
    testing::NgircdConfig config;
    config.name = "irc.bench";
    config.info = "biocompat bench";
    config.motd = "bench";
    return config.WithoutPenalty();
}

// Fills the pairs in their order, so a value that holds the name of a later pair is filled in
// turn. The search goes on behind the inserted value: a value that holds its own name, such as
// "x@A@" for "@A@", is put in once and does not loop. Names must not be empty.
std::string FillTemplate(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [name, value] : values)
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    return text;
}

AnswerRequest CtcpPing(const std::string& token)
{
    // The byte 1 at both ends marks a CTCP message; an empty token is sent as "PING 1". The escape
    // \x01 ends at the P only because P is no hex digit: a letter from A to F there would become
    // part of it.
    return {false, "\x01PING " + (token.empty() ? "1" : token) + "\x01", AnswerRequest::Reply::CtcpNotice,
            "a CTCP PING in private"};
}

BotUnderTest OurBot(const std::string& program, const std::string& plugin, const BenchNetwork& network,
                    bool allow_root)
{
    BotUnderTest bot{"biocompat",
                     "cpbot",
                     {program, "--no-tls", "--server", "127.0.0.1:" + Port(network), "--nick", "cpbot",
                      "--plugin", plugin},
                     {"LC_ALL=C"},
                     // In private, as the peers' CTCP PING: in the channel the server
                     // relays the request to every bot first.
                     {false, "!cp 11.11.1981 12.12.1980", AnswerRequest::Reply::PrivateMessage,
                      "!cp 11.11.1981 12.12.1980 in private, its first line"}};
    // The option is repeated for each channel: #a and #b give "--channel #a --channel #b".
    for (const std::string& channel : network.channels) {
        bot.command.emplace_back("--channel");
        bot.command.push_back(channel);
    }
    if (allow_root) bot.command.emplace_back("--allow-root");
    return bot;
}

// The name is what --peers accepts and what the peer's directory is called. The path only tells
// whether the program is installed; the command to run comes from the setup function. The list is
// built on the first call and lives until the program ends, so references into it stay valid.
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

// Without root the command is left as it is. As root, "znc --foreground" becomes "setpriv ... --
// znc --foreground"; setpriv replaces itself with the program, so the process id stays that of the
// bot. The "--" keeps the bot's options from being read as setpriv's.
std::vector<std::string> AsUnprivileged(const std::vector<std::string>& command)
{
    if (geteuid() != 0) return command;
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) throw std::runtime_error("there is no user nobody to run the peers as");
    // setpriv refuses --regid unless it is also told what to do with the supplementary groups;
    // clearing them drops root's.
    std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                  "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

void GiveToNobody(const std::filesystem::path& dir)
{
    if (geteuid() != 0) return;
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) throw std::runtime_error("there is no user nobody to run the peers as");
    const auto give = [&](const std::filesystem::path& path) {
        if (::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
            throw std::runtime_error("cannot give " + path.string() + " to nobody");
    };
    // The iterator below does not yield the directory it starts from, and the bot must be able to
    // create files in it.
    give(dir);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) give(entry.path());
}

// An empty result means that the peer is not installed and is left out; a setup that fails throws
// instead.
std::optional<BotUnderTest> PreparePeer(const PeerBot& peer, const std::filesystem::path& dir,
                                        const BenchNetwork& network)
{
    if (!std::filesystem::exists(peer.program)) {
        std::printf("%s is not installed (tools/ensure-packages bench installs it): left out\n",
                    peer.name.c_str());
        return std::nullopt;
    }
    const auto peer_dir = dir / peer.name;
    std::filesystem::create_directories(peer_dir);
    BotUnderTest bot = peer.setup(peer_dir, network);
    // This has to follow the setup, which writes its files as the current user: under root, a file
    // added later would stay root's. Both this and the wrapped command change nothing without
    // root.
    GiveToNobody(peer_dir);
    bot.command = AsUnprivileged(bot.command);
    // Keeps what the bot looks for or writes under its home inside its own directory.
    bot.environment.push_back("HOME=" + peer_dir.string());
    return bot;
}

void AddPeersOption(CLI::App& command, std::vector<std::string>& peers, const std::string& description)
{
    std::vector<std::string> names;
    for (const PeerBot& peer : PeerBots()) names.push_back(peer.name);
    // "--peers ZNC,Eggdrop" gives two entries, and each must match a name exactly, capitals
    // included. The default shown in the help is what peers holds at this call, so the caller
    // fills it in first.
    command.add_option("--peers", peers, description)
        ->delimiter(',')
        ->capture_default_str()
        ->check(CLI::IsMember(names));
}

}  // namespace biocompat::bench
