// biocompat-measure reconnect: how soon biocompat-bot is back after its server
// restarts, beside peers from Debian (Limnoria, ZNC) in the same restarts.
// Each round stops a local ngIRCd (its penalty time off) for
// --outage-seconds, starts it again on the same port, and times from the
// server taking connections again to a watcher in the channel seeing each
// bot's JOIN (a bot already there when the watcher joins counts as the
// watcher's own time, which it was no later than). Between rounds the bots
// stay connected --settle-seconds, so that every round finds them as an
// outage finds bots that have been on for a while. Every bot meets the same
// restarts, so the rounds interleave by themselves. The goal for ours: a
// median under 0.6 s and no round over 1.2 s: while the server cannot be
// reached the bot tries every second. (Losing a registered connection adds
// a jitter under 0.5 s before the first attempt, which keeps a netsplit's
// bots from coming back all at once; an outage longer than that does not
// see it.) Exit status 1 when the goal is missed or not measured, 2 when
// the run could not be made.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "bot_harness.h"
#include "figure_table.h"
#include "measure.h"
#include "peer_bots.h"
#include "support/ngircd.h"

namespace biocompat::bench {
namespace {

using namespace std::chrono_literals;
namespace harness = bot::testing;
using Clock = std::chrono::steady_clock;

constexpr const char* Channel = "#bench";

struct Options {
    std::string bot_program, plugin;
    std::vector<std::string> peers{"Limnoria", "ZNC"};
    int rounds = 5, outage = 10, settle = 65, return_timeout = 30;
};

// A registered watcher in the channel, as soon as the server takes
// connections, and who was there before it.
struct Watcher {
    std::optional<harness::LineSocket> socket;
    std::vector<std::string> present;
    Clock::time_point joined;
};
std::unique_ptr<Watcher> Watch(std::uint16_t port)
{
    auto owned = std::make_unique<Watcher>(Watcher{harness::ConnectClient(port, "watcher"), {}, {}});
    Watcher& watcher = *owned;
    if (!watcher.socket) return nullptr;
    watcher.socket->set_answer_pings(true);
    watcher.socket->Send(std::string("JOIN ") + Channel);
    for (;;) {
        const auto line = watcher.socket->ReadLine(5s);
        if (!line) return nullptr;
        if (line->find(" 353 ") != std::string::npos) {
            const auto colon = line->find(" :");
            std::string names = colon == std::string::npos ? "" : line->substr(colon + 2);
            for (std::size_t at = 0; at < names.size();) {
                const auto end = std::min(names.find(' ', at), names.size());
                std::string name = names.substr(at, end - at);
                while (!name.empty() && (name.front() == '@' || name.front() == '+')) name.erase(0, 1);
                if (!name.empty()) watcher.present.push_back(name);
                at = end + 1;
            }
        }
        if (line->find(" 366 ") != std::string::npos) break;
    }
    watcher.joined = Clock::now();
    return owned;
}

// ":nick!user@host JOIN ..." of one of nicks: that nick.
std::optional<std::string> JoinOf(const std::string& line, const std::vector<std::string>& nicks)
{
    for (const std::string& nick : nicks)
        if (line.starts_with(":" + nick + "!") && line.find(" JOIN ") != std::string::npos) return nick;
    return std::nullopt;
}

int Run(const Options& options)
{
    harness::TempDir dir;
    testing::Ngircd server(dir.path(), BenchServerConfig());
    const BenchNetwork network{server.port(), {Channel}, harness::FreePort()};
    std::vector<BotUnderTest> bots{OurBot(options.bot_program, options.plugin, network, geteuid() == 0)};
    for (const PeerBot& peer : PeerBots())
        if (std::find(options.peers.begin(), options.peers.end(), peer.name) != options.peers.end())
            if (auto bot = PreparePeer(peer, dir.path(), network)) bots.push_back(*bot);
    auto watcher = Watch(server.port());
    if (!watcher) throw std::runtime_error("no watcher");
    std::vector<std::unique_ptr<harness::Process>> processes;
    std::vector<std::string> nicks;
    for (const BotUnderTest& bot : bots) {
        processes.push_back(std::make_unique<harness::Process>(bot.command, dir.path() / (bot.name + ".log"),
                                                               bot.environment));
        nicks.push_back(bot.nick);
    }
    for (std::vector<std::string> waiting = nicks; !waiting.empty();) {
        const auto line = watcher->socket->ReadLine(60s);
        if (!line) throw std::runtime_error("not every bot joined; waiting for " + waiting.front());
        if (const auto nick = JoinOf(*line, waiting)) std::erase(waiting, *nick);
    }
    std::vector<std::vector<double>> figures(bots.size());
    std::vector<bool> late(bots.size(), false);
    for (int round = 1; round <= options.rounds; ++round) {
        std::this_thread::sleep_for(std::chrono::seconds(options.settle));
        watcher.reset();
        server.Stop();
        std::this_thread::sleep_for(std::chrono::seconds(options.outage));
        const auto back = server.Start();
        watcher = Watch(server.port());
        if (!watcher) throw std::runtime_error("no watcher after the restart");
        std::map<std::string, double> seconds;
        std::vector<std::string> waiting;
        for (const std::string& nick : nicks) {
            if (std::find(watcher->present.begin(), watcher->present.end(), nick) != watcher->present.end())
                seconds[nick] = std::chrono::duration<double>(watcher->joined - back).count();
            else
                waiting.push_back(nick);
        }
        const auto deadline = back + std::chrono::seconds(options.return_timeout);
        while (!waiting.empty() && Clock::now() < deadline) {
            const auto line = watcher->socket->ReadLine(harness::Seconds(deadline - Clock::now()));
            if (!line) continue;
            if (const auto nick = JoinOf(*line, waiting)) {
                seconds[*nick] = std::chrono::duration<double>(Clock::now() - back).count();
                std::erase(waiting, *nick);
            }
        }
        std::printf("round %d:", round);
        for (std::size_t i = 0; i < bots.size(); ++i) {
            const auto found = seconds.find(bots[i].nick);
            late[i] = late[i] || found == seconds.end();
            figures[i].push_back(found == seconds.end() ? options.return_timeout : found->second);
            const bool before = std::find(watcher->present.begin(), watcher->present.end(), bots[i].nick) !=
                                watcher->present.end();
            std::printf(" %s %s%.3f s", bots[i].name.c_str(),
                        found == seconds.end() ? ">"
                        : before               ? "≤"
                                               : "",
                        figures[i].back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::vector<std::string> names;
    FigureRow median{"restart -> JOIN, median", "s", 3, {}, 0.6};
    FigureRow worst{"restart -> JOIN, worst round", "s", 3, {}, 1.2};
    for (std::size_t i = 0; i < bots.size(); ++i) {
        names.push_back(bots[i].name);
        if (late[i]) {
            median.bots.push_back(Measured::LaterThan(options.return_timeout));
            worst.bots.push_back(Measured::LaterThan(options.return_timeout));
            continue;
        }
        median.bots.push_back(Measured::MedianOf(figures[i]));
        worst.bots.push_back(Measured::Exactly(*std::max_element(figures[i].begin(), figures[i].end())));
    }
    std::printf(
        "\nBack after the server restarts, %d rounds (outage %d s, connected %d s before each):\n\n%s\n",
        options.rounds, options.outage, options.settle, RenderTable(names, {median, worst}).c_str());
    std::printf(
        "From the server taking connections again to the watcher seeing the JOIN; ≤: in the channel before "
        "the "
        "watcher was. The goals are ours. Our bot waits a random time under 0.5 s after losing a registered "
        "connection, by design: a netsplit's bots do not all return at once.\n");
    for (auto& process : processes) {
        process->Signal(SIGTERM);
        process->Wait(10s);
    }
    return CheckGoal(median) == Goal::Met && CheckGoal(worst) == Goal::Met ? 0 : 1;
}

}  // namespace
Measurement AddReconnect(CLI::App& app)
{
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand(
        "reconnect", "How soon biocompat-bot is back in its channel after its server restarts, beside peers");
    AddBotOptions(*command, options->bot_program, options->plugin);
    AddPeersOption(*command, options->peers, "the peers in the same restarts");
    // Fewer rounds give no median worth the name.
    command->add_option("--rounds", options->rounds, "restarts (the median is taken)")
        ->capture_default_str()
        ->check(CLI::Range(5, 50));
    command->add_option("--outage-seconds", options->outage, "how long the server is down")
        ->capture_default_str()
        ->check(CLI::Range(1, 600));
    command
        ->add_option("--settle-seconds", options->settle,
                     "how long the bots are connected before each restart")
        ->capture_default_str()
        ->check(CLI::Range(0, 600));
    command
        ->add_option("--return-timeout", options->return_timeout,
                     "how long a bot may take to come back, in s")
        ->capture_default_str()
        ->check(CLI::Range(2, 600));
    return {command, [options] { return Run(*options); }};
}

}  // namespace biocompat::bench
