#include "hosts/bot/backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace biocompat::bot {
namespace {

using std::chrono::minutes;

const TimePoint Start{seconds(1000)};

std::vector<Duration> Delays(Backoff& backoff, int count)
{
    std::vector<Duration> delays;
    for (int i = 0; i < count; ++i) delays.push_back(backoff.NextDelay());
    return delays;
}

TEST(Backoff, DoublesFromFiveSecondsUpToFiveMinutes)
{
    struct Row {
        const char* name;
        double random;
        std::vector<Duration> delays;
    };
    const Row rows[] = {
        {"no jitter", 0.0,
         {seconds(5), seconds(10), seconds(20), seconds(40), seconds(80), seconds(160), seconds(300),
          seconds(300)}},
        {"largest jitter cuts a fifth", 0.9999999,
         {seconds(4), seconds(8), seconds(16), seconds(32), seconds(64), seconds(128), seconds(240),
          seconds(240)}},
        {"half the jitter", 0.5,
         {milliseconds(4500), seconds(9), seconds(18), seconds(36), seconds(72), seconds(144), seconds(270),
          seconds(270)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Backoff backoff([&] { return row.random; });
        const std::vector<Duration> delays = Delays(backoff, 8);
        ASSERT_EQ(delays.size(), row.delays.size());
        for (std::size_t i = 0; i < delays.size(); ++i)
            EXPECT_NEAR(std::chrono::duration<double>(delays[i]).count(),
                        std::chrono::duration<double>(row.delays[i]).count(), 0.001)
                << "attempt " << i;
    }
}

TEST(Backoff, StartsAgainOnlyAfterTenMinutesConnected)
{
    Backoff backoff([] { return 0.0; });
    Delays(backoff, 4);  // next would be 80 s

    backoff.Connected(Start);
    backoff.Disconnected(Start + minutes(10) - seconds(1));
    EXPECT_EQ(backoff.NextDelay(), seconds(80));

    backoff.Connected(Start + minutes(20));
    backoff.Disconnected(Start + minutes(30));
    EXPECT_EQ(backoff.NextDelay(), seconds(5));
    EXPECT_EQ(backoff.NextDelay(), seconds(10));
}

TEST(Backoff, DisconnectWithoutConnectKeepsCounting)
{
    Backoff backoff([] { return 0.0; });
    Delays(backoff, 2);
    backoff.Disconnected(Start + std::chrono::hours(2));
    EXPECT_EQ(backoff.NextDelay(), seconds(20));
}

TEST(Backoff, SystemRandomStaysInRange)
{
    const auto random = SystemRandom();
    for (int i = 0; i < 1000; ++i) {
        const double value = random();
        ASSERT_GE(value, 0.0);
        ASSERT_LT(value, 1.0);
    }
}

}  // namespace
}  // namespace biocompat::bot
