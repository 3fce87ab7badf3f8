#include "hosts/common/chat_adapter.h"

#include <gtest/gtest.h>

#include <string>

namespace biocompat::host {
namespace {

using namespace std::chrono_literals;
using Clock = ChatAdapter::Clock;

// Join times follow the nick through PART, KICK, QUIT and NICK; whoever the
// program did not see joining was there before it.
TEST(JoinTimes, KeepsWhenEachNickJoinedUntilTheyLeave)
{
    const Clock::time_point t0 = Clock::now(), t1 = t0 + 1s;
    JoinTimes joins;
    joins.Joined("#a", "ann", t0);
    joins.Joined("#b", "ann", t1);
    joins.Joined("#a", "bob", t1);
    EXPECT_EQ(joins.Since("#a", "ann"), t0);
    EXPECT_EQ(joins.Since("#b", "ann"), t1);
    EXPECT_EQ(joins.Since("#a", "carl"), ChatAdapter::SinceJoined);  // there before
    joins.Renamed("ann", "anna");
    EXPECT_EQ(joins.Since("#a", "anna"), t0);
    EXPECT_EQ(joins.Since("#b", "anna"), t1);
    EXPECT_EQ(joins.Since("#a", "ann"), ChatAdapter::SinceJoined);
    joins.Left("#a", "anna");  // a part or a kick; back later, timed again
    joins.Joined("#a", "anna", t1 + 1s);
    EXPECT_EQ(joins.Since("#a", "anna"), t1 + 1s);
    joins.Quit("anna");
    joins.Joined("#a", "anna", t1 + 2s);
    EXPECT_EQ(joins.Since("#b", "anna"), ChatAdapter::SinceJoined);
    EXPECT_EQ(joins.Since("#a", "anna"), t1 + 2s);
    // A nick taken over does not bring the old holder's time.
    joins.Joined("#a", "carl", t1 + 3s);
    joins.Renamed("bob", "carl");
    EXPECT_EQ(joins.Since("#a", "carl"), t1);
    joins.Forget("#a");  // the program joins #a again: all there are there before
    EXPECT_EQ(joins.Since("#a", "carl"), ChatAdapter::SinceJoined);
}

TEST(JoinTimes, PastItsLimitForgetsTheOldestTime)
{
    const Clock::time_point t0 = Clock::now();
    JoinTimes joins;
    for (std::size_t i = 0; i < JoinTimes::Limit; ++i)
        joins.Joined("#a", "n" + std::to_string(i), t0 + std::chrono::milliseconds(i));
    joins.Joined("#a", "late", t0 + 1h);
    EXPECT_EQ(joins.Since("#a", "n0"), ChatAdapter::SinceJoined);
    EXPECT_EQ(joins.Since("#a", "n1"), t0 + 1ms);
    EXPECT_EQ(joins.Since("#a", "late"), t0 + 1h);
}

}  // namespace
}  // namespace biocompat::host
