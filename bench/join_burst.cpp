// biocompat-measure join-burst: how soon a bot is in 200 channels once registered,
// beside ZNC and WeeChat, on a local ngIRCd with its penalty time off. Each
// bot connects through a line tap (line_tap.h), which times what it is told
// and what it sends the same way for every bot: the figure is from the
// server's 001 to the JOIN echo of the last of the channels. The bots go in
// rounds, one at a time, starting one further each round, so that what the
// machine does meanwhile falls on all alike. Goal: ours no slower than
// ZNC's, missed only when the two ranges do not overlap. Then ours alone
// reloads 10,000 channels to 10,000 others (ReloadBurst below). Exit status
// 1 when a goal is missed (or nothing was compared), 2 when the run could
// not be made.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bot_harness.h"
#include "figure_table.h"
#include "line_tap.h"
#include "measure.h"
#include "peer_bots.h"
#include "process_load.h"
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
    int reload_channels = 10000;  // 0: no reload part
    int reload_send_burst = 20;
    int reload_send_interval = 100;  // ms
    bool only_reload = false;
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

// The reload part, ours alone: the bot starts in reload_channels channels
// named in its configuration file, which is then rewritten with as many
// others and reloaded by SIGHUP. Through it all the tap puts a PING before
// the bot every PingEvery and times its PONG: the PONG goes out at once
// whatever waits to be sent, so its delay is how long the bot's loop was
// busy with something else (the reload itself, the echoes of its JOINs and
// PARTs, the log). The send pace is raised (--send-burst, --send-interval)
// so that the echoes come as fast as the server makes them, the worst case
// for the loop, and the run takes a minute, not the quarter of an hour the
// default pace would take. Goal: no PONG later than 100 ms, and one line
// in the log, with a count, for all the channels joined at the start.
constexpr auto PingEvery = 20ms;
constexpr double LongestPong = 0.100;  // s

struct PongDelays {
    std::vector<double> seconds;  // each PING's, in the order sent
    std::vector<double> sent;     // when, in s from the window's start
    int unanswered = 0;           // by the end of the window
};

// Channels the bot was seen in, from its own JOIN and PART echoes in lines.
struct Membership {
    std::set<std::string> in;
    Clock::time_point changed{};  // when the latest echo passed the tap
    std::size_t echoes_read = 0;  // lines read so far
    void Read(const std::vector<LineTap::Line>& lines, const std::string& nick)
    {
        for (; echoes_read < lines.size(); ++echoes_read) {
            const LineTap::Line& line = lines[echoes_read];
            if (!line.from_server) continue;
            const Parts parts = Split(line.text);
            if (parts.nick != nick) continue;
            if (parts.command == "JOIN") in.insert(parts.first);
            if (parts.command == "PART") in.erase(parts.first);
            if (parts.command == "JOIN" || parts.command == "PART") changed = line.at;
        }
    }
};

// The delay of each PING the tap put in between from and to.
PongDelays PongsOf(const std::vector<LineTap::Line>& lines, Clock::time_point from, Clock::time_point to)
{
    std::map<std::string, Clock::time_point> sent;
    std::map<std::string, double> answered;
    std::vector<std::string> order;
    for (const LineTap::Line& line : lines) {
        const Parts parts = Split(line.text);
        if (line.from_server && parts.nick.empty() && parts.command == "PING" &&
            parts.first.starts_with("t-") && line.at >= from && line.at < to) {
            sent.emplace(parts.first, line.at);
            order.push_back(parts.first);
        } else if (!line.from_server && parts.command == "PONG") {
            // "PONG t-17" or "PONG server :t-17": the token is the last word.
            const auto space = line.text.rfind(' ');
            std::string token = line.text.substr(space + 1);
            if (token.starts_with(':')) token.erase(0, 1);
            if (const auto ping = sent.find(token); ping != sent.end())
                answered.emplace(token, std::chrono::duration<double>(line.at - ping->second).count());
        }
    }
    PongDelays delays;
    for (const std::string& token : order) {
        if (const auto found = answered.find(token); found != answered.end()) {
            delays.seconds.push_back(found->second);
            delays.sent.push_back(std::chrono::duration<double>(sent[token] - from).count());
        } else
            ++delays.unanswered;
    }
    return delays;
}

// The CPU time (user and system) process pid has used so far, in seconds.
double CpuSeconds(pid_t pid)
{
    const auto load = ReadProcessLoad(pid);
    return load ? load->cpu_seconds : 0.0;
}

class ReloadBurst {
public:
    explicit ReloadBurst(const Options& options)
        : options_(options),
          server_(dir_.path(), BenchServerConfig().Limit("MaxJoins", "0").Limit("PingTimeout", "600"))
    {
    }

    bool Run()
    {
        const int count = options_.reload_channels;
        const auto config = dir_.path() / "bot.toml";
        WriteConfig(config, "#old-", count);
        LineTap tap(server_.port());
        const BenchNetwork network{tap.port(), {}, harness::FreePort()};
        BotUnderTest bot = OurBot(options_.bot_program, options_.plugin, network, geteuid() == 0);
        bot.command.insert(bot.command.end(), {"--config", config.string(), "--send-burst",
                                               std::to_string(options_.reload_send_burst), "--send-interval",
                                               std::to_string(options_.reload_send_interval)});
        const auto log = dir_.path() / "reload-bot.log";
        harness::Process process(bot.command, log, bot.environment);

        // The start: every old channel joined.
        std::vector<LineTap::Line> lines;  // all so far
        const auto read = [&] {
            auto more = tap.LinesSince(lines.size());
            std::move(more.begin(), more.end(), std::back_inserter(lines));
        };
        Membership seen;
        int pings = 0;
        const auto ping = [&] { tap.Inject("PING :t-" + std::to_string(++pings)); };
        const auto until = [&](const std::function<bool()>& done, Clock::time_point deadline, bool pinging) {
            while (Clock::now() < deadline && process.running()) {
                read();
                seen.Read(lines, bot.nick);
                if (done()) return true;
                if (pinging) ping();
                std::this_thread::sleep_for(PingEvery);
            }
            return false;
        };
        const auto timeout = std::chrono::seconds(options_.timeout);
        const auto welcomed = [&] {
            return std::any_of(lines.begin(), lines.end(), [](const LineTap::Line& line) {
                return line.from_server && Split(line.text).command == "001";
            });
        };
        if (!until(welcomed, Clock::now() + timeout, false)) return Failed("the registration", seen, log);
        const auto started = std::find_if(lines.begin(), lines.end(), [](const LineTap::Line& line) {
                                 return line.from_server && Split(line.text).command == "001";
                             })->at;
        const auto all_in = [&](const char* stem) {
            return [&seen, stem, count] {
                if (seen.in.size() != static_cast<std::size_t>(count)) return false;
                return seen.in.begin()->starts_with(stem) && seen.in.rbegin()->starts_with(stem);
            };
        };
        if (!until(all_in("#old-"), started + timeout, true)) return Failed("the start", seen, log);
        const auto joined = seen.changed;
        std::this_thread::sleep_for(1s);  // the count of joins is written once all are in
        const std::string start_log = harness::ReadFile(log);

        // The reload: every old channel parted, every new one joined.
        WriteConfig(config, "#new-", count);
        const double cpu_before = CpuSeconds(process.pid());
        const auto reloaded = Clock::now();
        process.Signal(SIGHUP);
        if (!until(all_in("#new-"), reloaded + timeout, true)) return Failed("the reload", seen, log);
        const auto settled = seen.changed;
        const double cpu = CpuSeconds(process.pid()) - cpu_before;
        std::this_thread::sleep_for(500ms);  // the last PONGs
        read();
        const PongDelays at_start = PongsOf(lines, started, joined);
        const PongDelays at_reload = PongsOf(lines, reloaded, settled);
        process.Signal(SIGTERM);
        process.Wait(10s);

        std::size_t start_lines = 0, joined_lines = 0;
        std::istringstream start_text(start_log);
        for (std::string line; std::getline(start_text, line); ++start_lines)
            joined_lines += line.find("joined ") != std::string::npos;
        const auto longest = [](const PongDelays& delays) {
            return delays.seconds.empty() ? 0.0
                                          : *std::max_element(delays.seconds.begin(), delays.seconds.end());
        };
        const auto median = [](const PongDelays& delays) {
            return delays.seconds.empty() ? Measured{} : Measured::MedianOf(delays.seconds);
        };
        const std::string n = std::to_string(count);
        std::vector<FigureRow> rows;
        rows.push_back({"SIGHUP -> in all " + n + " new channels, out of the old",
                        "s",
                        3,
                        {Measured::Exactly(std::chrono::duration<double>(settled - reloaded).count())},
                        std::nullopt});
        rows.push_back({"PING -> PONG during the reload, longest",
                        "s",
                        3,
                        {Measured::Exactly(longest(at_reload))},
                        LongestPong});
        rows.push_back({"PING -> PONG during the reload, median", "s", 4, {median(at_reload)}, std::nullopt});
        rows.push_back({"PINGs during the reload, unanswered",
                        "PINGs",
                        0,
                        {Measured::Exactly(static_cast<double>(at_reload.unanswered))},
                        0.0});
        rows.push_back({"CPU time of the reload", "s", 3, {Measured::Exactly(cpu)}, std::nullopt});
        rows.push_back({"001 -> in all " + n + " channels at the start",
                        "s",
                        3,
                        {Measured::Exactly(std::chrono::duration<double>(joined - started).count())},
                        std::nullopt});
        rows.push_back({"PING -> PONG during the start's joins, longest",
                        "s",
                        3,
                        {Measured::Exactly(longest(at_start))},
                        LongestPong});
        rows.push_back({"log lines saying joined, at the start",
                        "lines",
                        0,
                        {Measured::Exactly(static_cast<double>(joined_lines))},
                        2.0});
        rows.push_back({"log lines at the start, in all",
                        "lines",
                        0,
                        {Measured::Exactly(static_cast<double>(start_lines))},
                        std::nullopt});
        std::printf(
            "\nA reload of %d channels to %d others on ngIRCd (one run; a PING every %lld ms, "
            "%zu of them during the reload; sent at --send-burst %d --send-interval %d):\n\n%s\n",
            count, count, static_cast<long long>(PingEvery.count()),
            at_reload.seconds.size() + static_cast<std::size_t>(at_reload.unanswered),
            options_.reload_send_burst, options_.reload_send_interval,
            RenderTable({"biocompat"}, rows).c_str());
        for (const auto* delays : {&at_start, &at_reload}) {
            std::vector<std::size_t> order(delays->seconds.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::sort(order.begin(), order.end(),
                      [&](std::size_t a, std::size_t b) { return delays->seconds[a] > delays->seconds[b]; });
            std::printf("The longest PONGs %s (ms, at s after its start):",
                        delays == &at_start ? "at the start" : "of the reload");
            for (std::size_t i = 0; i < std::min<std::size_t>(5, order.size()); ++i)
                std::printf(" %.1f at %.2f;", 1000 * delays->seconds[order[i]], delays->sent[order[i]]);
            std::printf("\n");
        }
        std::printf(
            "The 001 and the PONGs are timed as they passed the line tap; the CPU time is the bot's "
            "from the SIGHUP to the last echo.\n");
        return std::all_of(rows.begin(), rows.end(),
                           [](const FigureRow& row) { return CheckGoal(row) != Goal::Missed; });
    }

private:
    // The configuration file: the channels stem0 ... stem(count - 1).
    static void WriteConfig(const std::filesystem::path& path, const std::string& stem, int count)
    {
        std::string text = "channel = [";
        for (int i = 0; i < count; ++i) text += (i == 0 ? "\"" : ", \"") + stem + std::to_string(i) + "\"";
        text += "]\n";
        // Written beside it and renamed, so a reload never reads half of it.
        const auto next = path.string() + ".next";
        harness::WriteFile(next, text);
        std::filesystem::permissions(
            next, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::filesystem::rename(next, path);
    }

    bool Failed(const char* what, const Membership& seen, const std::filesystem::path& log) const
    {
        const std::string text = harness::ReadFile(log);
        std::printf("MISSED: %s did not end within %d s (the bot in %zu channels); the end of its log:\n%s\n",
                    what, options_.timeout, seen.in.size(),
                    text.substr(text.size() > 1500 ? text.size() - 1500 : 0).c_str());
        return false;
    }

    const Options& options_;
    harness::TempDir dir_;
    testing::Ngircd server_;
};

}  // namespace
Measurement AddJoinBurst(CLI::App& app)
{
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand(
        "join-burst", "How soon biocompat-bot is in many channels once registered, beside ZNC and WeeChat");
    AddBotOptions(*command, options->bot_program, options->plugin);
    AddPeersOption(*command, options->peers, "the peers beside it");
    command->add_option("--channels", options->channels, "channels every bot joins")
        ->capture_default_str()
        ->check(CLI::Range(1, 999));
    // Fewer rounds give no range worth comparing.
    command->add_option("--rounds", options->rounds, "rounds (the median is taken)")
        ->capture_default_str()
        ->check(CLI::Range(5, 50));
    command->add_option("--timeout", options->timeout, "how long a bot may take, in seconds")
        ->capture_default_str()
        ->check(CLI::Range(5, 1800));
    command
        ->add_option("--reload-channels", options->reload_channels,
                     "channels ours starts in and reloads to as many others (0: no reload part)")
        ->capture_default_str()
        ->check(CLI::Range(0, 20000));
    command
        ->add_option("--reload-send-burst", options->reload_send_burst,
                     "ours' --send-burst in the reload part")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    command
        ->add_option("--reload-send-interval", options->reload_send_interval,
                     "ours' --send-interval in the reload part, in ms")
        ->capture_default_str()
        ->check(CLI::Range(100, 60000));
    command->add_flag("--only-reload", options->only_reload, "the reload part alone");
    return {command, [options] {
                bool met = true;
                if (!options->only_reload) {
                    JoinBurst run(*options);
                    met = run.Run();
                }
                if (options->reload_channels > 0) {
                    ReloadBurst reload(*options);
                    met = reload.Run() && met;
                }
                return met ? 0 : 1;
            }};
}

}  // namespace biocompat::bench
