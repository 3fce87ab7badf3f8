// biocompat-pacing: how a host paces the lines of one reading. The host
// loads the release probe in place of the plug-in (see release_probe.cpp),
// which notes when each line left the plug-in; the lines are also timed as a
// user receives them. Figures:
//   - the first line as received, after the request was sent, when the
//     plug-in may release it at once: at most 100 ms;
//   - the gaps between the releases: above 2.000 s (the plug-in's own rule,
//     which a host cannot beat) and at most 2.100 s (a host that ticks
//     rarely, or holds lines back, misses it);
//   - the gaps as received: at most 2.100 s.
// Received gaps are not held to "above 2.000 s": the plug-in may release a
// line a few microseconds past its 2 s, and the host's and the reader's
// scheduling moves each receipt by as much.
// Each figure is printed beside its target; the exit status is 1 when one is
// missed and 2 when the measurement could not run.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace biocompat::bench {
namespace {

using namespace std::chrono_literals;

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
        report.Between("released gap, " + GapName(i), Seconds(released[i] - released[i - 1]), GapAbove, GapAtMost,
                       "s");
    for (std::size_t i = 1; i < received.size(); ++i)
        report.AtMost("received gap, " + GapName(i), Seconds(received[i].arrived - received[i - 1].arrived),
                      GapAtMost, "s");
}

// The console host in raw mode: every reply is an IRC line on its output.
// Once its input ends it goes on until the reading is out, then exits.
bool MeasureConsole(const std::string& console, const ReleaseProbe& probe)
{
    ChildProcess host({console, "--raw", "--plugin", probe.Library()});
    // A malformed command is answered at once: the plug-in is loaded.
    if (!host.Write("!CP\n")) throw SetupError("the console host does not read its input");
    const auto usage = host.ReadLine(Clock::now() + 10s);
    if (!usage || !usage->text.starts_with("PRIVMSG ")) throw SetupError("the console host gave no usage reply");
    std::this_thread::sleep_until(usage->arrived + SettleTime + TickPhase());

    if (!host.Write(std::string(Request) + "\n")) throw SetupError("the console host stopped reading");
    const auto requested = Clock::now();
    host.CloseInput();
    std::vector<TimedLine> received;
    while (const auto line = host.ReadLine(requested + 30s)) received.push_back(*line);
    const auto status = host.Wait(Clock::now() + 10s);

    Report report("console host, \"" + std::string(Request) + "\"");
    ReportReading(report, requested, received, probe.Releases());
    report.Line("exits by itself, with status 0", status ? std::to_string(*status) : "runs", "0", status == 0);
    return report.AllMet();
}

}  // namespace
}  // namespace biocompat::bench

int main(int argc, char** argv)
{
    using namespace biocompat::bench;
    CLI::App app("biocompat-pacing: the pacing of a reading's lines in a host, against its targets.",
                 "biocompat-pacing");
    app.require_subcommand(1);
    std::string probe_path, plugin_path;
    app.add_option("--probe", probe_path, "The release probe library (libbiocompat_release_probe.so)")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--plugin", plugin_path, "The plug-in the probe passes the calls on to")
        ->required()
        ->check(CLI::ExistingFile);
    std::string console_path;
    auto* console = app.add_subcommand("console", "The console host, through its standard input and output");
    console->add_option("console", console_path, "biocompat-console")->required()->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);

    try {
        const ReleaseProbe probe(probe_path, plugin_path);
        bool met = false;
        if (*console) met = MeasureConsole(console_path, probe);
        return met ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "biocompat-pacing: %s\n", error.what());
        return 2;
    }
}
