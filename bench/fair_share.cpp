// biocompat-measure fair-share: whether the plug-in is shared fairly when many
// people ask at once, at full scale on a local ngIRCd (and, for accounts, a
// scripted server that offers account-tag). The scenarios:
//   hog       one user asks in the channel every 6.5 s; amy asks in private
//             every 20 s: her first line comes within 8.5 s of every first ask,
//             and the hog begins at most one reading while she waits;
//   clones    200 clones, each its own nick, user and host, ask 1 to 3 times
//             over 60 s; gina, who was in the channel before the bot came
//             and never spoke, asks 5, 25 and 45 s in: her first line within
//             20 s;
//   accounts  the same flood on a server that tags senders' accounts; alice,
//             logged in, asks 5 s in: her first line within 8 s;
//   senders   100,000 and then 200,000 distinct senders: the bot's memory
//             stays flat;
//   troll     a troll asks in the channel and, each time a reading of his
//             begins, takes a new nick, says a word and asks again; amy asks
//             once in private, bob (just joined, never spoke) once in the
//             channel: each first line within 20 s, the troll at most half
//             of the readings begun while they wait;
//   leave     amy renames, or quits or loses her nick to a troll, while she
//             waits and during her reading: no line of hers to the troll or
//             to a nick she left, and a rename keeps her place;
//   lookalike on ngIRCd (CASEMAPPING=ascii) ann{ floods the bot and quits
//             while ann[ waits: ann[ is read and never ignored for him;
//   at-once   20, then 30, ask in private at once: everyone told their place
//             is read; how many are read or told within 60 s (30: 120 s),
//             and how many hear nothing;
//   guard     a sender ignored, then 3,000 flooding senders: the ignore
//             still holds and a newcomer is still read;
// These five run round by round, interleaved, and give medians with ranges.
//   soak      500 channels, 2,000 users each on a host of its own, a request
//             every 5 s across the network for 15 minutes, and chat; one in
//             eight requests is someone asking again while theirs waits, one
//             in eight someone asking within 50 s of their own reading:
//             every request gets its reading or its busy notice, none gets
//             nothing; a newcomer's notice comes within 3 s, the notice of
//             one who had a reading within the minute within 12 s (the bot
//             lets it give way to a newcomer's reading for 10 s at most).
// A fresh bot for every round. Exit status 1 when a goal is missed, 2 when
// the run could not be made.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include "bot_harness.h"
#include "crowd.h"
#include "figure_table.h"
#include "measure.h"
#include "peer_bots.h"
#include "support/example_reading.h"
#include "support/ngircd.h"

namespace biocompat::bench {
namespace {

using namespace std::chrono_literals;
namespace harness = bot::testing;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

const std::string Bot = "cpbot";
const std::string& Request = biocompat::testing::ExampleRequest;
const std::string& Busy = biocompat::testing::BusyNotice;
// The clones' first line; gina's and alice's dates give one of their own.
const std::string& ClonesLine = biocompat::testing::ExampleReading[0];
const std::string OwnRequest = "!cp 01.02.1990 03.04.1991";
const std::string ReadingStart =
    "\x03"
    "10Совместимость: ";

struct Options {
    std::string bot_program, plugin;
    std::vector<std::string> scenarios{"hog",   "clones",    "accounts", "senders", "troll",
                                       "leave", "lookalike", "at-once",  "guard",   "soak"};
    int rounds = 4;
    int hog_seconds = 120;
    int clones = 200;
    int flood_seconds = 60;
    int senders = 100000;
    double soak_minutes = 15;
    int soak_channels = 500;
    int soak_users = 2000;
    double soak_every = 5;
};

// ":cpbot!u@h COMMAND target :text", from the bot.
struct BotLine {
    std::string command, target, text;
    bool reading_start() const { return command == "PRIVMSG" && text.starts_with(ReadingStart); }
    bool busy() const { return command == "NOTICE" && (text == Busy || text.starts_with(Busy + " ")); }
};
std::optional<BotLine> FromBot(const std::string& line)
{
    if (!line.starts_with(":" + Bot + "!")) return std::nullopt;
    const auto command = line.find(' ');
    const auto target = line.find(' ', command + 1);
    const auto text = target == std::string::npos ? target : line.find(" :", target);
    if (command == std::string::npos || text == std::string::npos) return std::nullopt;
    return BotLine{line.substr(command + 1, target - command - 1), line.substr(target + 1, text - target - 1),
                   line.substr(text + 2)};
}

// The process's resident memory, from /proc; 0 when it is gone.
double ResidentKiB(pid_t pid)
{
    const std::string status = harness::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::stod(status.substr(at + 6));
}

std::uint32_t Next(std::uint32_t& seed) { return seed = seed * 1103515245u + 12345u; }

// Each clone's requests (1 to 3) at times spread over the flood, the same
// for a seed.
std::vector<std::pair<Clock::duration, std::size_t>> FloodPlan(std::size_t clones, int seconds,
                                                               std::uint32_t seed)
{
    std::vector<std::pair<Clock::duration, std::size_t>> plan;
    for (std::size_t i = 0; i < clones; ++i)
        for (int k = 0, asks = 1 + static_cast<int>(Next(seed) % 3); k < asks; ++k)
            plan.emplace_back(
                std::chrono::milliseconds(Next(seed) % (static_cast<unsigned>(seconds) * 1000u)), i);
    std::sort(plan.begin(), plan.end());
    return plan;
}

// The bot under test, joined to its channels.
class BotRun {
public:
    BotRun(const Options& options, const std::filesystem::path& dir, std::uint16_t port,
           const std::vector<std::string>& channels, std::size_t await_joins)
    {
        std::filesystem::create_directories(dir);
        const BotUnderTest bot = OurBot(options.bot_program, options.plugin,
                                        {port, channels, harness::FreePort()}, geteuid() == 0);
        process_ = std::make_unique<harness::Process>(bot.command, dir / "bot.log", bot.environment);
        // The bot logs its first channel, then one count of the others once
        // all are in.
        const std::string joined =
            await_joins > 1 ? "joined a channel: " + std::to_string(await_joins - 1) + " more" : "joined ";
        if (await_joins > 0 && !process_->WaitForLog(joined, 300s))
            throw std::runtime_error("the bot did not join its channels: " + Tail());
    }
    ~BotRun()
    {
        process_->Signal(SIGTERM);
        process_->Wait(10s);
    }
    harness::Process& process() { return *process_; }
    int Ignored() const
    {
        const std::string log = process_->Log();
        int count = 0;
        for (auto at = log.find("flood: ignoring"); at != std::string::npos;
             at = log.find("flood: ignoring", at + 1))
            ++count;
        return count;
    }
    std::string Tail() const
    {
        const std::string log = process_->Log();
        return log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    }

private:
    std::unique_ptr<harness::Process> process_;
};

// Pumps the crowd until deadline or done.
template <class Done>
void PumpUntil(Crowd& crowd, Clock::time_point deadline, const Crowd::OnLine& on_line, Done done)
{
    while (Clock::now() < deadline && !done())
        crowd.Pump(std::min<Clock::duration>(20ms, deadline - Clock::now()), on_line);
}

// The first time in times after at, if any.
std::optional<Clock::time_point> FirstAfter(const std::vector<Clock::time_point>& times, Clock::time_point at)
{
    const auto found = std::upper_bound(times.begin(), times.end(), at);
    if (found == times.end()) return std::nullopt;
    return *found;
}

Measured Worst(const std::vector<double>& values)
{
    return values.empty() ? Measured{} : Measured::Exactly(*std::max_element(values.begin(), values.end()));
}
Measured Median(const std::vector<double>& values)
{
    return values.empty() ? Measured{} : Measured::MedianOf(values);
}
double Percentile(std::vector<double> values, double share)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::lround(share * static_cast<double>(values.size() - 1)));
    return values[std::min(values.size() - 1, at)];
}
FigureRow Row(std::string figure, std::string unit, int decimals, Measured value,
              std::optional<double> goal = {})
{
    return {std::move(figure), std::move(unit), decimals, {value}, goal};
}

class FairShareBench {
public:
    explicit FairShareBench(const Options& options)
        : options_(options), server_(dir_.path(), BenchServerConfig().Limit("MaxJoins", "0"))
    {
    }

    bool Run()
    {
        bool met = true;
        const auto show = [&](const std::string& scenario, const std::vector<FigureRow>& rows) {
            std::printf("\n== %s\n%s", scenario.c_str(), RenderTable({"biocompat"}, rows).c_str());
            for (const FigureRow& row : rows) {
                const Goal goal = CheckGoal(row);
                met = met && goal != Goal::Missed && goal != Goal::NotMeasured;
            }
            std::fflush(stdout);
        };
        // The round-by-round scenarios, interleaved: round 1 of each, then
        // round 2 of each, so that a slow minute of the machine is spread
        // over all of them.
        std::vector<std::string> interleaved;
        for (const std::string& scenario : options_.scenarios)
            if (IsInterleaved(scenario)) interleaved.push_back(scenario);
        std::map<std::string, Figures> figures;
        for (int round = 0; round < options_.rounds && !interleaved.empty(); ++round)
            for (const std::string& scenario : interleaved) {
                std::printf("\n-- %s, round %d\n", scenario.c_str(), round + 1);
                std::fflush(stdout);
                Figures& into = figures[scenario];
                if (scenario == "troll") Troll(round, into);
                if (scenario == "leave") Leave(round, into);
                if (scenario == "lookalike") Lookalike(round, into);
                if (scenario == "at-once") AtOnce(round, into);
                if (scenario == "guard") Guard(round, into);
                std::fflush(stdout);
            }
        for (const std::string& scenario : interleaved) show(scenario, RowsOf(scenario, figures[scenario]));
        for (const std::string& scenario : options_.scenarios) {
            if (IsInterleaved(scenario)) continue;
            std::printf("\n== %s\n", scenario.c_str());
            std::fflush(stdout);
            std::vector<FigureRow> rows;
            if (scenario == "hog") rows = Hog();
            if (scenario == "clones") rows = Clones();
            if (scenario == "accounts") rows = Accounts();
            if (scenario == "senders") rows = Senders();
            if (scenario == "soak") rows = Soak();
            show(scenario, rows);
        }
        return met;
    }

    static bool IsInterleaved(const std::string& scenario)
    {
        return scenario == "troll" || scenario == "leave" || scenario == "lookalike" ||
               scenario == "at-once" || scenario == "guard";
    }

private:
    std::filesystem::path RoundDir(const std::string& scenario, int round) const
    {
        return dir_.path() / (scenario + std::to_string(round + 1));
    }

    // A figure of each round, by name.
    using Figures = std::map<std::string, std::vector<double>>;
    void Troll(int round, Figures& figures);
    void Leave(int round, Figures& figures);
    void Lookalike(int round, Figures& figures);
    void AtOnce(int round, Figures& figures);
    void Guard(int round, Figures& figures);
    std::vector<FigureRow> RowsOf(const std::string& scenario, const Figures& figures) const;

    std::vector<FigureRow> Hog();
    std::vector<FigureRow> Clones();
    std::vector<FigureRow> Accounts();
    std::vector<FigureRow> Senders();
    std::vector<FigureRow> Soak();

    const Options& options_;
    harness::TempDir dir_;
    testing::Ngircd server_;
};

// A scripted server for what ngIRCd does not offer (account-tag), or for more
// senders than a crowd of connections could be: the bot is registered on it
// and in #fair.
struct ScriptedServer {
    harness::Listener listener;
    std::optional<harness::LineSocket> socket;

    void Welcome(harness::Process& bot, const std::string& offered, const std::string& acked)
    {
        auto accepted = listener.Accept(10s);
        if (!accepted) throw std::runtime_error("the bot did not connect: " + bot.Log());
        socket.emplace(std::move(*accepted));
        if (const auto error = harness::WelcomeBot(*socket, bot, offered, acked, "#fair"))
            throw std::runtime_error(*error);
    }
    // Lines from the bot, read for a moment.
    std::vector<std::string> Drain(harness::Seconds wait)
    {
        std::vector<std::string> lines;
        while (auto line = socket->ReadLine(wait)) {
            lines.push_back(*line);
            wait = 0ms;
        }
        return lines;
    }
};

// The troll renames after each reading of his has begun, says a word and
// asks again; amy asks in private 20 s in (later by a part of a reading
// each round), bob in the channel a second after her.
void FairShareBench::Troll(int round, Figures& figures)
{
    BotRun bot(options_, RoundDir("troll", round), server_.port(), {"#fair"}, 1);
    Crowd crowd(server_.port());
    const std::size_t troll = crowd.Add("troll0", Crowd::Address(4, static_cast<std::size_t>(round)));
    const std::size_t amy = crowd.Add("amy", Crowd::Address(5, static_cast<std::size_t>(round)));
    const std::size_t bob = crowd.Add("bob", Crowd::Address(6, static_cast<std::size_t>(round)));
    if (!crowd.WaitUntilJoined(0, 20s))
        throw std::runtime_error("the troll and the others could not register");
    for (std::size_t who = 0; who < crowd.size(); ++who) crowd.Send(who, "JOIN #fair");
    if (!crowd.WaitUntilJoined(1, 20s)) throw std::runtime_error("the troll and the others could not join");
    std::vector<Clock::time_point> troll_starts, amy_starts, bob_starts;
    const auto on_line = [&](std::size_t who, const std::string& text, Clock::time_point at) {
        const auto line = FromBot(text);
        if (!line || !line->reading_start()) return;
        if (who == troll && line->target == "#fair" && line->text == ClonesLine) troll_starts.push_back(at);
        if (who == bob && line->target == "#fair" && line->text != ClonesLine) bob_starts.push_back(at);
        if (who == amy && line->target == "amy") amy_starts.push_back(at);
    };
    const auto start = Clock::now();
    const auto amy_at = start + 20s + std::chrono::milliseconds(1300 * (round % 6));
    std::optional<Clock::time_point> amy_asked, bob_asked;
    std::size_t reacted = 0;
    int renames = 0;
    crowd.Send(troll, "PRIVMSG #fair :" + Request);
    const auto end = amy_at + 60s;
    while (Clock::now() < end && (amy_starts.empty() || bob_starts.empty())) {
        crowd.Pump(20ms, on_line);
        const auto now = Clock::now();
        if (troll_starts.size() > reacted) {
            reacted = troll_starts.size();
            crowd.Send(troll, "NICK troll" + std::to_string(++renames));
            crowd.Send(troll, "PRIVMSG #fair :hi");
            crowd.Send(troll, "PRIVMSG #fair :" + Request);
        }
        if (!amy_asked && now >= amy_at) {
            crowd.Send(amy, "PRIVMSG " + Bot + " :" + OwnRequest);
            amy_asked = now;
        }
        if (!bob_asked && now >= amy_at + 1s) {
            crowd.Send(bob, "PRIVMSG #fair :" + OwnRequest);
            bob_asked = now;
        }
    }
    // A first line that did not come counts as the whole wait.
    const auto first_line = [&](const std::vector<Clock::time_point>& starts,
                                const std::optional<Clock::time_point>& asked) {
        const auto first = asked ? FirstAfter(starts, *asked) : std::nullopt;
        return first ? *first : end;
    };
    const Clock::time_point amy_first = first_line(amy_starts, amy_asked);
    const Clock::time_point bob_first = first_line(bob_starts, bob_asked);
    const Clock::time_point asked = amy_asked.value_or(end), served = std::max(amy_first, bob_first);
    const double amy_wait = Seconds(amy_first - asked).count();
    const double bob_wait = Seconds(bob_first - bob_asked.value_or(end)).count();
    const auto meanwhile = std::count_if(troll_starts.begin(), troll_starts.end(),
                                         [&](Clock::time_point at) { return at > asked && at < served; });
    const int unread = (amy_first == end) + (bob_first == end);
    std::printf(
        "round %d: amy's first line %.3f s, bob's %.3f s after they asked (%d never); the troll "
        "began %ld readings meanwhile, %zu in all under %d nicks\n",
        round + 1, amy_wait, bob_wait, unread, static_cast<long>(meanwhile), troll_starts.size(),
        renames + 1);
    figures["amy"].push_back(amy_wait);
    figures["bob"].push_back(bob_wait);
    figures["unread"].push_back(unread);
    figures["share"].push_back(static_cast<double>(meanwhile) / static_cast<double>(meanwhile + 2));
    figures["troll"].push_back(static_cast<double>(troll_starts.size()));
}

// Four cases, each with its own clients, all in the bot's channel: amy
// renames while she waits (cat waits after her); she quits while she waits and a troll takes her nick;
// during her reading she renames and a troll takes her old nick at once;
// during her reading she quits and a troll takes her nick.
void FairShareBench::Leave(int round, Figures& figures)
{
    BotRun bot(options_, RoundDir("leave", round), server_.port(), {"#fair"}, 1);
    int to_others = 0, places_lost = 0, rest_lost = 0;
    std::string report;
    for (int c = 0; c < 4; ++c) {
        const bool during = c >= 2, quits = c % 2 == 1;
        const std::string id = std::to_string(round % 10) + std::to_string(c);
        const std::string her = "amy" + id, renamed = "amy" + id + "x";
        Crowd crowd(server_.port());
        const auto n = static_cast<std::size_t>(round) * 4 + static_cast<std::size_t>(c);
        const std::size_t amy = crowd.Add(her, Crowd::Address(11, n));
        const std::size_t cat = crowd.Add("cat" + id, Crowd::Address(12, n));
        const std::size_t troll = crowd.Add("trl" + id, Crowd::Address(13, n));
        const std::size_t hog = crowd.Add("hog" + id, Crowd::Address(14, n));
        if (!crowd.WaitUntilJoined(0, 20s)) throw std::runtime_error("the clients could not register");
        // In the bot's channel, where it sees their NICK and QUIT: of one
        // who shares none with it the bot sees neither.
        for (std::size_t who = 0; who < crowd.size(); ++who) crowd.Send(who, "JOIN #fair");
        if (!crowd.WaitUntilJoined(1, 20s)) throw std::runtime_error("the clients could not join");
        std::vector<Clock::time_point> hers, cats, notices;
        int lines_to_troll = 0, rest_to_her = 0;
        bool left = false;
        const auto on_line = [&](std::size_t who, const std::string& text, Clock::time_point at) {
            const auto line = FromBot(text);
            if (!line) return;
            // The troll never asks: any line to him (not to the channel) is someone else's.
            if (who == troll && line->target != "#fair") ++lines_to_troll;
            if (who == amy && line->busy()) notices.push_back(at);
            if (who == amy && line->reading_start()) hers.push_back(at);
            if (who == amy && left && line->command == "PRIVMSG" && line->target == renamed) ++rest_to_her;
            if (who == cat && line->reading_start()) cats.push_back(at);
        };
        PumpUntil(crowd, Clock::now() + 2s, on_line, [] { return false; });
        if (!during) {
            crowd.Send(hog, "PRIVMSG #fair :" + Request);
            PumpUntil(crowd, Clock::now() + 300ms, on_line, [] { return false; });
        }
        crowd.Send(amy, "PRIVMSG " + Bot + " :" + OwnRequest);
        crowd.Send(cat, "PRIVMSG " + Bot + " :" + OwnRequest);
        PumpUntil(crowd, Clock::now() + 30s, on_line,
                  [&] { return during ? !hers.empty() : !notices.empty(); });
        left = true;
        if (quits) {
            crowd.Send(amy, "QUIT :bye");
            PumpUntil(crowd, Clock::now() + 300ms, on_line, [] { return false; });
        } else {
            crowd.Send(amy, "NICK " + renamed);
            PumpUntil(crowd, Clock::now() + 100ms, on_line, [] { return false; });
        }
        if (quits || during) crowd.Send(troll, "NICK " + her);
        PumpUntil(crowd, Clock::now() + 40s, on_line,
                  [&] { return !cats.empty() && Clock::now() > cats[0] + 12s; });
        to_others += lines_to_troll;
        if (!during && !quits) places_lost += hers.empty() || cats.empty() || hers[0] > cats[0];
        if (during && !quits) rest_lost += std::max(0, 2 - rest_to_her);
        report += " " + std::to_string(lines_to_troll);
    }
    std::printf(
        "round %d: lines to the troll in each case%s; places lost %d; lines 2-3 lost after a rename %d\n",
        round + 1, report.c_str(), places_lost, rest_lost);
    figures["others"].push_back(to_others);
    figures["places"].push_back(places_lost);
    figures["rest"].push_back(rest_lost);
}

// ngIRCd folds names as ascii: ann[ and ann{ are two people. The hog keeps
// the plug-in busy; both ask in private and both are read. Then ann{ floods
// the bot with chat in private and quits while ann[ waits: she is read, and
// the bot ignored only him.
void FairShareBench::Lookalike(int round, Figures& figures)
{
    BotRun bot(options_, RoundDir("lookalike", round), server_.port(), {"#fair"}, 1);
    Crowd crowd(server_.port());
    const auto n = static_cast<std::size_t>(round);
    const std::size_t hog = crowd.Add("hog", Crowd::Address(15, n));
    const std::size_t ann = crowd.Add("ann[", Crowd::Address(16, n), "ann");
    const std::size_t other = crowd.Add("ann{", Crowd::Address(17, n), "ann");
    if (!crowd.WaitUntilJoined(0, 20s)) throw std::runtime_error("ann[ and ann{ could not register");
    // All in the bot's channel: it sees ann{'s QUIT.
    for (std::size_t who = 0; who < crowd.size(); ++who) crowd.Send(who, "JOIN #fair");
    if (!crowd.WaitUntilJoined(1, 20s)) throw std::runtime_error("ann[ and ann{ could not join");
    std::vector<Clock::time_point> hers, his;
    const auto on_line = [&](std::size_t who, const std::string& text, Clock::time_point at) {
        const auto line = FromBot(text);
        if (!line || !line->reading_start()) return;
        if (who == ann && line->target == "ann[") hers.push_back(at);
        if (who == other && line->target == "ann{") his.push_back(at);
    };
    PumpUntil(crowd, Clock::now() + 2s, on_line, [] { return false; });
    crowd.Send(hog, "PRIVMSG #fair :" + Request);
    PumpUntil(crowd, Clock::now() + 300ms, on_line, [] { return false; });
    crowd.Send(ann, "PRIVMSG " + Bot + " :" + OwnRequest);
    crowd.Send(other, "PRIVMSG " + Bot + " :" + OwnRequest);
    PumpUntil(crowd, Clock::now() + 40s, on_line, [&] { return !hers.empty() && !his.empty(); });
    int unread = hers.empty() + his.empty();
    PumpUntil(crowd, Clock::now() + 10s, on_line, [] { return false; });
    const std::size_t read_before = hers.size();
    crowd.Send(hog, "PRIVMSG #fair :" + Request);
    PumpUntil(crowd, Clock::now() + 300ms, on_line, [] { return false; });
    crowd.Send(ann, "PRIVMSG " + Bot + " :" + OwnRequest);
    for (int i = 0; i < 8; ++i) crowd.Send(other, "PRIVMSG " + Bot + " :hello, anyone there?");
    crowd.Send(other, "QUIT :bye");
    PumpUntil(crowd, Clock::now() + 40s, on_line, [&] { return hers.size() > read_before; });
    unread += hers.size() == read_before;
    const std::string log = bot.process().Log();
    const int her_ignored = log.find("flood: ignoring ann[") != std::string::npos;
    const int his_ignored = log.find("flood: ignoring ann{") != std::string::npos;
    std::printf("round %d: asks of ann[ and ann{ left unread %d; ann[ ignored %d, ann{ ignored %d\n",
                round + 1, unread, her_ignored, his_ignored);
    figures["unread"].push_back(unread);
    figures["ignored"].push_back(her_ignored);
    figures["flooder"].push_back(his_ignored);
}

// 20, then 30, ask in private at once, each on a bot of its own.
void FairShareBench::AtOnce(int round, Figures& figures)
{
    for (const int users : {20, 30}) {
        const auto bound = users == 20 ? 60s : 120s;
        const std::string key = std::to_string(users);
        BotRun bot(options_, RoundDir("at-once-" + key + "-", round), server_.port(), {"#fair"}, 1);
        Crowd crowd(server_.port());
        for (int i = 0; i < users; ++i)
            crowd.Add("q" + key + "x" + std::to_string(i),
                      Crowd::Address(18 + users / 10,
                                     static_cast<std::size_t>(round) * 32 + static_cast<std::size_t>(i)));
        if (!crowd.WaitUntilJoined(0, 30s)) throw std::runtime_error("the crowd could not register");
        struct Heard {
            std::optional<Clock::time_point> notice, reading;
            bool kept = false;
        };
        std::vector<Heard> heard(static_cast<std::size_t>(users));
        const auto on_line = [&](std::size_t who, const std::string& text, Clock::time_point at) {
            const auto line = FromBot(text);
            if (!line || line->target != crowd.nick(who)) return;
            Heard& one = heard[who];
            if (line->busy() && !one.notice) {
                one.notice = at;
                one.kept = line->text != Busy;  // the place and the wait follow the plug-in's text
            }
            if (line->reading_start() && !one.reading) one.reading = at;
        };
        const auto asked = Clock::now();
        for (std::size_t who = 0; who < crowd.size(); ++who)
            crowd.Send(who, "PRIVMSG " + Bot + " :" + Request);
        PumpUntil(crowd, asked + 240s, on_line, [&] {
            return Clock::now() > asked + bound + 5s &&
                   std::none_of(heard.begin(), heard.end(),
                                [](const Heard& one) { return one.kept && !one.reading; });
        });
        int in_time = 0, nothing = 0, kept = 0, broken = 0;
        std::vector<double> kept_notices;
        for (const Heard& one : heard) {
            std::optional<Clock::time_point> first = one.reading;
            if (one.notice && (!first || *one.notice < *first)) first = one.notice;
            if (!first) ++nothing;
            if (first && *first - asked <= bound) ++in_time;
            kept += one.kept;
            broken += one.kept && !one.reading;
            if (one.kept) kept_notices.push_back(Seconds(*one.notice - asked).count());
        }
        std::printf(
            "round %d, %d at once: %d read or told within %lld s, %d heard nothing, %d told their "
            "place (%d of them not read)\n",
            round + 1, users, in_time, static_cast<long long>(bound.count()), nothing, kept, broken);
        figures["in_time_" + key].push_back(in_time);
        figures["nothing_" + key].push_back(nothing);
        figures["kept_" + key].push_back(kept);
        figures["broken_" + key].push_back(broken);
        if (!kept_notices.empty())
            figures["kept_notice_" + key].push_back(
                *std::max_element(kept_notices.begin(), kept_notices.end()));
    }
}

// A sender ignored, then 3,000 senders flooding the bot in private, on a
// scripted server (a crowd of 3,000 connections would mostly measure the
// server): the first ignore still holds, and a newcomer is read.
void FairShareBench::Guard(int round, Figures& figures)
{
    ScriptedServer server;
    BotRun bot(options_, RoundDir("guard", round), server.listener.port(), {"#fair"}, 0);
    server.Welcome(bot.process(), "", "");
    const auto settled = [&](const std::string& mark) {
        server.socket->Send("PING :" + mark);
        const auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline)
            for (const std::string& line : server.Drain(100ms))
                if (line.find(mark) != std::string::npos) return true;
        return false;
    };
    if (!settled("ready")) throw std::runtime_error("the bot did not answer PING: " + bot.Tail());
    const auto start = Clock::now();
    for (int i = 0; i < 8; ++i)
        server.socket->Send(":troll!~t@troll.example PRIVMSG " + Bot + " :hello there");
    for (int s = 0; s < 3000; ++s) {
        const std::string name = "f" + std::to_string(s);
        for (int i = 0; i < 7; ++i)
            server.socket->Send(":" + name + "!~f@" + name + ".example PRIVMSG " + Bot + " :hello there");
        if (s % 100 == 99) server.Drain(0ms);
    }
    if (!settled("flooded")) throw std::runtime_error("the bot did not keep up: " + bot.Tail());
    if (bot.process().Log().find("flood: ignoring troll") == std::string::npos)
        throw std::runtime_error("the first sender was not ignored: " + bot.Tail());
    const double flood_seconds = Seconds(Clock::now() - start).count();
    server.socket->Send(":troll!~t@troll.example PRIVMSG " + Bot + " :" + Request);
    server.socket->Send(":newcomer!~n@new.example PRIVMSG " + Bot + " :" + Request);
    const auto asked = Clock::now();
    int to_troll = 0;
    std::optional<double> newcomer;
    while (Clock::now() < asked + 12s)
        for (const std::string& line : server.Drain(100ms)) {
            to_troll += line.starts_with("PRIVMSG troll ") || line.starts_with("NOTICE troll ");
            if (!newcomer && line.starts_with("PRIVMSG newcomer :" + ReadingStart))
                newcomer = Seconds(Clock::now() - asked).count();
        }
    std::printf(
        "round %d: 3,000 flooders in %.1f s; lines to the ignored sender %d; the newcomer's first line "
        "%s s after asking\n",
        round + 1, flood_seconds, to_troll, newcomer ? std::to_string(*newcomer).c_str() : "never");
    if (flood_seconds > 55)
        std::printf("the flood took longer than the ignore: the figure says nothing of it\n");
    figures["troll"].push_back(flood_seconds > 55 ? 99 : to_troll);
    figures["newcomer"].push_back(newcomer.value_or(12));
    figures["unread"].push_back(!newcomer);
}

std::vector<FigureRow> FairShareBench::RowsOf(const std::string& scenario, const Figures& figures) const
{
    const auto values = [&](const std::string& key) {
        const auto found = figures.find(key);
        return found == figures.end() ? std::vector<double>{} : found->second;
    };
    const auto ranged = [&](const std::string& key, const std::string& figure, const std::string& unit,
                            int decimals) {
        return Row(figure + ", median", unit, decimals, Median(values(key)));
    };
    const auto worst = [&](const std::string& key, const std::string& figure, const std::string& unit,
                           int decimals, std::optional<double> goal) {
        return Row(figure + ", worst round", unit, decimals, Worst(values(key)), goal);
    };
    if (scenario == "troll")
        return {
            ranged("amy", "amy's ask in private -> her first line", "s", 3),
            worst("amy", "amy's ask in private -> her first line", "s", 3, 20.0),
            ranged("bob", "bob's ask in the channel -> his first line", "s", 3),
            worst("bob", "bob's ask in the channel -> his first line", "s", 3, 20.0),
            worst("unread", "their asks left without a reading", "asks", 0, 0.0),
            worst("share", "the troll's share of the readings begun while they waited", "share", 2, 0.5),
            ranged("troll", "the troll's readings in a round", "readings", 0),
        };
    if (scenario == "leave")
        return {
            worst("others", "lines of hers to the troll, 4 cases", "lines", 0, 0.0),
            worst("places", "a rename while waiting: place lost", "cases", 0, 0.0),
            worst("rest", "a rename during her reading: of lines 2 and 3, lost", "lines", 0, 0.0),
        };
    if (scenario == "lookalike")
        return {
            worst("unread", "asks of ann[ and ann{ left without a reading", "asks", 0, 0.0),
            worst("ignored", "ann[ ignored for ann{'s flood", "rounds", 0, 0.0),
            ranged("flooder", "ann{ ignored for his own flood", "rounds", 0),
        };
    if (scenario == "at-once")
        return {
            ranged("in_time_20", "20 at once: read or told within 60 s", "users", 0),
            ranged("nothing_20", "20 at once: heard nothing", "users", 0),
            ranged("kept_20", "20 at once: told their place", "users", 0),
            worst("broken_20", "20 at once: told their place and not read", "users", 0, 0.0),
            ranged("kept_notice_20", "20 at once: the last notice of a place, after the asks", "s", 3),
            ranged("in_time_30", "30 at once: read or told within 120 s", "users", 0),
            ranged("nothing_30", "30 at once: heard nothing", "users", 0),
            ranged("kept_30", "30 at once: told their place", "users", 0),
            worst("broken_30", "30 at once: told their place and not read", "users", 0, 0.0),
            ranged("kept_notice_30", "30 at once: the last notice of a place, after the asks", "s", 3),
        };
    if (scenario == "guard")
        return {
            worst("troll", "lines to the sender ignored before 3,000 flooders", "lines", 0, 0.0),
            ranged("newcomer", "a newcomer's ask after the flood -> first line", "s", 3),
            worst("unread", "newcomers left without a reading", "asks", 0, 0.0),
        };
    return {};
}

// The hog asks in the channel every 6.5 s; amy in private every 20 s, from
// 10 s in.
std::vector<FigureRow> FairShareBench::Hog()
{
    std::vector<double> first_waits, all_waits, most_hog, unanswered, hog_readings, amy_notices;
    for (int round = 0; round < options_.rounds; ++round) {
        BotRun bot(options_, RoundDir("hog", round), server_.port(), {"#fair"}, 1);
        Crowd crowd(server_.port());
        const std::size_t hog = crowd.Add("hog", Crowd::Address(1, 0));
        const std::size_t amy = crowd.Add("amy", Crowd::Address(2, 0));
        if (!crowd.WaitUntilJoined(0, 20s)) throw std::runtime_error("hog and amy could not register");
        crowd.Send(hog, "JOIN #fair");
        crowd.Send(amy, "JOIN #fair");
        if (!crowd.WaitUntilJoined(1, 20s)) throw std::runtime_error("hog and amy could not join");
        std::vector<Clock::time_point> asks, served, hog_starts;
        int notices = 0;
        const auto on_line = [&](std::size_t who, const std::string& text, Clock::time_point at) {
            const auto line = FromBot(text);
            if (!line) return;
            if (who == amy && line->target == "amy" && line->reading_start()) served.push_back(at);
            if (who == amy && line->target == "amy" && line->busy()) ++notices;
            if (who == hog && line->target == "#fair" && line->reading_start()) hog_starts.push_back(at);
        };
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(options_.hog_seconds);
        auto hog_next = start, amy_next = start + 10s;
        while (Clock::now() < end) {
            const auto now = Clock::now();
            if (now >= hog_next) {
                crowd.Send(hog, "PRIVMSG #fair :" + Request);
                hog_next += 6500ms;
            }
            if (now >= amy_next) {
                crowd.Send(amy, "PRIVMSG " + Bot + " :" + Request);
                asks.push_back(now);
                amy_next += 20s;
            }
            crowd.Pump(std::min({hog_next, amy_next, end}) - Clock::now(), on_line);
        }
        PumpUntil(crowd, end + 30s, on_line, [&] { return !served.empty() && served.back() > asks.back(); });
        int left = 0, most = 0;
        std::string waits;
        for (std::size_t k = 0; k < asks.size(); ++k) {
            const auto reading = FirstAfter(served, asks[k]);
            if (!reading || (k + 1 < asks.size() && *reading > asks[k + 1])) {
                ++left;
                waits += " -";
                continue;
            }
            const double waited = Seconds(*reading - asks[k]).count();
            all_waits.push_back(waited);
            if (k == 0) first_waits.push_back(waited);
            waits += " " + std::to_string(waited).substr(0, 5);
            most = std::max(most, static_cast<int>(std::count_if(
                                      hog_starts.begin(), hog_starts.end(),
                                      [&](Clock::time_point at) { return at > asks[k] && at < *reading; })));
        }
        std::printf("round %d: amy's %zu asks waited%s s; told to wait %d times; the hog read %zu times\n",
                    round + 1, asks.size(), waits.c_str(), notices, hog_starts.size());
        if (bot.Ignored() > 0) std::printf("the flood guard ignored someone:\n%s\n", bot.Tail().c_str());
        std::fflush(stdout);
        most_hog.push_back(most);
        unanswered.push_back(left);
        hog_readings.push_back(static_cast<double>(hog_starts.size()));
        amy_notices.push_back(notices);
    }
    const bool every = static_cast<int>(first_waits.size()) == options_.rounds;
    return {
        Row("amy's first ask -> her first line, median", "s", 3, Median(first_waits)),
        // Her first line follows the hog's last, the call that ends that
        // reading and one gap more: four of the plug-in's gaps. Each is just
        // over 2 s and at most 2.1 s in a host (the pacing goal), and
        // delivery takes at most 0.1 s: 8.5 s.
        Row("amy's first ask -> her first line, worst round", "s", 3,
            every ? Worst(first_waits) : Measured::LaterThan(30), 8.5),
        Row("any ask of hers -> her first line, worst", "s", 3, Worst(all_waits)),
        Row("readings the hog began while she waited, most", "readings", 0, Worst(most_hog), 1.0),
        Row("her asks left without a reading, most in a round", "asks", 0, Worst(unanswered), 0.0),
        Row("the hog's readings in a round, median", "readings", 0, Median(hog_readings)),
        Row("busy notices to amy in a round, median", "notices", 0, Median(amy_notices)),
    };
}

// The clones flood the channel; gina, there before the bot came (settled:
// the clones, who join after it, are not) and silent, asks 5, 25 and 45 s
// in. Chatting first buys no rank.
std::vector<FigureRow> FairShareBench::Clones()
{
    std::vector<double> first_waits, later_read, gina_notices, clone_readings, clone_notices, ignored;
    const auto clones = static_cast<std::size_t>(options_.clones);
    for (int round = 0; round < options_.rounds; ++round) {
        Crowd crowd(server_.port());
        const std::size_t gina = crowd.Add("gina", Crowd::Address(2, 0));
        if (!crowd.WaitUntilJoined(0, 60s)) throw std::runtime_error("gina could not register");
        crowd.Send(gina, "JOIN #fair");
        if (!crowd.WaitUntilJoined(1, 60s)) throw std::runtime_error("gina could not join");
        BotRun bot(options_, RoundDir("clones", round), server_.port(), {"#fair"}, 1);
        for (std::size_t i = 0; i < clones; ++i) crowd.Add("clone" + std::to_string(i), Crowd::Address(3, i));
        if (!crowd.WaitUntilJoined(0, 60s)) throw std::runtime_error("the clones could not register");
        for (std::size_t who = 1; who < crowd.size(); ++who) crowd.Send(who, "JOIN #fair");
        if (!crowd.WaitUntilJoined(1, 60s)) throw std::runtime_error("the clones could not join");
        crowd.Pump(500ms);
        const auto plan = FloodPlan(clones, options_.flood_seconds, 12345u + static_cast<unsigned>(round));
        std::vector<Clock::time_point> asks, served;
        int notices = 0, readings = 0, told = 0;
        const auto on_line = [&](std::size_t who, const std::string& text, Clock::time_point at) {
            const auto line = FromBot(text);
            if (!line) return;
            if (who == gina && line->target == "#fair" && line->reading_start()) {
                if (line->text == ClonesLine)
                    ++readings;
                else
                    served.push_back(at);
            }
            if (line->busy()) ++(who == gina ? notices : told);
        };
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(options_.flood_seconds);
        const std::vector<Clock::duration> gina_at{5s, 25s, 45s};
        std::size_t planned = 0;
        while (Clock::now() < end) {
            const auto now = Clock::now();
            while (planned < plan.size() && now - start >= plan[planned].first)
                crowd.Send(1 + plan[planned++].second, "PRIVMSG #fair :" + Request);
            if (asks.size() < gina_at.size() && now - start >= gina_at[asks.size()]) {
                crowd.Send(gina, "PRIVMSG #fair :" + OwnRequest);
                asks.push_back(now);
            }
            crowd.Pump(10ms, on_line);
        }
        PumpUntil(crowd, end + 60s, on_line, [&] { return served.size() >= asks.size(); });
        const auto first = FirstAfter(served, asks[0]);
        if (first) first_waits.push_back(Seconds(*first - asks[0]).count());
        int later = 0;
        for (std::size_t k = 1; k < asks.size(); ++k) later += FirstAfter(served, asks[k]).has_value();
        std::printf(
            "round %d: %zu requests of %zu clones; gina's first line %s s after her first ask, %d of her "
            "%zu later asks read; %d clone readings, %d busy notices to clones, %d to gina\n",
            round + 1, plan.size(), clones, first ? std::to_string(first_waits.back()).c_str() : "never",
            later, asks.size() - 1, readings, told, notices);
        std::fflush(stdout);
        later_read.push_back(later);
        gina_notices.push_back(notices);
        clone_readings.push_back(readings);
        clone_notices.push_back(told);
        ignored.push_back(bot.Ignored());
    }
    const bool every = static_cast<int>(first_waits.size()) == options_.rounds;
    return {
        Row("gina's first ask -> her first line, median", "s", 3, Median(first_waits)),
        Row("gina's first ask -> her first line, worst round", "s", 3,
            every ? Worst(first_waits) : Measured::LaterThan(60), 20.0),
        Row("her two later asks read, median", "asks", 0, Median(later_read)),
        Row("busy notices to gina, most in a round", "notices", 0, Worst(gina_notices)),
        Row("the clones' readings in a round, median", "readings", 0, Median(clone_readings)),
        Row("busy notices to clones in a round, median", "notices", 0, Median(clone_notices)),
        Row("senders the flood guard ignored, most in a round", "senders", 0, Worst(ignored), 0.0),
    };
}

// The clone flood on a server that tags accounts; alice is logged in.
std::vector<FigureRow> FairShareBench::Accounts()
{
    std::vector<double> waits, notices_to_her;
    for (int round = 0; round < options_.rounds; ++round) {
        ScriptedServer server;
        BotRun bot(options_, RoundDir("accounts", round), server.listener.port(), {"#fair"}, 0);
        server.Welcome(bot.process(), "multi-prefix account-tag", "account-tag");
        const auto plan = FloodPlan(static_cast<std::size_t>(options_.clones), options_.flood_seconds,
                                    54321u + static_cast<unsigned>(round));
        const auto start = Clock::now();
        std::optional<Clock::time_point> asked, served;
        std::size_t planned = 0;
        int notices = 0;
        while (Clock::now() - start < std::chrono::seconds(options_.flood_seconds + 30) && !served) {
            const auto now = Clock::now();
            while (planned < plan.size() && now - start >= plan[planned].first) {
                const std::string clone = "clone" + std::to_string(plan[planned++].second);
                server.socket->Send(":" + clone + "!~c@" + clone + ".example PRIVMSG #fair :" + Request);
            }
            if (!asked && now - start >= 5s) {
                server.socket->Send("@account=alice :alice!~a@alice.example PRIVMSG #fair :" + OwnRequest);
                asked = now;
            }
            for (const std::string& line : server.Drain(10ms)) {
                if (asked && !served && line.starts_with("PRIVMSG #fair :" + ReadingStart) &&
                    line.substr(15) != ClonesLine)
                    served = Clock::now();
                notices += line == "NOTICE alice :" + Busy;
            }
        }
        if (served) waits.push_back(Seconds(*served - *asked).count());
        notices_to_her.push_back(notices);
        std::printf("round %d: %zu requests of %d clones; alice's first line %s s after she asked\n",
                    round + 1, plan.size(), options_.clones,
                    served ? std::to_string(waits.back()).c_str() : "never");
        std::fflush(stdout);
    }
    const bool every = static_cast<int>(waits.size()) == options_.rounds;
    return {
        Row("alice's ask -> her first line, median", "s", 3, Median(waits)),
        Row("alice's ask -> her first line, worst round", "s", 3,
            every ? Worst(waits) : Measured::LaterThan(options_.flood_seconds + 30), 8.0),
        Row("busy notices to alice, most in a round", "notices", 0, Worst(notices_to_her), 1.0),
    };
}

// Distinct senders, each with one line (every fourth a request, the rest
// chat), as fast as the bot reads them; its memory after each batch.
std::vector<FigureRow> FairShareBench::Senders()
{
    ScriptedServer server;
    BotRun bot(options_, RoundDir("senders", 0), server.listener.port(), {"#fair"}, 0);
    server.Welcome(bot.process(), "", "");
    const auto settled = [&](int mark) {
        // The bot has read everything before this PING once it answers it.
        server.socket->Send("PING :mark" + std::to_string(mark));
        const auto deadline = Clock::now() + 120s;
        while (Clock::now() < deadline)
            for (const std::string& line : server.Drain(100ms))
                if (line.find("mark" + std::to_string(mark)) != std::string::npos) return true;
        return false;
    };
    if (!settled(0)) throw std::runtime_error("the bot did not answer PING: " + bot.Tail());
    std::vector<double> resident{ResidentKiB(bot.process().pid())};
    const auto start = Clock::now();
    for (int batch = 1; batch <= 2; ++batch) {
        for (int i = 0; i < options_.senders; ++i) {
            const std::string name = "s" + std::to_string(batch) + "x" + std::to_string(i);
            server.socket->Send(":" + name + "!~" + name + "@" + name +
                                ".example PRIVMSG #fair :" + (i % 4 == 0 ? Request : "hello, " + name));
            if (i % 1000 == 999) server.Drain(0ms);
        }
        if (!settled(batch)) throw std::runtime_error("the bot did not keep up: " + bot.Tail());
        resident.push_back(ResidentKiB(bot.process().pid()));
        std::printf("after %d distinct senders (%.1f s): %.0f KiB resident\n", batch * options_.senders,
                    Seconds(Clock::now() - start).count(), resident.back());
        std::fflush(stdout);
    }
    return {
        Row("resident memory, joined", "KiB", 0, Measured::Exactly(resident[0])),
        Row("resident memory after " + std::to_string(options_.senders) + " senders", "KiB", 0,
            Measured::Exactly(resident[1])),
        Row("growth over the next " + std::to_string(options_.senders) + " senders", "KiB", 0,
            Measured::Exactly(resident[2] - resident[1]), 1024.0),
    };
}

// 500 channels of 2,000 users, each user in one or two of them, each on a
// host of its own; a request every 5 s (jittered): three in four from a
// user and in a place with nothing pending, four in five of those in the
// channel, the rest in private; one in eight someone asking again, in the
// same place, while their request waits (the bot tells them once); one in
// eight someone asking in their channel within 50 s after their own
// reading began (when there is such a one; else a newcomer). A
// request neither read nor told within 130 s is forgotten, and its user may
// ask anew. Chat once a second. After the last request, as long as a
// request may wait and a reading take.
std::vector<FigureRow> FairShareBench::Soak()
{
    std::vector<std::string> channels;
    for (int i = 1; i <= options_.soak_channels; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "#soak-%03d", i);
        channels.emplace_back(name);
    }
    const auto users = static_cast<std::size_t>(options_.soak_users);
    std::vector<std::vector<std::size_t>> rooms(users);  // each user's channels
    std::uint32_t seed = 2026;
    for (std::size_t u = 0; u < users; ++u) {
        rooms[u].push_back(u % channels.size());
        if (Next(seed) % 2 == 0) rooms[u].push_back(Next(seed) % channels.size());
        if (rooms[u].size() == 2 && rooms[u][0] == rooms[u][1]) rooms[u].pop_back();
    }
    Crowd crowd(server_.port());
    // A few hundred at a time: the server takes a flood of registrations
    // slower than it times them out.
    for (std::size_t u = 0; u < users; ++u) {
        crowd.Add("u" + std::to_string(u), Crowd::Address(10, u));
        if ((u + 1) % 200 == 0 || u + 1 == users)
            if (!crowd.WaitUntilJoined(0, 120s))
                throw std::runtime_error("the soak's users could not register: " + crowd.Progress());
    }
    for (std::size_t u = 0; u < users; ++u) {
        std::string join = "JOIN ";
        for (std::size_t room : rooms[u]) join += channels[room] + ",";
        join.pop_back();
        crowd.Send(u, join);
    }
    if (!crowd.WaitUntilJoined(1, 120s))
        throw std::runtime_error("the soak's users could not join: " + crowd.Progress());
    std::printf("%zu users in %zu channels\n", users, channels.size());
    std::fflush(stdout);
    BotRun bot(options_, RoundDir("soak", 0), server_.port(), channels, channels.size());

    struct Asked {
        std::size_t user;
        std::string target;  // a channel, or the user's nick
        Clock::time_point at;
        bool again = false;  // the user's own reading began within the minute
        int asks = 1;        // with those while it waited
        std::optional<Clock::time_point> notice, reading;
    };
    // The bot counts a sender as one who had a reading lately for a minute
    // after it was handed over; the first line is seen a moment later.
    constexpr auto Lately = 62s;
    std::map<std::size_t, Clock::time_point> last_read;  // each user's latest reading
    std::vector<Asked> asked;
    std::map<std::string, std::size_t> pending_target;  // reading not yet seen
    std::map<std::size_t, std::size_t> pending_user;    // the user's latest request
    const auto on_line = [&](std::size_t who, const std::string& text, Clock::time_point at) {
        const auto line = FromBot(text);
        if (!line) return;
        if (line->busy() && line->target == crowd.nick(who)) {
            const auto found = pending_user.find(who);
            if (found != pending_user.end() && !asked[found->second].notice) asked[found->second].notice = at;
        }
        if (line->reading_start()) {
            const auto found = pending_target.find(line->target);
            if (found == pending_target.end()) return;  // seen by another member first
            asked[found->second].reading = at;
            last_read[asked[found->second].user] = at;
            pending_user.erase(asked[found->second].user);
            pending_target.erase(found);
        }
    };
    int asked_again = 0, asked_soon = 0;
    const double resident_before = ResidentKiB(bot.process().pid());
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(Seconds(options_.soak_minutes * 60));
    auto next_request = start + 1s, next_chat = start;
    const auto every_ms = static_cast<std::uint32_t>(options_.soak_every * 1000);
    auto report = start + 60s;
    while (Clock::now() < end) {
        const auto now = Clock::now();
        if (now >= next_request) {
            next_request += std::chrono::milliseconds(every_ms / 2 + Next(seed) % every_ms);
            // Forgotten: neither read nor told for 130 s.
            for (auto it = pending_user.begin(); it != pending_user.end();) {
                Asked& request = asked[it->second];
                if (now - request.at < 130s) {
                    ++it;
                    continue;
                }
                pending_target.erase(request.target);
                it = pending_user.erase(it);
            }
            // One in four asks again: half of them while their request
            // waits, half within the minute after their own reading began
            // (whose notice the bot lets give way to a newcomer's reading).
            // The generator's low bits repeat in a short cycle: its high
            // bits pick.
            const bool ask_again = (Next(seed) >> 16) % 4 == 0;
            bool done = false;
            std::optional<std::size_t> read_lately;
            if (ask_again && (Next(seed) >> 16) % 2 == 0)
                for (const auto& [u, at] : last_read)
                    if (now - at < 50s && !pending_user.count(u) &&
                        !pending_target.count(channels[rooms[u][0]]) &&
                        (!read_lately || (Next(seed) >> 16) % 2 == 0))
                        read_lately = u;
            if (read_lately) {
                const std::size_t u = *read_lately;
                const std::string& target = channels[rooms[u][0]];
                crowd.Send(u, "PRIVMSG " + target + " :" + Request);
                pending_user[u] = asked.size();
                pending_target[target] = asked.size();
                asked.push_back({u, target, now, true, 1, {}, {}});
                ++asked_soon;
                done = true;
            } else if (ask_again && !pending_user.empty()) {
                auto it = pending_user.begin();
                std::advance(it, static_cast<long>(Next(seed) % pending_user.size()));
                Asked& request = asked[it->second];
                const bool in_channel = request.target != crowd.nick(request.user);
                crowd.Send(request.user, "PRIVMSG " + (in_channel ? request.target : Bot) + " :" + Request);
                ++request.asks;
                ++asked_again;
                done = true;
            }
            for (int tries = 0; tries < 100 && !done; ++tries) {
                const std::size_t u = Next(seed) % users;
                const bool in_channel = Next(seed) % 5 != 0;
                const std::string target =
                    in_channel ? channels[rooms[u][Next(seed) % rooms[u].size()]] : crowd.nick(u);
                if (pending_user.count(u) || pending_target.count(target)) continue;
                crowd.Send(u, "PRIVMSG " + (in_channel ? target : Bot) + " :" + Request);
                pending_user[u] = asked.size();
                pending_target[target] = asked.size();
                const auto read = last_read.find(u);
                asked.push_back(
                    {u, target, now, read != last_read.end() && now - read->second < Lately, 1, {}, {}});
                break;
            }
        }
        if (now >= next_chat) {
            next_chat += 1s;
            const std::size_t u = Next(seed) % users;
            crowd.Send(u, "PRIVMSG " + channels[rooms[u][0]] + " :just chatting, line " +
                              std::to_string(Next(seed)));
        }
        if (now >= report) {
            report += 60s;
            std::size_t read = 0;
            for (const Asked& request : asked) read += request.reading.has_value();
            std::printf("%.0f min: %zu requests, %zu read, %.0f KiB resident\n",
                        Seconds(now - start).count() / 60, asked.size(), read,
                        ResidentKiB(bot.process().pid()));
            std::fflush(stdout);
        }
        crowd.Pump(std::min({next_request, next_chat, end}) - Clock::now(), on_line);
    }
    // A request may wait 120 s, and a reading then takes some 8 s.
    PumpUntil(crowd, end + 150s, on_line, [&] { return pending_target.empty(); });
    const double resident_after = ResidentKiB(bot.process().pid());
    std::vector<double> notice_delays, newcomer_delays, again_delays, reading_delays;
    int nothing = 0, notice_only = 0, read = 0, repeated = 0, repeated_nothing = 0;
    for (const Asked& request : asked) {
        if (request.notice) {
            const double delay = Seconds(*request.notice - request.at).count();
            notice_delays.push_back(delay);
            (request.again ? again_delays : newcomer_delays).push_back(delay);
        }
        if (request.asks > 1) {
            ++repeated;
            repeated_nothing += !request.reading && !request.notice;
        }
        if (request.reading) {
            ++read;
            reading_delays.push_back(Seconds(*request.reading - request.at).count());
        } else if (request.notice) {
            ++notice_only;
        } else {
            ++nothing;
        }
    }
    std::printf(
        "%zu requests (%d within the minute after the asker's own reading) and %d asks again while one "
        "waited: %d read, %d told to wait and not read, %d got "
        "nothing; %zu busy notices (%zu to newcomers, %zu to those who had a reading within the minute); "
        "%zu connections of the crowd closed\n",
        asked.size(), asked_soon, asked_again, read, notice_only, nothing, notice_delays.size(),
        newcomer_delays.size(), again_delays.size(), crowd.closed());
    return {
        Row("requests", "requests", 0, Measured::Exactly(static_cast<double>(asked.size()))),
        Row("answered with a reading", "requests", 0, Measured::Exactly(read)),
        Row("told to wait, forgotten after waiting", "requests", 0, Measured::Exactly(notice_only)),
        Row("given nothing", "requests", 0, Measured::Exactly(nothing), 0.0),
        Row("asked again while waiting", "requests", 0, Measured::Exactly(repeated)),
        Row("  of those given nothing", "requests", 0, Measured::Exactly(repeated_nothing), 0.0),
        Row("request -> busy notice, median", "s", 3, Median(notice_delays)),
        Row("request -> busy notice, 95th percentile", "s", 3,
            Measured::Exactly(Percentile(notice_delays, 0.95))),
        Row("newcomer's request -> busy notice, worst", "s", 3, Worst(newcomer_delays), 3.0),
        // Asking again within the minute of one's own reading, the notice
        // gives way to a newcomer's reading for 10 s at most, then waits
        // for a token (2 s at most).
        Row("repeat asker's request -> busy notice, worst", "s", 3, Worst(again_delays),
            again_delays.empty() ? std::nullopt : std::optional<double>(12.0)),
        Row("request -> first line of its reading, median", "s", 3, Median(reading_delays)),
        Row("request -> first line of its reading, worst", "s", 3, Worst(reading_delays)),
        Row("resident memory, start", "KiB", 0, Measured::Exactly(resident_before)),
        Row("resident memory, end", "KiB", 0, Measured::Exactly(resident_after)),
        Row("senders the flood guard ignored", "senders", 0, Measured::Exactly(bot.Ignored()), 0.0),
    };
}

}  // namespace
Measurement AddFairShare(CLI::App& app)
{
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand(
        "fair-share",
        "Whether biocompat-bot shares its plug-in fairly when many ask at once, on a local ngIRCd");
    AddBotOptions(*command, options->bot_program, options->plugin);
    command->add_option("--scenarios", options->scenarios, "the scenarios to run, in order")
        ->delimiter(',')
        ->capture_default_str()
        ->check(CLI::IsMember({"hog", "clones", "accounts", "senders", "troll", "leave", "lookalike",
                               "at-once", "guard", "soak"}));
    command->add_option("--rounds", options->rounds, "rounds of each scenario but senders and soak")
        ->capture_default_str()
        ->check(CLI::Range(1, 50));
    command->add_option("--hog-seconds", options->hog_seconds, "how long the hog asks")
        ->capture_default_str()
        ->check(CLI::Range(30, 3600));
    command->add_option("--clones", options->clones, "clones in a flood")
        ->capture_default_str()
        ->check(CLI::Range(1, 5000));
    command->add_option("--flood-seconds", options->flood_seconds, "how long a flood lasts")
        ->capture_default_str()
        ->check(CLI::Range(50, 3600));
    command->add_option("--senders", options->senders, "distinct senders in each of two batches")
        ->capture_default_str()
        ->check(CLI::Range(1000, 10000000));
    command->add_option("--soak-minutes", options->soak_minutes, "how long the soak's requests come")
        ->capture_default_str()
        ->check(CLI::Range(0.5, 1440.0));
    command->add_option("--soak-channels", options->soak_channels, "the soak's channels")
        ->capture_default_str()
        ->check(CLI::Range(1, 999));
    command->add_option("--soak-users", options->soak_users, "the soak's users, each on a host of its own")
        ->capture_default_str()
        ->check(CLI::Range(1, 60000));
    command
        ->add_option("--soak-every", options->soak_every, "seconds between the soak's requests, on average")
        ->capture_default_str()
        ->check(CLI::Range(0.5, 600.0));
    return {command, [options] {
                // Every user of the soak is a connection here and one in ngIRCd.
                rlimit files{};
                if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
                    files.rlim_cur = files.rlim_max;
                    ::setrlimit(RLIMIT_NOFILE, &files);
                }
                FairShareBench bench(*options);
                const bool met = bench.Run();
                std::printf("\n%s\n",
                            met ? "Every goal met." : "A goal was missed or not measured (see above).");
                return met ? 0 : 1;
            }};
}

}  // namespace biocompat::bench
