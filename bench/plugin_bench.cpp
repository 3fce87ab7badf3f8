// What a call to Answer costs, beside the least any call must do (the
// baseline: copy the six inputs, write an empty Reply), and what it takes
// from the heap. The idle call, the plain chat line and the malformed command
// go through the built libbiocompat.so as a host reaches it; the accepted
// request goes through the static library on the test clock, so that its
// queue can be drained between calls without waiting.
//
// With --check the figures are held to their targets and the exit status
// says whether all were met; --check=allocations holds only the allocation
// counts, which do not depend on the machine's speed.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_counter.h"
#include "host_interface/answer.h"
#include "host_interface/line_queue.h"
#include "host_interface/module_state.h"
#include "support/fake_clock.h"

namespace biocompat::bench {
namespace {

struct Inputs {
    CountedString text, destination, sender, fifth, sixth, seventh;
};

CountedString Counted(std::string_view text)
{
    CountedString s;
    std::memset(&s, 0, sizeof s);
    s.length = static_cast<unsigned char>(std::min<std::size_t>(text.size(), 255));
    text.copy(s.text, s.length);
    return s;
}

// A bot's idle tick: every string empty.
Inputs IdleInputs() { return {Counted(""), Counted(""), Counted(""), Counted(""), Counted(""), Counted("")}; }

// A message from bob in #chan, as a bot passes it.
Inputs ChatInputs(std::string_view text)
{
    return {Counted(text),      Counted("#chan"),           Counted("bob"),
            Counted("PRIVMSG"), Counted("bob@example.org"), Counted(":bob!bob@example.org")};
}

const Inputs Idle = IdleInputs();
const Inputs ChatLine = ChatInputs("hello everyone, is anybody here going to the meeting tonight?");
const Inputs MalformedCommand = ChatInputs("!CP 11.11.1981");
const Inputs AcceptedRequest = ChatInputs("!CP 11.11.1981 12.12.1980");

void Call(AnswerFunction answer, CountedString& reply, const Inputs& in)
{
    answer(&reply, &in.text, &in.destination, &in.sender, &in.fifth, &in.sixth, &in.seventh);
}

std::string_view View(const CountedString& s) { return {s.text, s.length}; }

AnswerFunction PluginAnswer = nullptr;    // libbiocompat.so
AnswerFunction BaselineAnswer = nullptr;  // the baseline library
AnswerFunction StaticAnswer = ::Answer;   // the static library, on the test clock

AnswerFunction LoadFunction(const char* path, const char* name)
{
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "biocompat-bench: cannot load %s: %s\n", path, dlerror());
        return nullptr;
    }
    auto* function = reinterpret_cast<AnswerFunction>(dlsym(library, name));
    if (function == nullptr) std::fprintf(stderr, "biocompat-bench: no %s in %s\n", name, path);
    return function;
}

// Heap allocations per call, counted on calls of their own after the timed
// loop so that the counting costs the timed calls nothing. The calls are
// the same and find the same state, so they allocate the same.
double AllocationsPerCall(AnswerFunction answer, const Inputs& in)
{
    constexpr int Calls = 1000;
    CountedString reply;
    const std::uint64_t before = AllocationCount();
    for (int i = 0; i < Calls; ++i) Call(answer, reply, in);
    return static_cast<double>(AllocationCount() - before) / Calls;
}

void RepeatedCall(benchmark::State& state, AnswerFunction answer, const Inputs& in)
{
    CountedString reply;
    for (auto _ : state) {
        Call(answer, reply, in);
        benchmark::DoNotOptimize(reply.length);
    }
    state.counters["allocs"] = AllocationsPerCall(answer, in);
}

// Idle ticks on a clock moved past the release spacing each time, until the
// static plug-in is idle again.
bool DrainStaticQueue()
{
    CountedString reply;
    for (int tick = 0; tick < 16 && QueuePosition != 0; ++tick) {
        testing::AdvanceClock(ReleaseSpacingMilliseconds + 1);
        Call(StaticAnswer, reply, Idle);
    }
    return QueuePosition == 0;
}

// Only the call that accepts the request is timed; draining its queue
// afterwards is not.
void AcceptedRequestCall(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    CountedString reply;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = AllocationCount();
        const auto start = Clock::now();
        Call(StaticAnswer, reply, AcceptedRequest);
        const auto end = Clock::now();
        allocations += AllocationCount() - before;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!DrainStaticQueue()) {
            state.SkipWithError("the queue of the accepted request did not drain");
            break;
        }
    }
    state.counters["allocs"] =
        state.iterations() > 0 ? static_cast<double>(allocations) / static_cast<double>(state.iterations())
                               : 0;
}

// Before anything is timed: each case does what its name says.
bool CasesBehaveAsNamed()
{
    bool ok = true;
    const auto expect = [&ok](bool condition, const char* what) {
        if (!condition) std::fprintf(stderr, "biocompat-bench: %s\n", what);
        ok = ok && condition;
    };
    CountedString reply;
    Call(PluginAnswer, reply, Idle);
    expect(reply.length == 0, "an idle call did not give an empty reply");
    Call(PluginAnswer, reply, ChatLine);
    expect(reply.length == 0, "a plain chat line did not give an empty reply");
    Call(PluginAnswer, reply, MalformedCommand);
    expect(View(reply).starts_with("PRIVMSG #chan :"), "a malformed command did not give the usage reply");
    Call(BaselineAnswer, reply, ChatLine);
    expect(reply.length == 0, "the baseline did not write an empty reply");
    Call(StaticAnswer, reply, AcceptedRequest);
    expect(reply.length == 0 && QueuePosition == 1 && LineQueue.size() >= 3,
           "the request was not accepted and queued");
    expect(DrainStaticQueue(), "the queue of the accepted request did not drain");
    return ok;
}

// The figures of one run, the median of its repetitions. Brief: the
// machine's description only, no line per run.
class FigureCollector : public benchmark::ConsoleReporter {
public:
    explicit FigureCollector(bool brief) : brief_(brief) {}

    struct Figure {
        double nanoseconds = 0;
        double allocations = 0;
    };

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            if (run.error_occurred) {
                failed_.push_back(name);
                continue;
            }
            Figure figure{run.GetAdjustedRealTime(), 0};
            if (const auto counter = run.counters.find("allocs"); counter != run.counters.end())
                figure.allocations = counter->second.value;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") medians_[name] = figure;
            } else {
                repetitions_[name].push_back(figure);
            }
        }
        if (!brief_) ConsoleReporter::ReportRuns(runs);
    }

    std::optional<Figure> Get(const std::string& name) const
    {
        if (std::find(failed_.begin(), failed_.end(), name) != failed_.end()) return std::nullopt;
        if (const auto median = medians_.find(name); median != medians_.end()) return median->second;
        const auto found = repetitions_.find(name);
        if (found == repetitions_.end() || found->second.empty()) return std::nullopt;
        std::vector<Figure> runs = found->second;
        std::sort(runs.begin(), runs.end(),
                  [](const Figure& a, const Figure& b) { return a.nanoseconds < b.nanoseconds; });
        return runs[runs.size() / 2];
    }

private:
    bool brief_;
    std::map<std::string, Figure> medians_;
    std::map<std::string, std::vector<Figure>> repetitions_;
    std::vector<std::string> failed_;
};

struct Case {
    const char* label;
    const char* name;
    const char* baseline;
};

const Case Cases[] = {
    {"idle call", "answer/idle", "baseline/idle"},
    {"plain chat line", "answer/chat_line", "baseline/chat_line"},
    {"malformed command", "answer/malformed_command", "baseline/malformed_command"},
    {"accepted request", "answer/accepted_request", "baseline/accepted_request"},
};

void RegisterBenchmarks()
{
    const std::pair<const Case*, const Inputs*> through_library[] = {
        {&Cases[0], &Idle}, {&Cases[1], &ChatLine}, {&Cases[2], &MalformedCommand}};
    for (const auto& [c, in] : through_library) {
        benchmark::RegisterBenchmark(c->baseline, RepeatedCall, BaselineAnswer, *in)
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(c->name, RepeatedCall, PluginAnswer, *in)->Unit(benchmark::kNanosecond);
    }
    benchmark::RegisterBenchmark(Cases[3].baseline, RepeatedCall, BaselineAnswer, AcceptedRequest)
        ->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark(Cases[3].name, AcceptedRequestCall)
        ->UseManualTime()
        ->Unit(benchmark::kNanosecond);
}

enum class CheckMode { None, All, Allocations };

struct Target {
    const char* figure;
    std::optional<double> measured;
    const char* unit;
    double limit;  // at most
    bool machine_independent;
};

// The counter must see the library's own allocations, or its zeros say
// nothing: accepting a request in libbiocompat.so queues heap-allocated lines.
bool CounterSeesLibraryAllocations()
{
    CountedString reply;
    const std::uint64_t before = AllocationCount();
    Call(PluginAnswer, reply, AcceptedRequest);
    return AllocationCount() > before;
}

void PrintTable(const FigureCollector& figures)
{
    std::printf("\n%-20s %12s %12s %8s %8s\n", "case (median)", "ns per call", "baseline ns", "ratio",
                "allocs");
    for (const Case& c : Cases) {
        const auto figure = figures.Get(c.name);
        const auto baseline = figures.Get(c.baseline);
        if (!figure) {
            std::printf("%-20s %12s\n", c.label, "not measured");
            continue;
        }
        if (baseline)
            std::printf("%-20s %12.1f %12.1f %8.2f %8.2f\n", c.label, figure->nanoseconds,
                        baseline->nanoseconds, figure->nanoseconds / baseline->nanoseconds,
                        figure->allocations);
        else
            std::printf("%-20s %12.1f %12s %8s %8.2f\n", c.label, figure->nanoseconds, "-", "-",
                        figure->allocations);
    }
}

// Prints every target beside its figure; true when all that the mode holds
// are met.
bool CheckTargets(const FigureCollector& figures, CheckMode mode)
{
    const auto ratio = [&figures](const char* name, const char* baseline) -> std::optional<double> {
        const auto figure = figures.Get(name);
        const auto base = figures.Get(baseline);
        if (!figure || !base || base->nanoseconds <= 0) return std::nullopt;
        return figure->nanoseconds / base->nanoseconds;
    };
    const auto time = [&figures](const char* name) -> std::optional<double> {
        if (const auto figure = figures.Get(name)) return figure->nanoseconds;
        return std::nullopt;
    };
    const auto allocations = [&figures](const char* name) -> std::optional<double> {
        if (const auto figure = figures.Get(name)) return figure->allocations;
        return std::nullopt;
    };
    const Target targets[] = {
        {"idle call / baseline", ratio("answer/idle", "baseline/idle"), "x", 1.5, false},
        {"plain chat line / baseline", ratio("answer/chat_line", "baseline/chat_line"), "x", 3.0, false},
        {"accepted request", time("answer/accepted_request"), "ns", 1000.0, false},
        {"allocations per idle call", allocations("answer/idle"), "", 0.0, true},
        {"allocations per plain chat line", allocations("answer/chat_line"), "", 0.0, true},
    };

    bool all_met = true;
    std::printf("\n%-34s %10s %12s  %s\n", "target", "measured", "at most", "");
    for (const Target& t : targets) {
        const bool held = mode == CheckMode::All || (mode == CheckMode::Allocations && t.machine_independent);
        const bool met = t.measured && *t.measured <= t.limit;
        const char* verdict = !t.measured ? "NOT MEASURED" : met ? "met" : "MISSED";
        char measured[32] = "-";
        if (t.measured) std::snprintf(measured, sizeof measured, "%.2f %s", *t.measured, t.unit);
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.2f %s", t.limit, t.unit);
        std::printf("%-34s %10s %12s  %s%s\n", t.figure, measured, limit, verdict, held ? "" : " (not held)");
        if (held && !met) all_met = false;
    }
    const bool counted = CounterSeesLibraryAllocations();
    std::printf("%-34s %10s %12s  %s\n", "counter sees the library's new", counted ? "yes" : "no", "yes",
                counted ? "met" : "MISSED");
    if (mode != CheckMode::None && !counted) all_met = false;
    return all_met;
}

void PrintUsage()
{
    std::printf(
        "biocompat-bench: the cost of the plug-in's Answer beside a baseline call.\n"
        "  --check               print each figure beside its target; exit 1 if one is missed\n"
        "  --check=allocations   the same, holding only the allocation counts\n"
        "  --brief               print no line per run, only the tables\n"
        "Defaults: --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true\n"
        "          --benchmark_report_aggregates_only=true (each can be overridden).\n"
        "Google Benchmark's own flags follow.\n\n");
}

}  // namespace
}  // namespace biocompat::bench

int main(int argc, char** argv)
{
    using namespace biocompat::bench;
    CheckMode mode = CheckMode::None;
    bool brief = false;
    std::vector<char*> args = {argv[0]};
    char repetitions[] = "--benchmark_repetitions=5";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {repetitions, interleaving, aggregates});
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--check") {
            mode = CheckMode::All;
        } else if (arg == "--check=allocations") {
            mode = CheckMode::Allocations;
        } else if (arg == "--brief") {
            brief = true;
        } else {
            if (arg == "--help" || arg == "-h") PrintUsage();
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    PluginAnswer = LoadFunction(BIOCOMPAT_LIBRARY, "Answer");
    BaselineAnswer = LoadFunction(BIOCOMPAT_BASELINE_LIBRARY, "BaselineAnswer");
    if (PluginAnswer == nullptr || BaselineAnswer == nullptr) return 2;

    biocompat::testing::InstallFakeClock(1'000'000, 2026);
    biocompat::PluginLoad();
    biocompat::LocaleSeparators = {'.', ','};
    if (!CasesBehaveAsNamed()) return 2;

    RegisterBenchmarks();
    FigureCollector figures(brief);
    benchmark::RunSpecifiedBenchmarks(&figures);
    benchmark::Shutdown();

    PrintTable(figures);
    const bool met = CheckTargets(figures, mode);
    biocompat::PluginUnload();
    biocompat::testing::RemoveFakeClock();
    return mode == CheckMode::None || met ? 0 : 1;
}
