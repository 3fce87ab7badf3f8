// biocompat-reconnect: how soon biocompat-bot is back after its server
// restarts. Each round stops a local ngIRCd (its penalty time off) for --outage-seconds, starts it
// again on the same port, and times from the server taking connections again
// to a watcher in the channel seeing the bot's JOIN. Between rounds the bot
// stays connected --settle-seconds, so that every round finds it as an
// outage finds a bot that has been on for a while. The goal is a median under
// 0.6 s and no round over 1.2 s: while the server cannot be reached the bot
// tries every second. (Losing a registered connection adds a jitter under
// 0.5 s before the first attempt, which keeps a netsplit's bots from coming
// back all at once; an outage longer than that does not see it.) Exit
// status 1 when the goal is missed, 2 when the run could not be made.
#include <signal.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "bot_harness.h"

namespace {

using namespace std::chrono_literals;
namespace harness = biocompat::bot::testing;
using Clock = std::chrono::steady_clock;

constexpr const char* Channel = "#bench";

// ngIRCd on one loopback port across restarts, without its penalty time
// (it holds every client's commands for a second after registering, which
// would hide what the bot itself takes).
class Server {
public:
    explicit Server(const harness::TempDir& dir) : dir_(dir), port_(harness::FreePort())
    {
        harness::WriteFile(
            dir.path() / "ngircd.conf",
            "[Global]\n\tName = irc.bench\n\tInfo = biocompat reconnect\n\tListen = 127.0.0.1\n"
            "\tPorts = " +
                std::to_string(port_) +
                "\n\tMotdPhrase = \"bench\"\n[Limits]\n\tMaxConnectionsIP = 0\n"
                "\tMaxPenaltyTime = 0\n[Options]\n\tDNS = no\n\tIdent = no\n\tPAM = no\n");
        Start();
    }
    ~Server() { Stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Returns once the server says it is ready.
    void Start()
    {
        process_ = std::make_unique<harness::Process>(
            std::vector<std::string>{"ngircd", "-n", "-f", (dir_.path() / "ngircd.conf").string()},
            dir_.path() / ("ngircd" + std::to_string(++starts_) + ".log"));
        if (!process_->WaitForLog(" ready.", 20s))
            throw std::runtime_error("ngircd did not start: " + process_->Log());
    }
    void Stop()
    {
        if (!process_) return;
        process_->Signal(SIGTERM);
        process_->Wait(10s);
        process_.reset();
    }
    std::uint16_t port() const { return port_; }

private:
    const harness::TempDir& dir_;
    std::uint16_t port_;
    int starts_ = 0;
    std::unique_ptr<harness::Process> process_;
};

// A registered watcher in the channel, once the server takes connections.
std::optional<harness::LineSocket> Watcher(std::uint16_t port)
{
    auto watcher = harness::ConnectClient(port, "watcher");
    if (!watcher) return std::nullopt;
    watcher->set_answer_pings(true);
    watcher->Send(std::string("JOIN ") + Channel);
    if (!watcher->WaitFor(" 366 ", 5s)) return std::nullopt;  // the end of NAMES: in
    return watcher;
}

int Run(const std::string& bot, const std::string& plugin, int rounds, int outage, int settle)
{
    harness::TempDir dir;
    Server server(dir);
    std::optional<std::optional<harness::LineSocket>> watcher;
    watcher.emplace(Watcher(server.port()));
    if (!*watcher) throw std::runtime_error("no watcher");
    std::vector<std::string> argv{bot,         "--allow-root", "--plugin",
                                  plugin,      "--server",     "127.0.0.1:" + std::to_string(server.port()),
                                  "--no-tls",  "--nick",       "cpbot",
                                  "--channel", Channel};
    harness::Process process(argv, dir.path() / "bot.log", {"LC_ALL=C"});
    if (!(*watcher)->WaitFor(":cpbot!", 20s))
        throw std::runtime_error("the bot did not join: " + process.Log());
    std::vector<double> figures;
    for (int round = 1; round <= rounds; ++round) {
        std::this_thread::sleep_for(std::chrono::seconds(settle));
        watcher.reset();
        server.Stop();
        std::this_thread::sleep_for(std::chrono::seconds(outage));
        server.Start();  // returns once the server says it is ready
        const auto back = Clock::now();
        watcher.emplace(Watcher(server.port()));
        if (!*watcher) throw std::runtime_error("no watcher after the restart");
        const bool joined = (*watcher)->WaitFor(":cpbot!", 10s).has_value();
        const double seconds = std::chrono::duration<double>(Clock::now() - back).count();
        figures.push_back(joined ? seconds : 10.0);
        std::printf("round %d: back in the channel %.3f s after the server%s\n", round, seconds,
                    joined ? "" : " (not back within 10 s)");
        std::fflush(stdout);
    }
    std::vector<double> sorted = figures;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    const double worst = sorted.back();
    std::printf(
        "restart -> JOIN over %d rounds: median %.3f s, worst %.3f s (goal: median < 0.6 s, none > 1.2 s)\n",
        rounds, median, worst);
    process.Signal(SIGTERM);
    process.Wait(10s);
    return median < 0.6 && worst <= 1.2 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        CLI::App app{"How soon biocompat-bot is back in its channel after its server restarts"};
        std::string bot, plugin;
        int rounds = 5, outage = 10, settle = 65;
        app.add_option("bot", bot, "the biocompat-bot program")->required();
        app.add_option("--plugin", plugin, "the plug-in it loads")->required();
        app.add_option("--rounds", rounds, "restarts (the median is taken)")
            ->capture_default_str()
            ->check(CLI::Range(1, 50));
        app.add_option("--outage-seconds", outage, "how long the server is down")
            ->capture_default_str()
            ->check(CLI::Range(1, 600));
        app.add_option("--settle-seconds", settle, "how long the bot is connected before each restart")
            ->capture_default_str()
            ->check(CLI::Range(0, 600));
        CLI11_PARSE(app, argc, argv);
        return Run(bot, plugin, rounds, outage, settle);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "biocompat-reconnect: %s\n", error.what());
        return 2;
    } catch (...) {
        return 2;
    }
}
