#include "hosts/bot/sts_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace biocompat::bot {
namespace {

const WallClock::time_point Now = WallClock::time_point(std::chrono::seconds(1'800'000'000));

class StsPolicyTest : public ::testing::Test {
protected:
    StsPolicyTest()
        : folder_(std::filesystem::temp_directory_path() / ("biocompat-sts-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(folder_);
    }
    ~StsPolicyTest() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(StsPolicyTest, APolicyHoldsAcrossRunsUntilItExpiresOrIsRemoved)
{
    StsPolicyStore(folder_).Record("IRC.Example.net", 6697, 3600, Now);
    const StsPolicyStore next_run(folder_);
    EXPECT_EQ(next_run.PortFor("irc.example.net", Now + std::chrono::seconds(3599)), 6697);
    EXPECT_FALSE(next_run.PortFor("irc.example.net", Now + std::chrono::seconds(3600)).has_value());
    EXPECT_FALSE(next_run.PortFor("other.example.net", Now).has_value());

    StsPolicyStore(folder_).Record("irc.example.net", 6697, 0, Now);
    EXPECT_FALSE(StsPolicyStore(folder_).PortFor("irc.example.net", Now).has_value());
}

TEST_F(StsPolicyTest, AnUpgradeLastsForThisRunOnly)
{
    StsPolicyStore store(folder_);
    store.Upgrade("irc.example.net", 6697);
    EXPECT_EQ(store.PortFor("irc.example.net", Now), 6697);
    EXPECT_FALSE(StsPolicyStore(folder_).PortFor("irc.example.net", Now).has_value());
}

TEST_F(StsPolicyTest, PlanFollowsThePolicy)
{
    StsPolicyStore store(folder_);
    store.Record("irc.example.net", 6697, 3600, Now);
    struct Row {
        const char* name;
        ServerAddress configured;
        bool tls;
        std::uint16_t port;
        bool by_sts;
    };
    const Row rows[] = {
        {"plain, upgraded to the policy's port", {"irc.example.net", 6667}, false, 6697, true},
        {"TLS already: its port", {"irc.example.net", 7000}, true, 7000, true},
        {"another host", {"other.example.net", 6667}, false, 6667, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ConnectionPlan plan = PlanConnection(row.configured, row.tls, store, Now);
        EXPECT_TRUE(plan.tls || !row.by_sts);
        EXPECT_EQ(plan.tls, row.tls || row.by_sts);
        EXPECT_EQ(plan.server.port, row.port);
        EXPECT_EQ(plan.by_sts, row.by_sts);
    }
}

TEST(StsStateDirectory, OptionThenSystemdThenXdg)
{
    ::setenv("STATE_DIRECTORY", "/var/lib/biocompat-bot:/var/lib/other", 1);
    ::setenv("XDG_STATE_HOME", "/home/u/.state", 1);
    EXPECT_EQ(StateDirectory("/opt/state"), "/opt/state");
    EXPECT_EQ(StateDirectory(""), "/var/lib/biocompat-bot");
    ::unsetenv("STATE_DIRECTORY");
    EXPECT_EQ(StateDirectory(""), "/home/u/.state/biocompat");
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(StateDirectory(""), "/home/u/.local/state/biocompat");
}

}  // namespace
}  // namespace biocompat::bot
