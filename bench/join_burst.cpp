// biocompat-measure join-burst: how soon a bot is in 200 channels once registered,
// beside ZNC and WeeChat, on a local ngIRCd with its penalty time off. Each
// bot connects through a line tap (line_tap.h), which times what it is told
// and what it sends the same way for every bot: the figure is from the
// server's 001 to the JOIN echo of the last of the channels. The bots go in
// rounds, one at a time, starting one further each round, so that what the
// machine does meanwhile falls on all alike. Goal: ours no slower than
// ZNC's, missed only when the two ranges do not overlap. Exit status 1 when
// the goal is missed (or nothing was compared), 2 when the run could not be
// made.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bot_harness.h"
#include "figure_table.h"
#include "line_tap.h"
#include "measure.h"
#include "peer_bots.h"
#include "support/ngircd.h"

namespace biocompat::bench {
namespace {

using namespace std::chrono_literals;
namespace harness = bot::testing;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string bot_program, plugin;
    std::vector<std::string> peers{"ZNC", "WeeChat"};
    int channels = 200;
    int rounds = 5;
    int timeout = 120;
};

// What the tap saw of one bot's connection.
struct JoinRun {
    std::optional<double> seconds;  // 001 to the last channel's JOIN echo
    int join_lines = 0;             // JOIN lines the bot sent
    int joined = 0;                 // channels it was seen in
    int repeated = 0;               // channels whose JOIN it sent twice or more
    bool welcomed = false;          // the server's 001 reached it: it started and connected
};

// ":nick!user@host COMMAND first ..." -> nick, COMMAND, first (no ':').
struct Parts {
    std::string nick, command, first;
};
Parts Split(const std::string& line)
{
    std::vector<std::string> words;
    for (std::size_t at = 0; at < line.size() && words.size() < 3;) {
        const auto end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    Parts parts;
    std::size_t i = 0;
    if (!words.empty() && words[0].starts_with(':'))
        parts.nick = words[i++].substr(1, words[0].find('!') - 1);
    if (i < words.size()) parts.command = words[i++];
    if (i < words.size()) parts.first = words[i].starts_with(':') ? words[i].substr(1) : words[i];
    return parts;
}

std::vector<std::string> SplitList(const std::string& list)
{
    std::vector<std::string> items;
    for (std::size_t at = 0; at <= list.size();) {
        const auto end = std::min(list.find(',', at), list.size());
        if (end > at) items.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return items;
}

JoinRun Read(const std::vector<LineTap::Line>& lines, std::size_t channels)
{
    JoinRun run;
    std::optional<Clock::time_point> welcome;
    std::string nick;
    std::set<std::string> seen;
    std::map<std::string, int> asked;
    for (const LineTap::Line& line : lines) {
        const Parts parts = Split(line.text);
        if (!line.from_server) {
            // A client's own line has no prefix: "JOIN #a,#b keys".
            if (parts.command != "JOIN") continue;
            ++run.join_lines;
            for (const std::string& channel : SplitList(parts.first)) ++asked[channel];
            continue;
        }
        if (parts.command == "001" && !welcome) {
            welcome = line.at;
            run.welcomed = true;
            nick = parts.first;
        }
        if (welcome && parts.command == "JOIN" && parts.nick == nick && seen.insert(parts.first).second &&
            seen.size() == channels)
            run.seconds = std::chrono::duration<double>(line.at - *welcome).count();
    }
    run.joined = static_cast<int>(seen.size());
    for (const auto& [channel, times] : asked) run.repeated += times > 1;
    return run;
}

class JoinBurst {
public:
    explicit JoinBurst(const Options& options)
        : options_(options), server_(dir_.path(), BenchServerConfig().Limit("MaxJoins", "0"))
    {
        for (int i = 1; i <= options.channels; ++i) {
            char name[24];
            std::snprintf(name, sizeof name, "#bench-%03d", i);  // 10 characters
            channels_.emplace_back(name);
        }
        names_.emplace_back("biocompat");
        for (const PeerBot& peer : PeerBots()) {
            if (std::find(options.peers.begin(), options.peers.end(), peer.name) == options.peers.end())
                continue;
            // One not installed stays in the table, not measured.
            if (!std::filesystem::exists(peer.program))
                std::printf("%s is not installed (tools/ensure-packages bench installs it): not measured\n",
                            peer.name.c_str());
            peers_.push_back(&peer);
            names_.push_back(peer.name);
        }
    }

    // Rounds of every bot in turn; the table, true when the goal is met.
    bool Run()
    {
        std::vector<std::vector<JoinRun>> runs(names_.size());
        for (int round = 0; round < options_.rounds; ++round) {
            for (std::size_t k = 0; k < names_.size(); ++k) {
                const std::size_t i = (k + static_cast<std::size_t>(round)) % names_.size();
                const JoinRun run = Once(i, round);
                std::printf("round %d, %s: %s s, %d JOIN lines, in %d of %zu channels, %d sent twice\n",
                            round + 1, names_[i].c_str(),
                            run.seconds ? std::to_string(*run.seconds).c_str() : "-", run.join_lines,
                            run.joined, channels_.size(), run.repeated);
                std::fflush(stdout);
                runs[i].push_back(run);
            }
        }
        FigureRow time{"001 -> JOIN of the last of " + std::to_string(channels_.size()) + " channels",
                       "s",
                       3,
                       {},
                       std::nullopt};
        FigureRow lines{"JOIN lines sent", "lines", 0, {}, std::nullopt};
        FigureRow repeated{"channels sent a second JOIN", "channels", 0, {}, std::nullopt};
        for (std::size_t i = 0; i < names_.size(); ++i) {
            std::vector<double> seconds, counts, twice;
            bool all = true, started = true;
            for (const JoinRun& run : runs[i]) {
                all = all && run.seconds.has_value();
                started = started && run.welcomed;
                if (run.seconds) seconds.push_back(*run.seconds);
                counts.push_back(run.join_lines);
                twice.push_back(run.repeated);
            }
            // A bot that did not start or connect in a round is not
            // measured: a peer so leaves the goal against it NOT MEASURED.
            if (!started) {
                time.bots.emplace_back();
                lines.bots.emplace_back();
                repeated.bots.emplace_back();
                continue;
            }
            time.bots.push_back(all ? Measured::MedianOf(seconds)
                                    : Measured::LaterThan(static_cast<double>(options_.timeout)));
            lines.bots.push_back(Measured::MedianOf(counts));
            repeated.bots.push_back(Measured::MedianOf(twice));
        }
        const auto znc = std::find(names_.begin(), names_.end(), "ZNC");
        if (znc != names_.end())
            time.goal_peer = static_cast<std::size_t>(znc - names_.begin());
        else
            time.goal_best_peer = true;  // no ZNC: nothing compared (NOT MEASURED) unless a peer ran
        std::printf(
            "\nJoins on ngIRCd without its penalty time, median of %d rounds (lowest-highest):\n\n%s\n",
            options_.rounds, RenderTable(names_, {time, lines, repeated}).c_str());
        std::printf(
            "Each from the server's 001 to the last channel's JOIN echo, as both passed a line tap between "
            "the"
            " bot and the server; ≤ZNC is missed only when the ranges do not overlap.\n");
        const bool once =
            std::all_of(runs[0].begin(), runs[0].end(), [](const JoinRun& run) { return run.repeated == 0; });
        if (!once) std::printf("MISSED: biocompat sent some channel a second JOIN on one connection.\n");
        return CheckGoal(time) == Goal::Met && once;
    }

private:
    JoinRun Once(std::size_t i, int round)
    {
        LineTap tap(server_.port());
        const BenchNetwork network{tap.port(), channels_, harness::FreePort()};
        const auto dir = dir_.path() / ("round" + std::to_string(round + 1));
        std::filesystem::create_directories(dir);
        BotUnderTest bot;
        if (i == 0) {
            bot = OurBot(options_.bot_program, options_.plugin, network, geteuid() == 0);
        } else {
            auto peer = PreparePeer(*peers_[i - 1], dir, network);
            if (!peer) return {};
            bot = *peer;
        }
        const auto log = dir / (bot.name + ".log");
        harness::Process process(bot.command, log, bot.environment);
        const auto deadline = Clock::now() + std::chrono::seconds(options_.timeout);
        JoinRun run;
        while (Clock::now() < deadline && process.running()) {
            run = Read(tap.Lines(), channels_.size());
            if (run.seconds) break;
            std::this_thread::sleep_for(20ms);
        }
        // A second JOIN would come after the last echo, if at all: a moment more.
        std::this_thread::sleep_for(2s);
        run = Read(tap.Lines(), channels_.size());
        if (!run.seconds) {
            const std::string text = harness::ReadFile(log);
            std::printf("%s was not in all channels; the end of its log:\n%s\n", bot.name.c_str(),
                        text.substr(text.size() > 1500 ? text.size() - 1500 : 0).c_str());
        }
        process.Signal(SIGTERM);
        process.Wait(10s);
        std::this_thread::sleep_for(1s);  // the server has parted it from every channel
        return run;
    }

    const Options& options_;
    harness::TempDir dir_;
    testing::Ngircd server_;
    std::vector<std::string> channels_;
    std::vector<const PeerBot*> peers_;
    std::vector<std::string> names_;
};

}  // namespace
Measurement AddJoinBurst(CLI::App& app)
{
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand(
        "join-burst", "How soon biocompat-bot is in many channels once registered, beside ZNC and WeeChat");
    AddBotOptions(*command, options->bot_program, options->plugin);
    command->add_option("--peers", options->peers, "the peers beside it")
        ->delimiter(',')
        ->capture_default_str()
        ->check(CLI::IsMember({"ZNC", "Limnoria", "Eggdrop", "WeeChat"}));
    command->add_option("--channels", options->channels, "channels every bot joins")
        ->capture_default_str()
        ->check(CLI::Range(1, 999));
    // Fewer rounds give no range worth comparing.
    command->add_option("--rounds", options->rounds, "rounds (the median is taken)")
        ->capture_default_str()
        ->check(CLI::Range(5, 50));
    command->add_option("--timeout", options->timeout, "how long a bot may take, in seconds")
        ->capture_default_str()
        ->check(CLI::Range(5, 600));
    return {command, [options] {
                JoinBurst run(*options);
                return run.Run() ? 0 : 1;
            }};
}

}  // namespace biocompat::bench
