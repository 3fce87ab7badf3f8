/*
 * Adds up what the threads of a process have cost by walking its task folder in /proc and parsing
 * each thread's small text files. The parsers take plain text and touch no files, so they can be
 * run on fixed strings. An empty optional carries failure upwards: a file that cannot be read or a
 * field that does not parse ends as "no figure", not as zero. Two such readings, taken a window
 * apart, give a rate.
 */
#include "process_load.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace biocompat::bench {
namespace {

std::optional<std::string> ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    // An empty file sets failbit on text, yet str() still returns "", which every parser here
    // refuses.
    text << file.rdbuf();
    return text.str();
}

// Reads the leading digits and ignores what follows them, so "\t42 x" gives 42. No digits, a
// negative number or one too big for long long gives nothing.
std::optional<long long> ParseCount(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() || value < 0) return std::nullopt;
    return value;
}

// The value after "key:" on the line that starts with key.
std::optional<long long> StatusField(std::string_view status, std::string_view key)
{
    for (std::size_t start = 0; start < status.size();) {
        auto end = status.find('\n', start);
        if (end == std::string_view::npos) end = status.size();
        const std::string_view line = status.substr(start, end - start);
        // The colon must follow at once, or a longer field name beginning with key would match
        // too.
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
            return ParseCount(line.substr(key.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<long long> ParseContextSwitches(std::string_view status)
{
    const auto voluntary = StatusField(status, "voluntary_ctxt_switches");
    const auto nonvoluntary = StatusField(status, "nonvoluntary_ctxt_switches");
    if (!voluntary || !nonvoluntary) return std::nullopt;
    return *voluntary + *nonvoluntary;
}

std::optional<double> ParseSchedstatSeconds(std::string_view schedstat)
{
    // "on-CPU-ns waiting-ns timeslices"
    const auto nanoseconds = ParseCount(schedstat.substr(0, schedstat.find(' ')));
    if (!nanoseconds) return std::nullopt;
    return static_cast<double>(*nanoseconds) / 1e9;
}

std::optional<double> ParseStatCpuSeconds(std::string_view stat, long ticks_per_second)
{
    // The fields after the command name, which is in parentheses and may
    // hold blanks and parentheses of its own.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos || ticks_per_second <= 0) return std::nullopt;
    // Starting after the last parenthesis keeps a name such as "a) b" from shifting the field
    // numbers.
    std::istringstream fields{std::string(stat.substr(close + 1))};
    std::string field;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number < 14; ++number)
        if (!(fields >> field)) return std::nullopt;
    long long user = 0, system = 0;
    if (!(fields >> user >> system) || user < 0 || system < 0) return std::nullopt;
    // With 100 ticks per second, 150 user and 50 system ticks give 2.0 s.
    return static_cast<double>(user + system) / static_cast<double>(ticks_per_second);
}

std::optional<ProcessLoad> ReadProcessLoad(pid_t pid)
{
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    std::error_code error;
    // With the error code, a process that is gone gives an empty result instead of an exception.
    std::filesystem::directory_iterator tasks(process / "task", error);
    if (error) return std::nullopt;
    ProcessLoad load;
    bool schedstat_everywhere = true;
    int threads = 0;
    for (const auto& task : tasks) {
        // A thread may end between the listing and the reading: then it
        // counts no more.
        const auto status = ReadText(task.path() / "status");
        const auto switches = status ? ParseContextSwitches(*status) : std::nullopt;
        if (!switches) continue;
        ++threads;
        load.context_switches += *switches;
        const auto schedstat = ReadText(task.path() / "schedstat");
        const auto seconds = schedstat ? ParseSchedstatSeconds(*schedstat) : std::nullopt;
        if (seconds)
            load.cpu_seconds += *seconds;
        else
            schedstat_everywhere = false;
    }
    if (threads == 0) return std::nullopt;
    // One thread without schedstat makes the sum partial, so the process-wide figure replaces it
    // and is not added to it.
    if (!schedstat_everywhere) {
        const auto stat = ReadText(process / "stat");
        const auto seconds = stat ? ParseStatCpuSeconds(*stat, sysconf(_SC_CLK_TCK)) : std::nullopt;
        if (!seconds) return std::nullopt;
        load.cpu_seconds = *seconds;
    }
    return load;
}

// The window must not be zero. From 100 to 160 switches over 30 s gives 2.0.
double WakeUpsPerSecond(const ProcessLoad& before, const ProcessLoad& after, double window_seconds)
{
    return static_cast<double>(after.context_switches - before.context_switches) / window_seconds;
}

}  // namespace biocompat::bench
