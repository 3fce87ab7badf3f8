// biocompat-measure side-by-side: biocompat-bot beside the IRC bots operators run
// (ZNC, Limnoria, Eggdrop, WeeChat headless), all in one run on one local
// ngIRCd, each figure measured the same way for every bot:
//   - wake-ups per second while idle and connected: context switches of all
//     threads over each of 5 idle windows;
//   - CPU time over each idle window, given per 60 s;
//   - process start until a client in the channel sees the bot's JOIN;
//   - a user's message until the first line of the answer, and the same
//     for a CTCP PING, which every bot answers;
//   - an operator's KILL until the bot is back in the channel;
//   - after an outage (the server stopped, then started again on the same
//     port), the server back until the bot is back in the channel.
// Every figure is the median of at least 5 rounds, with their range; in
// each round the bots take their turn one after another, starting one
// further each round (idle windows and outages meet all bots at once).
// The table holds ours, each peer, the best peer and the ratio of ours to
// it, and our goal. A peer asked for that did not start stays in the table
// with nothing measured, and a goal against the best peer is then NOT
// MEASURED. The exit status is 1 when a goal is missed or not measured and
// 2 when the run could not be made.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bot_harness.h"
#include "figure_table.h"
#include "loopback_capture.h"
#include "measure.h"
#include "peer_bots.h"
#include "process_load.h"
#include "support/ngircd.h"

namespace biocompat::bench {
namespace {

using namespace std::chrono_literals;
namespace harness = biocompat::bot::testing;
using testing::Clock;
using testing::TimedLine;

constexpr const char* Channel = "#bench";
constexpr const char* WatcherNick = "watcher";
constexpr const char* OperatorName = "benchop";
constexpr const char* InstantNick = "instant";
// How long a bot must have been quiet before the next request, so that each
// is answered as a first: our plug-in gives a first line at once only more
// than 2 s after the call that ended the previous answer, and ZNC answers
// no more than 5 CTCPs that come less than 5 s (in whole seconds) apart.
constexpr auto RequestSpacing = 6500ms;
// Lines of one answer come no more than this apart: ours, 2 s.
constexpr auto AnswerQuiet = 2500ms;

struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string RandomToken()
{
    std::random_device random;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}

// ":nick!user@host COMMAND ..." -> nick, COMMAND, and the rest.
struct LineParts {
    std::string nick, command, rest;
};
LineParts Split(const std::string& line)
{
    LineParts parts;
    std::size_t at = 0;
    if (line.starts_with(':')) {
        const auto space = line.find(' ');
        const std::string prefix = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
        parts.nick = prefix.substr(0, prefix.find('!'));
        at = space == std::string::npos ? line.size() : space + 1;
    }
    const auto space = line.find(' ', at);
    parts.command = line.substr(at, space == std::string::npos ? std::string::npos : space - at);
    if (space != std::string::npos) parts.rest = line.substr(space + 1);
    return parts;
}

bool IsJoin(const LineParts& parts, const std::string& nick)
{
    return parts.nick == nick && parts.command == "JOIN" && parts.rest.find(Channel) != std::string::npos;
}

// A client of this program that answers a CTCP PING as soon as it reads
// it: the least any bot could take on this machine, through this server.
class InstantAnswerer {
public:
    explicit InstantAnswerer(std::uint16_t port) : socket_(harness::ConnectClient(port, InstantNick))
    {
        if (!socket_) throw RunError("the instant answerer could not register with ngIRCd");
        socket_->set_answer_pings(true);
        thread_ = std::thread([this] { Run(); });
    }
    ~InstantAnswerer()
    {
        stop_ = true;
        thread_.join();
    }
    InstantAnswerer(const InstantAnswerer&) = delete;
    InstantAnswerer& operator=(const InstantAnswerer&) = delete;

private:
    void Run()
    {
        while (!stop_) {
            const auto line = socket_->ReadLine(200ms);
            if (!line) continue;
            const LineParts parts = Split(*line);
            const auto colon = parts.rest.find(" :");
            if (parts.command != "PRIVMSG" || colon == std::string::npos) continue;
            const std::string text = parts.rest.substr(colon + 2);
            if (text.starts_with("\x01PING")) socket_->Send("NOTICE " + parts.nick + " :" + text);
        }
    }

    std::optional<harness::LineSocket> socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Our client in the channel: it sees the bots come and go, and asks them.
class Watcher {
public:
    // Registered and in the channel; nicks already there are in present().
    explicit Watcher(std::uint16_t port) : socket_(harness::ConnectClient(port, WatcherNick))
    {
        if (!socket_) throw RunError("the watcher could not register with ngIRCd");
        Send("JOIN " + std::string(Channel));
        for (;;) {
            const auto line = Next(Clock::now() + 10s);
            if (!line) throw RunError("the watcher could not join " + std::string(Channel));
            const LineParts parts = Split(line->text);
            if (parts.command == "353") {
                // ":server 353 watcher = #bench :nick @nick +nick"
                const auto colon = parts.rest.find(" :");
                std::string names = colon == std::string::npos ? "" : parts.rest.substr(colon + 2);
                for (std::size_t at = 0; at < names.size();) {
                    auto end = names.find(' ', at);
                    if (end == std::string::npos) end = names.size();
                    std::string name = names.substr(at, end - at);
                    while (!name.empty() && (name.front() == '@' || name.front() == '+')) name.erase(0, 1);
                    if (!name.empty() && name != WatcherNick) present_.push_back(name);
                    at = end + 1;
                }
            }
            if (parts.command == "366") break;
        }
        joined_ = Clock::now();
    }

    void Send(const std::string& line)
    {
        sent_ = spoke_ = Clock::now();
        socket_->Send(line);
    }
    Clock::time_point sent() const { return sent_; }
    Clock::time_point joined() const { return joined_; }
    const std::vector<std::string>& present() const { return present_; }

    // The next line, with when it came; nothing at the deadline or when the
    // server closed the connection.
    std::optional<TimedLine> Next(Clock::time_point deadline)
    {
        const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
        auto line = socket_->ReadLine(harness::Seconds(left));
        if (!line) return std::nullopt;
        if (Split(*line).command == "ERROR") last_ = *line;
        return TimedLine{std::move(*line), Clock::now()};
    }

    // Reads and drops lines until the deadline (PINGs are answered).
    void Idle(Clock::time_point deadline)
    {
        while (Clock::now() < deadline) {
            // Quiet for long, the watcher lost its connection to ngIRCd's
            // PING check ("Ping timeout: 20 seconds") in idle windows of a
            // minute: a line of its own every 30 s keeps it alive.
            if (Clock::now() - spoke_ >= 30s) {
                spoke_ = Clock::now();
                socket_->Send("PING :watcher");
            }
            if (!Next(std::min(deadline, spoke_ + 30s)) && Clock::now() < deadline) {
                // A read cut short (by a signal, say) is read again: a
                // watcher that stopped reading for a minute would miss the
                // server's PING and be cut off.
                if (socket_->closed()) throw RunError("the watcher's connection was closed: " + last_);
                std::this_thread::sleep_for(10ms);
            }
        }
    }

private:
    std::optional<harness::LineSocket> socket_;
    Clock::time_point sent_{}, joined_{};
    std::vector<std::string> present_;
    std::string last_;                        // the server's ERROR line, if it sent one
    Clock::time_point spoke_ = Clock::now();  // its last line of its own while idle
};

struct RunningBot {
    BotUnderTest bot;
    std::unique_ptr<harness::Process> process;
    std::filesystem::path log;
    bool joined = false;
    const PeerBot* peer = nullptr;  // none for ours
    bool installed = true;
};

// One figure's rounds as one value: the median and range of those measured,
// a bound above when any round was not back in time, one at most when the
// median round was only known to be no later than its value.
Measured Rounds(const std::vector<Measured>& rounds)
{
    if (rounds.empty()) return {};
    std::vector<double> values;
    bool above = false, at_most = false;
    for (const Measured& m : rounds) {
        if (m.kind == Measured::Kind::None) return {};
        above = above || m.kind == Measured::Kind::Above;
        at_most = at_most || m.kind == Measured::Kind::AtMost;
        values.push_back(m.value);
    }
    if (above) return Measured::LaterThan(*std::max_element(values.begin(), values.end()));
    Measured median = Measured::MedianOf(values);
    if (at_most) median.kind = Measured::Kind::AtMost;
    return median;
}

// Waits for the JOINs of the given nicks; each one's time, or nothing.
std::map<std::string, Clock::time_point> WaitForJoins(Watcher& watcher, std::vector<std::string> nicks,
                                                      Clock::time_point deadline)
{
    std::map<std::string, Clock::time_point> joins;
    while (!nicks.empty()) {
        const auto line = watcher.Next(deadline);
        if (!line) break;
        const LineParts parts = Split(line->text);
        const auto found =
            std::find_if(nicks.begin(), nicks.end(), [&](const auto& n) { return IsJoin(parts, n); });
        if (found == nicks.end()) continue;
        joins[*found] = line->arrived;
        nicks.erase(found);
    }
    return joins;
}

// A line of the answer as the bot sends it (no prefix) or as the watcher
// gets it (with the bot's nick as prefix).
bool IsAnswerLine(const LineParts& parts, const AnswerRequest& request)
{
    if (request.reply == AnswerRequest::Reply::ChannelMessage)
        return parts.command == "PRIVMSG" && parts.rest.starts_with(std::string(Channel) + " ");
    if (request.reply == AnswerRequest::Reply::PrivateMessage)
        return parts.command == "PRIVMSG" && parts.rest.starts_with(std::string(WatcherNick) + " ");
    return parts.command == "NOTICE" && parts.rest.find("\x01PING") != std::string::npos;
}

// One figure of one bot: a request, and what each time it was made took.
struct Asking {
    std::optional<std::size_t> bot;  // none for the instant answerer
    std::string nick;
    AnswerRequest request;
    std::vector<double> times;        // request sent -> first line seen, ms
    std::vector<double> turnarounds;  // the bot's own part of it, ms
};

struct Options {
    std::string bot_program, plugin;
    std::vector<std::string> peers;
    // Five windows of a minute: the idle bot wakes up about twice a minute,
    // so a shorter window often holds no wake-up at all.
    int idle_seconds = 300;
    int outage_seconds = 30;
    int rounds = 9;
    int event_rounds = 5;
    int return_timeout = 90;
};

// One run: the server, the watcher, every bot, and a row for each figure.
class SideBySide {
public:
    // The operator's password is made for this run; its configuration is
    // for this user alone.
    explicit SideBySide(const Options& options)
        : options_(options),
          password_(RandomToken()),
          server_(dir_, BenchServerConfig().WithOperator(OperatorName, password_))
    {
        network_ = {server_.port(), {Channel}, harness::FreePort()};
        bots_.push_back(
            {OurBot(options.bot_program, options.plugin, network_, geteuid() == 0), nullptr, {}, false});
        for (const PeerBot& peer : PeerBots()) {
            if (std::find(options.peers.begin(), options.peers.end(), peer.name) == options.peers.end())
                continue;
            RunningBot running;
            running.peer = &peer;
            running.bot.name = peer.name;
            running.installed = std::filesystem::exists(peer.program);
            if (!running.installed)
                std::printf("%s is not installed (tools/ensure-packages bench installs it): not measured\n",
                            peer.name.c_str());
            bots_.push_back(std::move(running));
        }
        for (FigureRow* row :
             {&wakeups_, &cpu_, &start_, &answer_, &answer_own_, &ctcp_, &ctcp_own_, &kill_, &outage_})
            row->bots.resize(bots_.size());
        watcher_ = std::make_unique<Watcher>(server_.port());
    }

    ~SideBySide()
    {
        for (RunningBot& bot : bots_) {
            if (!bot.process) continue;
            bot.process->Signal(SIGTERM);
            bot.process->Wait(10s);  // the process's destructor kills what is left
        }
    }
    SideBySide(const SideBySide&) = delete;
    SideBySide& operator=(const SideBySide&) = delete;

    // One at a time, so that no start slows another, in rounds: each bot
    // started afresh (a peer in a new folder of its own), and stopped again
    // but in the last round.
    void StartBots()
    {
        const auto rounds = static_cast<std::size_t>(options_.event_rounds);
        std::vector<std::vector<Measured>> starts(bots_.size());
        for (std::size_t round = 0; round < rounds; ++round) {
            Progress("starting the bots, round " + std::to_string(round + 1) + " of " +
                     std::to_string(rounds));
            for (std::size_t k = 0; k < bots_.size(); ++k) {
                const std::size_t i = (k + round) % bots_.size();
                if (!bots_[i].installed) continue;
                if (round > 0 && starts[i].size() < round) continue;  // it failed before
                const auto start = StartOne(i, round);
                if (!start) continue;
                starts[i].push_back(*start);
                if (round + 1 < rounds) StopOne(i);
            }
        }
        for (std::size_t i = 0; i < bots_.size(); ++i)
            start_.bots[i] = starts[i].size() == rounds ? Rounds(starts[i]) : Measured{};
    }

    // Started and in the channel: how long that took, or nothing (and the
    // end of its log) when it did not join.
    std::optional<Measured> StartOne(std::size_t i, std::size_t round)
    {
        RunningBot& bot = bots_[i];
        if (bot.peer) {
            auto prepared =
                PreparePeer(*bot.peer, dir_.path() / ("start" + std::to_string(round + 1)), network_);
            if (!prepared) return std::nullopt;
            bot.bot = *prepared;
        }
        bot.log = dir_.path() / (bot.bot.name + std::to_string(round + 1) + ".log");
        const auto started = Clock::now();
        const auto deadline = started + 60s;
        bot.process = std::make_unique<harness::Process>(bot.bot.command, bot.log, bot.bot.environment);
        std::map<std::string, Clock::time_point> joins;
        while (joins.empty() && bot.process->running() && Clock::now() < deadline)
            joins = WaitForJoins(*watcher_, {bot.bot.nick}, std::min(Clock::now() + 500ms, deadline));
        if (joins.empty()) {
            const bool exited = !bot.process->running();
            const std::string log = harness::ReadFile(bot.log);
            std::printf("%s %s; the end of its log:\n%s\n", bot.bot.name.c_str(),
                        exited ? "exited before it joined" : "did not join within 60 s",
                        log.substr(log.size() > 2000 ? log.size() - 2000 : 0).c_str());
            bot.joined = false;
            StopOne(i);
            return std::nullopt;
        }
        bot.joined = true;
        watcher_->Idle(Clock::now() + 3s);  // what a bot does after its join (WHO, MODE) is over
        return Measured::Exactly(Seconds(joins.begin()->second - started));
    }

    void StopOne(std::size_t i)
    {
        RunningBot& bot = bots_[i];
        if (!bot.process) return;
        bot.process->Signal(SIGTERM);
        bot.process->Wait(10s);
        bot.process.reset();
        watcher_->Idle(Clock::now() + 1s);  // its QUIT, and the server's part
    }

    // Round after round, each bot asked for each of its figures once, the
    // bots in turn (starting one further each round, so that none always
    // follows another): what the machine does meanwhile falls on every
    // bot alike. Each request waits until its bot has been quiet a while.
    void AskBots()
    {
        Progress("answers, " + std::to_string(options_.rounds) + " rounds");
        std::string why;
        auto capture = LoopbackCapture::Open(server_.port(), why);
        if (!capture) std::printf("the bots' own time is not measured: %s\n", why.c_str());
        std::vector<Asking> askings;
        for (std::size_t i = 0; i < bots_.size(); ++i) {
            if (!bots_[i].joined) continue;
            const BotUnderTest& bot = bots_[i].bot;
            askings.push_back({i, bot.nick, CtcpPing(RandomToken()), {}, {}});
            // A peer whose nearest answer is the CTCP reply is asked once.
            if (bot.answer.reply != AnswerRequest::Reply::CtcpNotice)
                askings.push_back({i, bot.nick, bot.answer, {}, {}});
        }
        InstantAnswerer instant(server_.port());
        askings.push_back({std::nullopt, InstantNick, CtcpPing(RandomToken()), {}, {}});
        std::map<std::string, Clock::time_point> ready;
        for (int round = 0; round < options_.rounds; ++round)
            for (std::size_t k = 0; k < askings.size(); ++k)
                Ask(askings[(k + static_cast<std::size_t>(round)) % askings.size()], ready, capture.get());
        const auto measured = [&](const std::vector<double>& values) {
            return values.size() == static_cast<std::size_t>(options_.rounds) ? Measured::MedianOf(values)
                                                                              : Measured{};
        };
        for (const Asking& asking : askings) {
            if (!asking.bot) {
                instant_ = {measured(asking.times), measured(asking.turnarounds)};
                continue;
            }
            const std::size_t i = *asking.bot;
            const bool ctcp = asking.request.reply == AnswerRequest::Reply::CtcpNotice;
            if (ctcp) {
                ctcp_.bots[i] = measured(asking.times);
                ctcp_own_.bots[i] = measured(asking.turnarounds);
            }
            if (!ctcp || bots_[i].bot.answer.reply == AnswerRequest::Reply::CtcpNotice) {
                answer_.bots[i] = measured(asking.times);
                answer_own_.bots[i] = measured(asking.turnarounds);
            }
        }
    }

    // One request: the time to the answer's first line, and the bot's own
    // part of it; then the rest of the answer, until the bot is quiet.
    void Ask(Asking& asking, std::map<std::string, Clock::time_point>& ready, LoopbackCapture* capture)
    {
        const std::string& nick = asking.nick;
        if (const auto due = ready.find(nick); due != ready.end()) watcher_->Idle(due->second);
        if (capture) capture->Take();
        const std::string target = asking.request.to_channel ? std::string(Channel) : nick;
        const std::string request = "PRIVMSG " + target + " :" + asking.request.text;
        watcher_->Send(request);
        const auto sent = watcher_->sent();
        std::optional<Clock::time_point> first;
        auto last = sent;
        for (;;) {
            const auto deadline = first ? last + AnswerQuiet : sent + 15s;
            const auto line = watcher_->Next(std::min(deadline, sent + 60s));
            if (!line) break;
            const LineParts parts = Split(line->text);
            if (parts.nick != nick) continue;
            if (!first && IsAnswerLine(parts, asking.request)) first = line->arrived;
            last = line->arrived;
        }
        ready[nick] = last + RequestSpacing;
        if (!first) return;
        asking.times.push_back(1000 * Seconds(*first - sent));
        if (!capture) return;
        const auto turnaround = BotTurnaround(
            capture->Take(), server_.port(), request,
            [&](std::string_view line) { return IsAnswerLine(Split(std::string(line)), asking.request); });
        if (turnaround) asking.turnarounds.push_back(static_cast<double>(*turnaround) / 1e6);
    }

    // All bots at once, connected and in the channel, none of them asked,
    // in as many windows as there are event rounds.
    void WatchIdle()
    {
        const int windows = options_.event_rounds;
        Progress("idle for " + std::to_string(options_.idle_seconds) + " s, in " + std::to_string(windows) +
                 " windows");
        watcher_->Idle(Clock::now() + 5s);
        std::vector<std::vector<double>> wakeups(bots_.size()), cpu(bots_.size());
        const auto window = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(options_.idle_seconds) / windows));
        for (int w = 0; w < windows; ++w) {
            std::vector<std::optional<ProcessLoad>> before;
            for (const RunningBot& bot : bots_)
                before.push_back(bot.process ? ReadProcessLoad(bot.process->pid()) : std::nullopt);
            const auto from = Clock::now();
            watcher_->Idle(from + window);
            const double seconds = Seconds(Clock::now() - from);
            for (std::size_t i = 0; i < bots_.size(); ++i) {
                if (!bots_[i].joined || !before[i] || !bots_[i].process) continue;
                const auto after = ReadProcessLoad(bots_[i].process->pid());
                if (!after) continue;
                wakeups[i].push_back(WakeUpsPerSecond(*before[i], *after, seconds));
                cpu[i].push_back(1000 * (after->cpu_seconds - before[i]->cpu_seconds) * 60 / seconds);
            }
        }
        for (std::size_t i = 0; i < bots_.size(); ++i) {
            if (wakeups[i].size() != static_cast<std::size_t>(windows)) continue;
            wakeups_.bots[i] = Measured::MedianOf(wakeups[i]);
            cpu_.bots[i] = Measured::MedianOf(cpu[i]);
        }
    }

    // One at a time, each back (or given up) before the next is killed.
    void KillBots()
    {
        Progress("KILL, one bot at a time");  // each round starting one further
        watcher_->Send("OPER " + std::string(OperatorName) + " " + password_);
        for (;;) {
            const auto line = watcher_->Next(Clock::now() + 10s);
            if (!line) throw RunError("ngIRCd did not answer OPER");
            const std::string command = Split(line->text).command;
            if (command == "381") break;
            if (command == "464" || command == "491") throw RunError("ngIRCd refused OPER: " + line->text);
        }
        std::vector<std::vector<Measured>> kills(bots_.size());
        for (int round = 0; round < options_.event_rounds; ++round) {
            Progress("KILL, round " + std::to_string(round + 1) + " of " +
                     std::to_string(options_.event_rounds));
            for (std::size_t k = 0; k < bots_.size(); ++k) {
                const std::size_t i = (k + static_cast<std::size_t>(round)) % bots_.size();
                if (!bots_[i].joined) continue;
                watcher_->Send("KILL " + bots_[i].bot.nick + " :side by side");
                const auto killed = watcher_->sent();
                const auto joins = WaitForJoins(*watcher_, {bots_[i].bot.nick}, killed + ReturnTimeout());
                kills[i].push_back(joins.empty()
                                       ? Measured::LaterThan(options_.return_timeout)
                                       : Measured::Exactly(Seconds(joins.begin()->second - killed)));
                watcher_->Idle(Clock::now() + 3s);
            }
        }
        for (std::size_t i = 0; i < bots_.size(); ++i) kill_.bots[i] = Rounds(kills[i]);
    }

    // The server stopped, and started again on the same port: each bot's
    // return counts from when it takes connections again. In rounds, every
    // bot in each; a bot not back when the wait ends shows as ">".
    void CutServer()
    {
        std::vector<std::vector<Measured>> backs(bots_.size());
        for (int round = 0; round < options_.event_rounds; ++round) {
            Progress("outage of " + std::to_string(options_.outage_seconds) + " s, round " +
                     std::to_string(round + 1) + " of " + std::to_string(options_.event_rounds));
            watcher_.reset();
            server_.Stop();
            std::this_thread::sleep_for(std::chrono::seconds(options_.outage_seconds));
            const auto back = server_.Start();
            watcher_ = std::make_unique<Watcher>(server_.port());
            const auto& present = watcher_->present();
            std::vector<std::string> awaited;
            for (std::size_t i = 0; i < bots_.size(); ++i) {
                if (!bots_[i].joined) continue;
                // Back before the watcher was: no later than its own join.
                if (std::find(present.begin(), present.end(), bots_[i].bot.nick) != present.end())
                    backs[i].push_back(Measured::NoLaterThan(Seconds(watcher_->joined() - back)));
                else
                    awaited.push_back(bots_[i].bot.nick);
            }
            const auto joins = WaitForJoins(*watcher_, awaited, back + ReturnTimeout());
            for (std::size_t i = 0; i < bots_.size(); ++i) {
                if (std::find(awaited.begin(), awaited.end(), bots_[i].bot.nick) == awaited.end()) continue;
                const auto join = joins.find(bots_[i].bot.nick);
                backs[i].push_back(join == joins.end() ? Measured::LaterThan(options_.return_timeout)
                                                       : Measured::Exactly(Seconds(join->second - back)));
            }
            watcher_->Idle(Clock::now() + 3s);
        }
        for (std::size_t i = 0; i < bots_.size(); ++i) outage_.bots[i] = Rounds(backs[i]);
    }

    // The table and its notes; true when every goal is met.
    bool Report() const
    {
        std::vector<std::string> names;
        for (const RunningBot& bot : bots_) names.push_back(bot.bot.name);
        const std::vector<FigureRow> rows{wakeups_, cpu_,      start_, answer_, answer_own_,
                                          ctcp_,    ctcp_own_, kill_,  outage_};
        std::printf(
            "\nSide by side on ngIRCd on loopback (idle %d s in %d windows, outage %d s; answers the median "
            "of %d"
            " rounds, starts, KILLs and outages of %d):\n\n%s\n",
            options_.idle_seconds, options_.event_rounds, options_.outage_seconds, options_.rounds,
            options_.event_rounds, RenderTable(names, rows).c_str());
        std::printf("The message each bot answers: ");
        for (std::size_t i = 0; i < bots_.size(); ++i)
            std::printf("%s%s: %s", i ? "; " : "", bots_[i].bot.name.c_str(),
                        bots_[i].bot.answer.description.c_str());
        std::printf(
            ".\n≤: back before the watcher was back in the channel; >: not back when the wait ended;"
            " ≤best: no more than the best peer, missed only when the ranges (lowest-highest of the"
            " rounds) do not overlap.\n");
        std::printf(
            "The bot's own: from the server's line to the bot to the bot's answer, as the packets left"
            " on loopback.\n");
        if (instant_.first.kind != Measured::Kind::None)
            std::printf(
                "An instant answerer (a client of this program that answers a CTCP PING as soon as it"
                " reads it) took %s ms, %s ms its own: no bot answers much sooner here.\n",
                FormatMeasured(instant_.first, 2).c_str(), FormatMeasured(instant_.second, 2).c_str());
        return std::all_of(rows.begin(), rows.end(), [](const FigureRow& row) {
            const Goal goal = CheckGoal(row);
            return goal == Goal::None || goal == Goal::Met;
        });
    }

private:
    static void Progress(const std::string& what)
    {
        std::printf("%s\n", what.c_str());
        std::fflush(stdout);
    }
    std::chrono::seconds ReturnTimeout() const { return std::chrono::seconds(options_.return_timeout); }

    const Options& options_;
    harness::TempDir dir_;
    std::string password_;
    testing::Ngircd server_;
    BenchNetwork network_;
    std::vector<RunningBot> bots_;
    std::unique_ptr<Watcher> watcher_;
    FigureRow wakeups_{"wake-ups per second, idle", "1/s", 2, {}, 1.0};
    // Ours measures about 0.25 ms a minute: 1 ms shows a regression.
    FigureRow cpu_{"CPU per 60 s, idle", "ms", 2, {}, 1.0};
    FigureRow start_{"start -> JOIN seen", "s", 3, {}, 0.10};
    // From the watcher's line to the answer, the request and the answer
    // each cross the server, and four processes wake up: the same for all
    // bots, and most of the time (the instant answerer shows how much). The
    // goal is on what the bot itself takes, at its socket, for the one
    // request every bot answers alike (a CTCP PING): no more than the best
    // peer's. Each bot's first answer line to its own command differs in
    // what it computes, so it is shown but not compared.
    FigureRow answer_{"message -> first line, median", "ms", 2, {}, std::nullopt};
    FigureRow answer_own_{"  of which the bot's own", "ms", 2, {}, std::nullopt};
    FigureRow ctcp_{"CTCP PING -> reply, median", "ms", 2, {}, std::nullopt};
    FigureRow ctcp_own_{
        "  of which the bot's own", "ms", 2, {}, std::nullopt, true, std::nullopt, false, true};
    // The instant answerer's CTCP figures, end to end and its own.
    std::pair<Measured, Measured> instant_;
    FigureRow kill_{"KILL -> back in channel", "s", 3, {}, 1.0};
    FigureRow outage_{"outage over -> back in channel", "s", 3, {}, 10.0};
};

int Run(const Options& options)
{
    SideBySide run(options);
    run.StartBots();
    run.AskBots();
    run.WatchIdle();
    run.KillBots();
    run.CutServer();
    return run.Report() ? 0 : 1;
}

}  // namespace
Measurement AddSideBySide(CLI::App& app)
{
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand("side-by-side",
                                       "biocompat-bot beside the peer bots from Debian on a local ngIRCd");
    for (const PeerBot& peer : PeerBots()) options->peers.push_back(peer.name);
    AddBotOptions(*command, options->bot_program, options->plugin);
    AddPeersOption(*command, options->peers, "the peers to run beside it");
    command->add_option("--idle-seconds", options->idle_seconds, "how long the idle bots are watched")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600));
    command->add_option("--outage-seconds", options->outage_seconds, "how long the server is down")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600));
    // Fewer rounds give no range worth comparing.
    command->add_option("--rounds", options->rounds, "requests per answer figure (the median is taken)")
        ->capture_default_str()
        ->check(CLI::Range(5, 50));
    command
        ->add_option("--event-rounds", options->event_rounds,
                     "rounds of starts, KILLs and outages, and idle windows (the median is taken)")
        ->capture_default_str()
        ->check(CLI::Range(5, 50));
    command
        ->add_option("--return-timeout", options->return_timeout,
                     "how long a bot may take to come back, in seconds")
        ->capture_default_str()
        ->check(CLI::Range(5, 3600));
    return {command, [options] { return Run(*options); }};
}

}  // namespace biocompat::bench
