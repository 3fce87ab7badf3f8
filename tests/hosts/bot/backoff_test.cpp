#include "hosts/bot/policy/backoff.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace biocompat::bot {
namespace {

using std::chrono::minutes;

using biocompat::testing::Start;

// The delays of count failed attempts in a row, reached or not.
std::vector<Duration> Delays(Backoff& backoff, int count, bool reached)
{
    std::vector<Duration> delays;
    for (int i = 0; i < count; ++i) delays.push_back(backoff.NextDelay(Start, reached));
    return delays;
}

double Seconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }

TEST(Backoff, AnUnreachedServerIsTriedEverySecondAndOnlyAnsweredFailuresDouble)
{
    struct Row {
        const char* name;
        double random;
        bool reached;
        std::vector<double> delays;
    };
    const Row rows[] = {
        {"server unreachable", 0.0, false, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"server reached but did not keep the bot", 0.0, true, {1, 2, 4, 8, 16, 30, 30}},
        {"largest jitter cuts a fifth", 0.9999999, true, {0.8, 1.6, 3.2, 6.4, 12.8, 24}},
        {"jitter on the unreached second", 0.9999999, false, {0.8, 0.8, 0.8}},
        {"half the jitter", 0.5, true, {0.9, 1.8, 3.6, 7.2, 14.4, 27}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Backoff backoff([&] { return row.random; });
        const auto delays = Delays(backoff, static_cast<int>(row.delays.size()), row.reached);
        for (std::size_t i = 0; i < delays.size(); ++i)
            EXPECT_NEAR(Seconds(delays[i]), row.delays[i], 0.001) << "attempt " << i;
    }
}

TEST(Backoff, ALostRegisteredConnectionComesBackAtOnceButOnlyOnceAMinute)
{
    Backoff backoff([] { return 0.5; });
    backoff.Connected(Start);
    backoff.Disconnected(Start + minutes(5));
    EXPECT_NEAR(Seconds(backoff.NextDelay(Start + minutes(5), true)), 0.25, 0.001) << "jitter under a second";
    EXPECT_NEAR(Seconds(backoff.NextDelay(Start + minutes(5), false)), 0.9, 0.001) << "that attempt failed";

    // Thrown out again 20 s after getting back in: no second quick return.
    backoff.Connected(Start + minutes(5) + seconds(2));
    backoff.Disconnected(Start + minutes(5) + seconds(22));
    // The failed attempt before reached nothing, so this is the first counted one.
    EXPECT_NEAR(Seconds(backoff.NextDelay(Start + minutes(5) + seconds(22), true)), 0.9, 0.001);

    // A minute after the last quick return, the next loss is quick again.
    backoff.Connected(Start + minutes(6));
    backoff.Disconnected(Start + minutes(6) + seconds(10));
    EXPECT_LT(backoff.NextDelay(Start + minutes(6) + seconds(10), true), seconds(1));
}

TEST(Backoff, StartsAgainOnlyAfterAMinuteConnected)
{
    Backoff backoff([] { return 0.0; });
    Delays(backoff, 4, true);  // next would be 16 s
    backoff.Connected(Start);
    backoff.Disconnected(Start + seconds(59));
    EXPECT_LT(backoff.NextDelay(Start + seconds(59), true), seconds(1));  // the quick return
    EXPECT_EQ(backoff.NextDelay(Start + seconds(60), true), seconds(16)) << "59 s was not stable";

    backoff.Connected(Start + minutes(5));
    backoff.Disconnected(Start + minutes(10));
    EXPECT_LT(backoff.NextDelay(Start + minutes(10), true), seconds(1));
    EXPECT_EQ(backoff.NextDelay(Start + minutes(10), true), seconds(1));
    EXPECT_EQ(backoff.NextDelay(Start + minutes(10), true), seconds(2));
}

TEST(Backoff, DisconnectWithoutConnectKeepsCounting)
{
    Backoff backoff([] { return 0.0; });
    Delays(backoff, 2, true);
    backoff.Disconnected(Start + std::chrono::hours(2));
    EXPECT_EQ(backoff.NextDelay(Start + std::chrono::hours(2), true), seconds(4));
}

TEST(Backoff, UnreachedAttemptsNeitherAdvanceNorResetTheDoubling)
{
    // A server that throws the bot out, then goes away, then comes back and
    // throws it out again: the outage in between is one attempt a second,
    // and the counted failures go on where they were.
    Backoff backoff([] { return 0.0; });
    EXPECT_EQ(Delays(backoff, 3, true), (std::vector<Duration>{seconds(1), seconds(2), seconds(4)}));
    EXPECT_EQ(Delays(backoff, 30, false), std::vector<Duration>(30, seconds(1)));
    EXPECT_EQ(backoff.NextDelay(Start, true), seconds(8));
}

// Ten minutes against a server that fails every attempt in the same way,
// each attempt taking no time, with the jitter that shortens delays most:
// whatever the server accepted costs at most 30 connections, a refused
// certificate fewer; only what it never accepted is tried every second.
TEST(Backoff, TenMinutesOfFailuresOfEachKind)
{
    struct Row {
        const char* name;
        Attempt attempt;
        int most;
        int least;
    };
    const Row rows[] = {
        {"TLS handshake cut, a close at once, ERROR", Attempt::Reached, 30, 20},
        {"certificate refused", Attempt::CertificateRefused, 12, 5},
        {"TCP refused or unanswered", Attempt::Unreached, 751, 600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Backoff backoff([] { return 0.9999999; });
        int attempts = 0;
        for (TimePoint at = Start; at < Start + minutes(10); at += backoff.NextDelay(at, row.attempt))
            ++attempts;
        EXPECT_LE(attempts, row.most);
        EXPECT_GE(attempts, row.least);
    }
    Backoff certificate([] { return 0.0; });
    std::vector<Duration> delays;
    for (int i = 0; i < 11; ++i) delays.push_back(certificate.NextDelay(Start, Attempt::CertificateRefused));
    EXPECT_EQ(delays.back(), seconds(300)) << "a certificate waits up to 5 minutes";
    EXPECT_EQ(delays[5], seconds(32));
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
