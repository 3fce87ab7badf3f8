// The side-by-side run's reading of /proc and its table.
#include <gtest/gtest.h>
#include <unistd.h>

#include "figure_table.h"
#include "process_load.h"

namespace biocompat::bench {
namespace {

TEST(ProcessLoad, ContextSwitchesAddBothKinds)
{
    const char* status =
        "Name:\tznc\n"
        "Threads:\t1\n"
        "voluntary_ctxt_switches:\t1200\n"
        "nonvoluntary_ctxt_switches:\t34\n";
    EXPECT_EQ(ParseContextSwitches(status), 1234);
    // A key that only ends like the one wanted is not it.
    EXPECT_EQ(ParseContextSwitches("nonvoluntary_ctxt_switches:\t34\n"), std::nullopt);
    EXPECT_EQ(ParseContextSwitches("voluntary_ctxt_switches:\tx\nnonvoluntary_ctxt_switches:\t3\n"),
              std::nullopt);
}

TEST(ProcessLoad, CpuFromSchedstatAndFromStat)
{
    EXPECT_DOUBLE_EQ(*ParseSchedstatSeconds("4500000 120000 7\n"), 0.0045);
    EXPECT_EQ(ParseSchedstatSeconds(""), std::nullopt);
    // A command name with a blank and a parenthesis of its own; utime 7, stime 3.
    const char* stat = "42 (a b) c) S 1 42 42 0 -1 4194560 100 0 0 0 7 3 0 0 20 0 1 0 5 1000 10";
    EXPECT_DOUBLE_EQ(*ParseStatCpuSeconds(stat, 100), 0.10);
    EXPECT_EQ(ParseStatCpuSeconds("42 (short) S 1 2", 100), std::nullopt);
}

TEST(ProcessLoad, ReadsItsOwnProcess)
{
    const auto before = ReadProcessLoad(getpid());
    ASSERT_TRUE(before);
    volatile double sink = 0;
    for (int i = 0; i < 5'000'000; ++i) sink = sink + i;
    usleep(1000);  // a voluntary switch at least
    const auto after = ReadProcessLoad(getpid());
    ASSERT_TRUE(after);
    EXPECT_GT(after->context_switches, before->context_switches);
    EXPECT_GT(after->cpu_seconds, before->cpu_seconds);
    EXPECT_DOUBLE_EQ(WakeUpsPerSecond({100, 0}, {160, 0}, 60), 1.0);
}

FigureRow Row(std::vector<Measured> bots, std::optional<double> goal = std::nullopt)
{
    return {"figure", "s", 2, std::move(bots), goal};
}

TEST(FigureTable, BestPeerAndRatio)
{
    using M = Measured;
    struct Case {
        const char* name;
        FigureRow row;
        std::optional<std::size_t> best;
        const char* ratio;
    };
    const Case cases[] = {
        {"lowest peer", Row({M::Exactly(2), M::Exactly(4), M::Exactly(1)}), 2, "2.00"},
        {"ours never counts as a peer", Row({M::Exactly(0.5), M::Exactly(1)}), 1, "0.50"},
        {"a bound marks the ratio", Row({M::Exactly(3), M::NoLaterThan(1.5)}), 1, "~2.00"},
        {"not back loses to any return", Row({M::Exactly(3), M::LaterThan(1), M::Exactly(9)}), 2, "0.33"},
        {"every peer not back", Row({M::Exactly(3), M::LaterThan(300)}), 1, "~0.01"},
        {"unmeasured peers are skipped", Row({M::Exactly(3), M{}, M::Exactly(6)}), 2, "0.50"},
        {"no peer", Row({M::Exactly(3), M{}}), std::nullopt, "-"},
        {"ours not measured", Row({M{}, M::Exactly(1)}), 1, "-"},
        {"best peer at zero", Row({M::Exactly(3), M::Exactly(0)}), 1, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BestPeer(c.row), c.best);
        EXPECT_EQ(RatioText(c.row), c.ratio);
    }
}

TEST(FigureTable, Goals)
{
    using M = Measured;
    EXPECT_TRUE(MeetsGoal(Row({M::Exactly(1.0)}, 1.0)));
    EXPECT_FALSE(MeetsGoal(Row({M::Exactly(1.01)}, 1.0)));
    EXPECT_TRUE(MeetsGoal(Row({M::NoLaterThan(0.5)}, 1.0)));
    EXPECT_FALSE(MeetsGoal(Row({M::LaterThan(0.5)}, 1.0)));
    EXPECT_FALSE(MeetsGoal(Row({M{}}, 1.0)));
    EXPECT_TRUE(MeetsGoal(Row({M{}})));
}

TEST(FigureTable, RendersAlignedColumns)
{
    using M = Measured;
    const std::string table =
        RenderTable({"biocompat", "ZNC"},
                    {Row({M::Exactly(2), M::NoLaterThan(0.25)}, 1.0), Row({M::LaterThan(300), M{}})});
    EXPECT_EQ(table,
              "figure      biocompat    ZNC  best peer  ours/best   goal\n"
              "figure (s)       2.00  ≤0.25        ZNC      ~8.00  ≤1.00  MISSED\n"
              "figure (s)    >300.00      -          -          -\n");
}

}  // namespace
}  // namespace biocompat::bench
