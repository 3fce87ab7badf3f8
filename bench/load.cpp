// biocompat-measure load: readings under steady load, our bot beside Limnoria,
// Eggdrop and WeeChat. Each bot is alone on a local ngIRCd of its own
// (penalty time off) with a crowd of users, each on a loopback address of
// its own, who all sit in one channel and each ask there for a reading of
// three lines every 10 s (±20 %) for 3 minutes. Every bot is held to about
// 30 lines a minute: ours by its send budget (four at once, then one per
// 2 s), the peers by their own throttles (see peer_bots.h). The bots run
// at the same time, each round a fresh set; the figures are medians of the
// rounds with their ranges:
//   - readings a minute: first lines of readings seen in the 3 minutes;
//   - users answered in the 3 minutes, and users given nothing at all
//     (neither a reading nor, from ours, the busy notice);
// and the checks, over every round: no channel or person given two lines
// within 2 s (as received, less 50 ms for scheduling), no reading's lines
// interleaved with another's in one target, and no more lines in any 10 s
// than the budget allows (its burst and one line per interval).
// Beside the defaults, our bot in two cases of its own: a line a second
// (--send-interval 1000) for 40 users, and busy notices off
// (--busy-notices no); a case whose options the bot does not take is not
// run, which counts as a goal missed. Exit status 1 when a goal is missed
// or not measured, 2 when the run could not be made.
#include <iconv.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bot_harness.h"
#include "crowd.h"
#include "figure_table.h"
#include "host_interface/answer.h"
#include "host_interface/line_queue.h"
#include "host_interface/module_state.h"
#include "measure.h"
#include "peer_bots.h"
#include "support/fake_clock.h"
#include "support/ngircd.h"

namespace biocompat::bench {
namespace {

using namespace std::chrono_literals;
namespace harness = bot::testing;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr const char* Channel = "#load";
// The second channel of the cases in two channels: every other user asks there.
constexpr const char* SecondChannel = "#load2";
constexpr const char* BusyNotice = "Подождите, выполняется предыдущий запрос!";
// Received lines to one target closer than this break the 2 s rule: the
// plug-in and the peers' throttles space them 2 s or just over, and the
// scheduling of the server and the reader moves each receipt a little.
constexpr double GapAtLeast = 1.950;

// One case of the table: a bot, its crowd, and its goals.
struct Case {
    std::string id;    // for --cases
    std::string name;  // the column
    std::string peer;  // empty for ours
    std::size_t users;
    std::vector<std::string> flags;       // for our bot
    int burst, interval_ms;               // the budget the lines are held to
    std::optional<double> readings_goal;  // readings a minute, at least
    std::size_t channels = 1;             // 2: every other user asks in SecondChannel
    // Every user answered within the round: where the budget can read them
    // all (20 users at ten readings a minute at most, not 40 at 13).
    bool all_answered = true;
};

// The goals, whatever the command line says. The readings of ours at the
// defaults: a notice a reading leaves room for 7.5, so 7.2; a line a second
// for twice as many users: more than one copy of the plug-in gives (7.5);
// busy notices off: level with the budget's own limit of 10, as the best
// peer is. One channel takes a line per 2 s, ten three-line readings a
// minute at most: a line a second in one channel is held to that rule (9.5,
// as with notices off), and the same crowd in two channels, where the
// budget is the bound, to the 13 that one copy of the plug-in cannot give.
std::vector<Case> Cases()
{
    return {
        {"biocompat", "biocompat", "", 20, {}, 4, 2000, 7.2},
        {"Limnoria", "Limnoria", "Limnoria", 20, {}, 4, 2000, std::nullopt},
        {"Eggdrop", "Eggdrop", "Eggdrop", 20, {}, 4, 2000, std::nullopt},
        {"WeeChat", "WeeChat", "WeeChat", 20, {}, 4, 2000, std::nullopt},
        {"interval-1000",
         "biocompat, a line a second, 40 users",
         "",
         40,
         {"--send-interval", "1000"},
         4,
         1000,
         9.5,
         1,
         false},
        {"interval-1000-two-channels",
         "biocompat, a line a second, 40 users in two channels",
         "",
         40,
         {"--send-interval", "1000"},
         4,
         1000,
         13.0,
         2,
         false},
        {"no-notices", "biocompat, busy notices off", "", 20, {"--busy-notices", "no"}, 4, 2000, 9.5},
    };
}

struct Options {
    std::string bot_program, plugin;
    std::vector<std::string> cases;  // names, or all
    int rounds = 5;
    double minutes = 3;
    double every = 10;
};

std::string Utf8FromCp1251(std::string_view text)
{
    iconv_t converter = iconv_open("UTF-8", "CP1251");
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP1251 in iconv");
    std::string in(text), out(text.size() * 3 + 4, '\0');
    char* in_ptr = in.data();
    char* out_ptr = out.data();
    std::size_t in_left = in.size(), out_left = out.size();
    const std::size_t result = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1)) throw std::runtime_error("not CP1251");
    out.resize(out.size() - out_left);
    return out;
}

CountedString Counted(std::string_view text)
{
    CountedString s{};
    s.length = static_cast<unsigned char>(std::min<std::size_t>(text.size(), 255));
    text.copy(s.text, s.length);
    return s;
}

// Each user's request and the lines of its reading as the bot sends them
// (UTF-8), from the plug-in itself on a clock of our own. Each user's
// dates are their own, chosen so that the first line tells whose reading
// it is and the reading has three lines.
class Readings {
public:
    explicit Readings(std::size_t users)
    {
        const std::time_t now = std::time(nullptr);
        std::tm today{};
        ::localtime_r(&now, &today);
        testing::InstallFakeClock(0, 1900 + today.tm_year);
        PluginLoad();
        LocaleSeparators = {'.', ','};
        std::set<std::string> firsts;
        for (int k = 0; requests_.size() < users && k < 5000; ++k) {
            char request[64];
            std::snprintf(request, sizeof request, "!cp %02d.%02d.%04d 12.12.1980", 1 + k % 28,
                          1 + (k / 28) % 12, 1950 + k / 336);
            const auto lines = Lines(request);
            if (lines.size() != 3 || !firsts.insert(lines[0]).second) continue;
            requests_.emplace_back(request);
            lines_.push_back(lines);
        }
        testing::RemoveFakeClock();
        if (requests_.size() < users) throw std::runtime_error("too few distinct three-line readings");
    }
    const std::string& request(std::size_t user) const { return requests_[user]; }
    const std::vector<std::string>& lines(std::size_t user) const { return lines_[user]; }
    // Whose first line this is.
    std::optional<std::size_t> FirstOf(const std::string& text, std::size_t users) const
    {
        for (std::size_t u = 0; u < users; ++u)
            if (lines_[u][0] == text) return u;
        return std::nullopt;
    }

private:
    static std::vector<std::string> Lines(const std::string& request)
    {
        const auto call = [](std::string_view text, std::string_view sender, std::string_view sixth) {
            CountedString reply{};
            const CountedString t = Counted(text), d = Counted(sixth.empty() ? "" : Channel),
                                s = Counted(sender), fifth = Counted(sixth.empty() ? "" : "PRIVMSG"),
                                six = Counted(sixth), seventh = Counted(sixth.empty() ? "" : ":u!u@h");
            Answer(&reply, &t, &d, &s, &fifth, &six, &seventh);
            return std::string(reply.text, reply.length);
        };
        std::vector<std::string> lines;
        testing::AdvanceClock(5000);
        std::string line = call(request, "u", "u@h");
        for (int tick = 0; tick < 40; ++tick) {
            // "PRIVMSG #load :text": the text, as the bot sends it in UTF-8.
            if (const auto colon = line.find(" :"); colon != std::string::npos)
                lines.push_back(Utf8FromCp1251(line.substr(colon + 2)));
            if (QueuePosition == 0 && tick > 0) break;
            testing::AdvanceClock(ReleaseSpacingMilliseconds + 1);
            line = call("", "", "");
        }
        return lines;
    }

    std::vector<std::string> requests_;
    std::vector<std::vector<std::string>> lines_;
};

// ":nick!u@h COMMAND target :text" from the bot.
struct BotLine {
    std::string command, target, text;
};
std::optional<BotLine> FromBot(const std::string& line, const std::string& nick)
{
    if (!line.starts_with(":" + nick + "!")) return std::nullopt;
    const auto command = line.find(' ');
    const auto target = line.find(' ', command + 1);
    const auto text = target == std::string::npos ? target : line.find(" :", target);
    if (command == std::string::npos || text == std::string::npos) return std::nullopt;
    return BotLine{line.substr(command + 1, target - command - 1), line.substr(target + 1, text - target - 1),
                   line.substr(text + 2)};
}

// What one case gave in one round.
struct RoundResult {
    bool ran = false;
    std::string why;  // when it did not run
    double readings_a_minute = 0;
    int answered = 0, nothing = 0;
    int close_lines = 0;   // two lines to one target within 2 s
    double closest = 1e9;  // the smallest such gap, s
    int interleaved = 0;   // lines of a reading with another's between
    int most_in_10s = 0, allowed_in_10s = 0;
    int requests = 0, notices = 0;
};

// One reading under way in a target: whose, and how many of its lines so far.
struct Open {
    std::size_t user;
    int seen;
};

class LoadRound {
public:
    LoadRound(const Case& c, const Options& options, const Readings& readings,
              const std::filesystem::path& dir, int base, int round)
        : case_(c), options_(options), readings_(readings), dir_(dir), base_(base), round_(round)
    {
    }

    RoundResult Run()
    {
        RoundResult result;
        std::filesystem::create_directories(dir_);
        // Each case's server takes a free port while the others do: should
        // two pick the same, the one that lost takes another (Ngircd does).
        const auto server_dir = dir_ / "ngircd";
        std::filesystem::create_directories(server_dir);
        testing::Ngircd server(server_dir, BenchServerConfig());
        std::vector<std::string> channels{Channel};
        if (case_.channels > 1) channels.emplace_back(SecondChannel);
        const auto channel_of = [&](std::size_t user) { return channels[user % channels.size()]; };
        BenchNetwork network{server.port(), channels, harness::FreePort()};
        network.readings = true;
        BotUnderTest bot;
        if (case_.peer.empty()) {
            bot = OurBot(options_.bot_program, options_.plugin, network, geteuid() == 0);
            bot.command.insert(bot.command.end(), case_.flags.begin(), case_.flags.end());
        } else {
            const auto& peers = PeerBots();
            const auto peer = std::find_if(peers.begin(), peers.end(),
                                           [&](const PeerBot& p) { return p.name == case_.peer; });
            auto prepared = PreparePeer(*peer, dir_, network);
            if (!prepared) {
                result.why = case_.peer + " is not installed";
                return result;
            }
            bot = *prepared;
        }
        Crowd crowd(server.port());
        const std::size_t watcher = crowd.Add("watch" + std::to_string(base_), Crowd::Address(base_, 0));
        for (std::size_t u = 0; u < case_.users; ++u)
            crowd.Add("u" + std::to_string(u), Crowd::Address(base_, u + 1));
        if (!crowd.WaitUntilJoined(0, 60s)) throw std::runtime_error("the crowd could not register");
        // The watcher is in every channel, each user in their own.
        for (const std::string& channel : channels) crowd.Send(watcher, "JOIN " + channel);
        for (std::size_t u = 0; u < case_.users; ++u) crowd.Send(u + 1, "JOIN " + channel_of(u));
        if (!crowd.WaitUntilJoined(1, 60s)) throw std::runtime_error("the crowd could not join");

        harness::Process process(bot.command, dir_ / (bot.name + ".log"), bot.environment);
        bool joined = false;
        const auto join_deadline = Clock::now() + 60s;
        const auto watch_join = [&](std::size_t who, const std::string& text, Clock::time_point) {
            if (who == watcher && text.starts_with(":" + bot.nick + "!") &&
                text.find(" JOIN ") != std::string::npos)
                joined = true;
        };
        while (!joined && Clock::now() < join_deadline && process.running()) crowd.Pump(100ms, watch_join);
        if (!joined) {
            const std::string log = process.Log();
            result.why = bot.name + " did not join: " + log.substr(log.size() > 1500 ? log.size() - 1500 : 0);
            return result;
        }
        crowd.Pump(3s);  // what a bot does after its join

        // Every line of the bot: the watcher's copy of the channel's, each
        // user's of those to them.
        struct Seen {
            Clock::time_point at;
            std::string target, text;
        };
        std::vector<Seen> seen;
        const auto on_line = [&](std::size_t who, const std::string& text, Clock::time_point at) {
            const auto line = FromBot(text, bot.nick);
            if (!line || (line->command != "PRIVMSG" && line->command != "NOTICE")) return;
            const bool to_channel = line->target.starts_with('#');
            if (to_channel ? who != watcher : line->target != crowd.nick(who)) return;
            seen.push_back({at, line->target, line->text});
        };
        std::uint32_t seed =
            977u * static_cast<std::uint32_t>(round_ + 1) + static_cast<std::uint32_t>(base_);
        const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
        const auto every_ms = static_cast<std::uint32_t>(options_.every * 1000);
        const auto jittered = [&] {  // 10 s ± 20 %
            return std::chrono::milliseconds(every_ms * 8 / 10 + next() % (every_ms * 4 / 10 + 1));
        };
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration_cast<Clock::duration>(Seconds(options_.minutes * 60));
        std::vector<Clock::time_point> due(case_.users);
        std::vector<int> asked(case_.users, 0);
        for (auto& at : due) at = start + std::chrono::milliseconds(next() % every_ms);
        while (Clock::now() < end) {
            const auto now = Clock::now();
            for (std::size_t u = 0; u < case_.users; ++u) {
                if (now < due[u]) continue;
                due[u] += jittered();
                // The peers echo what follows "!cp": a count of the user's
                // own makes each reading's lines its own.
                std::string request = readings_.request(u);
                if (!case_.peer.empty()) request += " " + std::to_string(++asked[u]);
                crowd.Send(u + 1, "PRIVMSG " + channel_of(u) + " :" + request);
                ++result.requests;
            }
            const auto soonest = *std::min_element(due.begin(), due.end());
            crowd.Pump(std::max<Clock::duration>(1ms, std::min(soonest, end) - Clock::now()), on_line);
        }
        // What was under way at the end goes on to its last line.
        const auto tail_end = Clock::now() + 8s;
        while (Clock::now() < tail_end) crowd.Pump(100ms, on_line);
        if (!process.running()) throw std::runtime_error(bot.name + " exited during the round");
        process.Signal(SIGTERM);
        process.Wait(10s);

        result.ran = true;
        Judge(seen, start, end, result);
        return result;
    }

private:
    template <class Seen>
    void Judge(const std::vector<Seen>& seen, Clock::time_point start, Clock::time_point end,
               RoundResult& result) const
    {
        std::set<std::size_t> answered, told;
        std::map<std::string, Clock::time_point> last_to;
        std::map<std::string, Open> open;
        int readings = 0;
        std::vector<Clock::time_point> times;
        for (const auto& line : seen) {
            times.push_back(line.at);
            if (const auto last = last_to.find(line.target); last != last_to.end()) {
                const double gap = Seconds(line.at - last->second).count();
                result.closest = std::min(result.closest, gap);
                if (gap < GapAtLeast) ++result.close_lines;
            }
            last_to[line.target] = line.at;
            if (!line.target.starts_with('#')) {
                // Only users ("uN") are sent lines of their own.
                if (line.text.starts_with(BusyNotice) && line.target.size() > 1 && line.target[0] == 'u') {
                    ++result.notices;
                    if (line.at <= end) told.insert(std::stoul(line.target.substr(1)));
                }
                continue;
            }
            // Whose line of which reading.
            std::optional<std::size_t> user;
            int index = 0;
            if (case_.peer.empty()) {
                user = readings_.FirstOf(line.text, case_.users);
                if (user) {
                    index = 1;
                } else if (const auto o = open.find(line.target); o != open.end()) {
                    const auto& lines = readings_.lines(o->second.user);
                    if (o->second.seen < 3 && lines[static_cast<std::size_t>(o->second.seen)] == line.text) {
                        user = o->second.user;
                        index = o->second.seen + 1;
                    }
                }
            } else if (line.text.starts_with("u")) {
                // "uN: reading K/3 ..."
                const auto colon = line.text.find(": reading ");
                if (colon != std::string::npos) {
                    user = std::stoul(line.text.substr(1, colon - 1));
                    index = line.text[colon + 10] - '0';
                }
            }
            const auto o = open.find(line.target);
            const bool continues =
                o != open.end() && user && o->second.user == *user && index == o->second.seen + 1;
            if (o != open.end() && o->second.seen < 3 && !continues) ++result.interleaved;
            if (!user || index < 1) continue;
            if (index == 1) {
                open[line.target] = {*user, 1};
                if (line.at <= end) {
                    ++readings;
                    answered.insert(*user);
                }
            } else if (continues) {
                ++o->second.seen;
            }
        }
        result.readings_a_minute = readings / Seconds(end - start).count() * 60;
        result.answered = static_cast<int>(answered.size());
        for (std::size_t u = 0; u < case_.users; ++u) result.nothing += !answered.count(u) && !told.count(u);
        result.allowed_in_10s = case_.burst + 10000 / case_.interval_ms;
        for (std::size_t i = 0, j = 0; i < times.size(); ++i) {
            while (times[i] - times[j] >= 10s) ++j;
            result.most_in_10s = std::max(result.most_in_10s, static_cast<int>(i - j + 1));
        }
    }

    const Case& case_;
    const Options& options_;
    const Readings& readings_;
    std::filesystem::path dir_;
    int base_, round_;
};

// Whether the bot takes every option of the case, by its --help.
bool TakesFlags(const std::string& program, const std::vector<std::string>& flags, std::string& why)
{
    if (flags.empty()) return true;
    const harness::TempDir dir;
    harness::Process help({program, "--help"}, dir.path() / "help.txt");
    help.Wait(10s);
    const std::string text = help.Log();
    for (const std::string& flag : flags) {
        if (!flag.starts_with("--") || text.find(flag) != std::string::npos) continue;
        why = "biocompat-bot --help has no " + flag;
        return false;
    }
    return true;
}

Measured MedianOf(const std::vector<double>& values)
{
    return values.empty() ? Measured{} : Measured::MedianOf(values);
}

int Run(const Options& options)
{
    std::vector<Case> cases;
    for (const Case& c : Cases())
        if (options.cases.empty() ||
            std::find(options.cases.begin(), options.cases.end(), c.id) != options.cases.end())
            cases.push_back(c);
    std::size_t most_users = 0;
    for (const Case& c : cases) most_users = std::max(most_users, c.users);
    const Readings readings(most_users);
    const harness::TempDir dir;
    std::vector<std::string> not_run(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (cases[i].peer.empty()) TakesFlags(options.bot_program, cases[i].flags, not_run[i]);
    std::vector<std::vector<RoundResult>> results(cases.size());
    for (int round = 0; round < options.rounds; ++round) {
        std::printf("round %d of %d: %zu cases at once, %.1f min each\n", round + 1, options.rounds,
                    cases.size(), options.minutes);
        std::fflush(stdout);
        std::vector<RoundResult> round_results(cases.size());
        std::vector<std::string> errors(cases.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (!not_run[i].empty()) continue;
            threads.emplace_back([&, i] {
                try {
                    LoadRound run(
                        cases[i], options, readings,
                        dir.path() / ("case" + std::to_string(i)) / ("round" + std::to_string(round + 1)),
                        40 + static_cast<int>(i), round);
                    round_results[i] = run.Run();
                } catch (const std::exception& error) {
                    errors[i] = error.what();
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (!not_run[i].empty()) continue;
            if (!errors[i].empty()) round_results[i].why = errors[i];
            const RoundResult& r = round_results[i];
            if (!r.ran)
                std::printf("  %s: not run: %s\n", cases[i].name.c_str(), r.why.c_str());
            else
                std::printf(
                    "  %s: %d requests, %.2f readings a minute, %d of %zu users answered, %d given nothing, "
                    "%d busy notices; closest lines to one target %.3f s, %d closer than %.2f s; %d "
                    "interleaved;"
                    " most lines in 10 s %d (budget %d)\n",
                    cases[i].name.c_str(), r.requests, r.readings_a_minute, r.answered, cases[i].users,
                    r.nothing, r.notices, r.closest, r.close_lines, GapAtLeast, r.interleaved, r.most_in_10s,
                    r.allowed_in_10s);
            results[i].push_back(r);
        }
        std::fflush(stdout);
    }

    // Each case's rows; a case that did not run in every round is not measured.
    struct Figures {
        Measured readings, answered, nothing, nothing_worst, close, interleaved, over_budget;
    };
    std::vector<Figures> figures(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& rounds = results[i];
        const bool every = !rounds.empty() && std::all_of(rounds.begin(), rounds.end(),
                                                          [](const RoundResult& r) { return r.ran; });
        if (!every) continue;
        std::vector<double> per_minute, answered, nothing;
        double close = 0, interleaved = 0, over = 0;
        for (const RoundResult& r : rounds) {
            per_minute.push_back(r.readings_a_minute);
            answered.push_back(r.answered);
            nothing.push_back(r.nothing);
            close += r.close_lines;
            interleaved += r.interleaved;
            over = std::max(over, static_cast<double>(std::max(0, r.most_in_10s - r.allowed_in_10s)));
        }
        figures[i] = {
            MedianOf(per_minute),        Measured::MedianOf(answered),
            Measured::MedianOf(nothing), Measured::Exactly(*std::max_element(nothing.begin(), nothing.end())),
            Measured::Exactly(close),    Measured::Exactly(interleaved),
            Measured::Exactly(over)};
        // Answered: the worst round, with the range of all.
        figures[i].answered.value = figures[i].answered.low;
    }
    bool met = true;
    const auto render = [&](const std::vector<std::size_t>& columns, const std::string& title) {
        std::vector<std::string> names;
        const auto row = [&](std::string figure, std::string unit, int decimals, Measured Figures::*field,
                             std::optional<double> goal, bool higher_better) {
            FigureRow r{std::move(figure), std::move(unit), decimals, {}, goal};
            r.higher_better = higher_better;
            for (std::size_t i : columns) r.bots.push_back(figures[i].*field);
            return r;
        };
        names.reserve(columns.size());
        for (std::size_t i : columns) names.push_back(cases[i].name);
        const Case& ours = cases[columns.front()];
        std::vector<FigureRow> rows{
            row("readings a minute, median", "readings", 2, &Figures::readings, ours.readings_goal, true),
            row("users answered in " + std::to_string(options.minutes).substr(0, 3) +
                    " min, worst round (of " + std::to_string(ours.users) + ")",
                "users", 0, &Figures::answered,
                ours.all_answered ? std::optional<double>(static_cast<double>(ours.users)) : std::nullopt,
                true),
            row("users given nothing at all, median", "users", 0, &Figures::nothing, std::nullopt, false),
            row("users given nothing at all, worst round", "users", 0, &Figures::nothing_worst, 0.0, false),
            row("lines to one target within 2 s, all rounds", "lines", 0, &Figures::close, 0.0, false),
            row("lines of a reading interleaved with another's", "lines", 0, &Figures::interleaved, 0.0,
                false),
            row("lines in 10 s past the budget, worst", "lines", 0, &Figures::over_budget, 0.0, false),
        };
        std::printf("\n%s\n\n%s", title.c_str(), RenderTable(names, rows).c_str());
        for (const FigureRow& r : rows) {
            const Goal goal = CheckGoal(r);
            met = met && goal != Goal::Missed && goal != Goal::NotMeasured;
        }
        for (std::size_t i : columns)
            if (!not_run[i].empty())
                std::printf("%s: not run: %s\n", cases[i].name.c_str(), not_run[i].c_str());
    };
    std::vector<std::size_t> beside, own;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].flags.empty())
            beside.push_back(i);
        else
            own.push_back(i);
    }
    const std::string how = std::to_string(options.rounds) + " rounds, " +
                            std::to_string(cases.front().users) + " users asking every " +
                            std::to_string(static_cast<int>(options.every)) + " s (±20 %)";
    if (!beside.empty() && !cases[beside.front()].peer.empty())
        throw std::runtime_error("the defaults of our bot are the first column");
    if (!beside.empty())
        render(beside, "Readings under load, beside the peers (" + how + "); the goals are ours:");
    for (std::size_t i : own)
        render({i},
               "Readings under load, " + cases[i].name + " (" + std::to_string(options.rounds) + " rounds):");
    std::printf(
        "\nA reading's lines are told apart by their text: the peers' name the asker, ours are the plug-in's"
        " own for each user's dates. Two lines to one target count as within 2 s when received less than"
        " %.2f s apart. The budget in 10 s: the burst and one line per interval.\n",
        GapAtLeast);
    return met ? 0 : 1;
}

}  // namespace
Measurement AddLoad(CLI::App& app)
{
    auto options = std::make_shared<Options>();
    auto* command =
        app.add_subcommand("load", "Readings under steady load, our bot beside the peers, on local ngIRCds");
    std::vector<std::string> names;
    for (const Case& c : Cases()) names.push_back(c.id);
    AddBotOptions(*command, options->bot_program, options->plugin);
    command->add_option("--cases", options->cases, "the cases to run (all by default)")
        ->delimiter(',')
        ->check(CLI::IsMember(names));
    command->add_option("--rounds", options->rounds, "rounds (the median is taken)")
        ->capture_default_str()
        ->check(CLI::Range(1, 50));
    command->add_option("--minutes", options->minutes, "how long the users ask in each round")
        ->capture_default_str()
        ->check(CLI::Range(0.5, 60.0));
    return {command, [options] { return Run(*options); }};
}

}  // namespace biocompat::bench
