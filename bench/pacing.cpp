// biocompat-measure pacing: how a host paces the lines of one reading. The host
// loads the release probe in place of the plug-in (see release_probe.cpp),
// which notes when each line left the plug-in; the lines are also timed as a
// user receives them. Figures:
//   - the first line as received, after the request was sent, when the
//     plug-in may release it at once: at most 100 ms;
//   - the gaps between the releases: above 2.000 s (the plug-in's own rule,
//     which a host cannot beat) and at most 2.100 s (a host that ticks
//     rarely, or holds lines back, misses it);
//   - the gaps as received: at most 2.100 s;
//   - for the bot, on a local ngIRCd, its CPU use while idle and connected:
//     at most 0.002 % of one core (1.2 ms a minute; it wakes up about once
//     in 30 s and measures some 0.3 ms a minute), from the scheduler's
//     nanosecond count.
// Received gaps are not held to "above 2.000 s": the plug-in may release a
// line a few microseconds past its 2 s, and the host's and the reader's
// scheduling moves each receipt by as much.
// Each figure is printed beside its target; the exit status is 1 when one is
// missed and 2 when the measurement could not run.
#include <signal.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "measure.h"
#include "support/process.h"
#ifdef BIOCOMPAT_MEASURE_BOT
#include "bot_harness.h"
#include "process_load.h"
#endif

namespace biocompat::bench {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::TimedLine;

// Fourteen days apart: the emotional value is 1.5 %, so the reading has its
// warning line and four lines in all, three gaps.
constexpr const char* Request = "!CP 01.01.1990 15.01.1990";
constexpr std::size_t ReadingLines = 4;
// The plug-in releases a line only more than 2 s after the previous release
// or after it was loaded; this much later the first line is due at once.
constexpr auto SettleTime = 2500ms;

constexpr double GapAbove = 2.000, GapAtMost = 2.100, FirstLineAtMost = 0.100;

struct SetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A request at any phase of a host's idle ticks.
std::chrono::milliseconds TickPhase()
{
    std::random_device random;
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 49)(random));
}

// The release probe, put between a host and the plug-in.
class ReleaseProbe {
public:
    ReleaseProbe(const std::string& probe, const std::string& plugin) : probe_(probe)
    {
        char name[] = "/tmp/biocompat-probe-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) throw SetupError("cannot create the probe's log");
        close(fd);
        log_ = name;
        setenv("BIOCOMPAT_PROBE_PLUGIN", plugin.c_str(), 1);
        setenv("BIOCOMPAT_PROBE_LOG", log_.c_str(), 1);
    }
    ~ReleaseProbe() { unlink(log_.c_str()); }
    ReleaseProbe(const ReleaseProbe&) = delete;
    ReleaseProbe& operator=(const ReleaseProbe&) = delete;

    const std::string& Library() const { return probe_; }

    // When the plug-in gave out the queued lines.
    std::vector<Clock::time_point> Releases() const
    {
        std::vector<Clock::time_point> releases;
        std::ifstream log(log_);
        long long nanoseconds = 0;
        std::string what;
        while (log >> nanoseconds >> what)
            if (what == "release") releases.emplace_back(std::chrono::nanoseconds(nanoseconds));
        return releases;
    }

private:
    std::string probe_;
    std::string log_;
};

class Report {
public:
    explicit Report(const std::string& title)
    {
        std::printf("\n%-44s %10s  %-18s\n", title.c_str(), "measured", "target");
    }

    void AtMost(const std::string& figure, double value, double limit, const char* unit)
    {
        Line(figure, Format(value, unit), "<= " + Format(limit, unit), value <= limit);
    }
    void Between(const std::string& figure, double value, double above, double at_most, const char* unit)
    {
        Line(figure, Format(value, unit), "(" + Format(above, "") + ", " + Format(at_most, unit) + "]",
             value > above && value <= at_most);
    }
    void Line(const std::string& figure, const std::string& measured, const std::string& target, bool met)
    {
        std::printf("%-44s %10s  %-18s %s\n", figure.c_str(), measured.c_str(), target.c_str(),
                    met ? "met" : "MISSED");
        all_met_ = all_met_ && met;
    }
    bool AllMet() const { return all_met_; }

    static std::string Format(double value, const char* unit)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f%s%s", value, *unit ? " " : "", unit);
        return text;
    }

private:
    bool all_met_ = true;
};

std::string GapName(std::size_t i) { return "lines " + std::to_string(i) + " to " + std::to_string(i + 1); }

// One reading: requested at one time, its lines received at theirs and
// released by the plug-in at theirs.
void ReportReading(Report& report, Clock::time_point requested, const std::vector<TimedLine>& received,
                   const std::vector<Clock::time_point>& released)
{
    if (received.size() != ReadingLines || released.size() != ReadingLines)
        throw SetupError("expected " + std::to_string(ReadingLines) + " lines, received " +
                         std::to_string(received.size()) + ", released " + std::to_string(released.size()));
    report.AtMost("first line received after the request", Seconds(received.front().arrived - requested),
                  FirstLineAtMost, "s");
    for (std::size_t i = 1; i < released.size(); ++i)
        report.Between("released gap, " + GapName(i), Seconds(released[i] - released[i - 1]), GapAbove,
                       GapAtMost, "s");
    for (std::size_t i = 1; i < received.size(); ++i)
        report.AtMost("received gap, " + GapName(i), Seconds(received[i].arrived - received[i - 1].arrived),
                      GapAtMost, "s");
}

// The console host in raw mode: every reply is an IRC line on its output.
// Once its input ends it goes on until the reading is out, then exits.
bool MeasureConsole(const std::string& console, const ReleaseProbe& probe)
{
    testing::ProcessOptions options;
    options.output = testing::ProcessOptions::Output::Pipe;
    options.errors = testing::ProcessOptions::Errors::Inherited;
    options.input = true;
    testing::Process host({console, "--raw", "--plugin", probe.Library()}, options);
    // A malformed command is answered at once: the plug-in is loaded.
    if (!host.Write("!CP\n")) throw SetupError("the console host does not read its input");
    const auto usage = host.ReadLine(10s);
    if (!usage || !usage->text.starts_with("PRIVMSG "))
        throw SetupError("the console host gave no usage reply");
    std::this_thread::sleep_until(usage->arrived + SettleTime + TickPhase());

    if (!host.Write(std::string(Request) + "\n")) throw SetupError("the console host stopped reading");
    const auto requested = Clock::now();
    host.CloseInput();
    std::vector<TimedLine> received;
    while (const auto line = host.ReadLine(requested + 30s - Clock::now())) received.push_back(*line);
    const auto status = host.Wait(10s);

    Report report("console host, \"" + std::string(Request) + "\"");
    ReportReading(report, requested, received, probe.Releases());
    report.Line("exits by itself, with status 0", testing::Describe(status), "exit code 0",
                status == testing::Exited(0));
    return report.AllMet();
}

#ifdef BIOCOMPAT_MEASURE_BOT
constexpr double IdleCpuAtMost = 0.002;  // per cent of one core

// CPU time (user and system) the process has used so far, to the
// nanosecond: /proc's clock ticks of 10 ms are coarser than a minute of
// an idle bot.
std::optional<double> CpuSeconds(pid_t pid)
{
    const auto load = ReadProcessLoad(pid);
    if (!load) return std::nullopt;
    return load->cpu_seconds;
}

// The bot on a local ngIRCd (plain TCP on a free loopback port), in #bench
// with alice, a client of ours that asks for the reading. Then the bot's CPU
// use over idle_seconds, still connected and in the channel.
bool MeasureBot(const std::string& bot_program, const ReleaseProbe& probe, int idle_seconds)
{
    namespace harness = biocompat::bot::testing;
    const harness::TempDir dir;
    const harness::Ngircd server(dir);
    std::vector<std::string> argv{
        bot_program, "--no-tls",     "--server",  "127.0.0.1:" + std::to_string(server.port()),
        "--nick",    "cpbot",        "--channel", "#bench",
        "--plugin",  probe.Library()};
    if (geteuid() == 0) argv.emplace_back("--allow-root");  // ngIRCd and the bot alike run here as root
    harness::Process bot(argv, dir.path() / "bot.log", {"LC_ALL=C"});
    if (!bot.WaitForLog("joined #bench", 20s)) throw SetupError("the bot did not join: " + bot.Log());
    auto alice = harness::ConnectClient(server.port(), "alice");
    if (!alice) throw SetupError("alice could not register with ngIRCd");
    alice->Send("JOIN #bench");
    if (!alice->WaitFor(" 366 ", 10s)) throw SetupError("alice could not join #bench");

    // Lines from the bot to alice or the channel, each with when it came.
    const auto next_from_bot = [&alice](Clock::time_point deadline) -> std::optional<TimedLine> {
        while (Clock::now() < deadline) {
            auto line = alice->ReadLine(harness::Seconds(deadline - Clock::now()));
            const auto arrived = Clock::now();
            if (!line) return std::nullopt;
            if (line->starts_with(":cpbot!") && line->find(" PRIVMSG #bench :") != std::string::npos)
                return TimedLine{*line, arrived};
        }
        return std::nullopt;
    };

    alice->Send("PRIVMSG #bench :!CP");
    const auto usage = next_from_bot(Clock::now() + 10s);
    if (!usage) throw SetupError("the bot gave no usage reply: " + bot.Log());
    std::this_thread::sleep_until(usage->arrived + SettleTime + TickPhase());

    alice->Send("PRIVMSG #bench :" + std::string(Request));
    const auto requested = Clock::now();
    std::vector<TimedLine> received;
    while (received.size() < ReadingLines)
        if (const auto line = next_from_bot(requested + 30s))
            received.push_back(*line);
        else
            break;

    Report report("IRC bot on ngIRCd, \"" + std::string(Request) + "\"");
    ReportReading(report, requested, received, probe.Releases());

    // Idle: the reading is out and the plug-in idle again after one more
    // release interval.
    std::this_thread::sleep_for(SettleTime);
    const auto before = CpuSeconds(bot.pid());
    const auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const auto after = CpuSeconds(bot.pid());
    const auto ended = Clock::now();
    if (!before || !after || !bot.running()) throw SetupError("the bot stopped while idle: " + bot.Log());
    const double share = 100 * (*after - *before) / Seconds(ended - started);
    report.AtMost("CPU while idle and connected, " + std::to_string(idle_seconds) + " s", share,
                  IdleCpuAtMost, "%");

    bot.Signal(SIGTERM);
    const auto status = bot.Wait(10s);
    report.Line("ends on SIGTERM, with status 0", testing::Describe(status), "exit code 0",
                status == testing::Exited(0));
    return report.AllMet();
}
#endif

}  // namespace
Measurement AddPacing(CLI::App& app)
{
    struct Options {
        std::string probe, plugin, console;
#ifdef BIOCOMPAT_MEASURE_BOT
        std::string bot;
        int idle_seconds = 60;
#endif
    };
    auto options = std::make_shared<Options>();
    auto* pacing =
        app.add_subcommand("pacing", "The pacing of a reading's lines in a host, against its targets");
    pacing->require_subcommand(1);
    pacing->add_option("--probe", options->probe, "The release probe library (libbiocompat_release_probe.so)")
        ->required()
        ->check(CLI::ExistingFile);
    pacing->add_option("--plugin", options->plugin, "The plug-in the probe passes the calls on to")
        ->required()
        ->check(CLI::ExistingFile);
    auto* console =
        pacing->add_subcommand("console", "The console host, through its standard input and output");
    console->add_option("console", options->console, "biocompat-console")
        ->required()
        ->check(CLI::ExistingFile);
#ifdef BIOCOMPAT_MEASURE_BOT
    auto* bot =
        pacing->add_subcommand("bot", "The IRC bot, on a local ngIRCd that it starts on a loopback port");
    bot->add_option("bot", options->bot, "biocompat-bot")->required()->check(CLI::ExistingFile);
    bot->add_option("--idle-seconds", options->idle_seconds, "How long the bot's idle CPU use is measured")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600));
#endif
    return {pacing, [options, console
#ifdef BIOCOMPAT_MEASURE_BOT
                     ,
                     bot
#endif
    ] {
                const ReleaseProbe probe(options->probe, options->plugin);
                bool met = false;
                if (*console) met = MeasureConsole(options->console, probe);
#ifdef BIOCOMPAT_MEASURE_BOT
                if (*bot) met = MeasureBot(options->bot, probe, options->idle_seconds);
#endif
                return met ? 0 : 1;
            }};
}

}  // namespace biocompat::bench
