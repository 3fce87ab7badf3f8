#include "hosts/bot/irc/channel_members.h"

#include <gtest/gtest.h>

#include <string>

namespace biocompat::bot {
namespace {

const TimePoint Start{std::chrono::hours(10)};
constexpr Duration Settle = std::chrono::minutes(5);

class ChannelMembersTest : public ::testing::Test {
protected:
    void Feed(const std::string& line, TimePoint at = Start)
    {
        const auto message = ParseIrcLine(line);
        ASSERT_TRUE(message.has_value()) << line;
        members_.OnMessage(*message, "cpbot", at);
    }
    void Joined()
    {
        Feed(":cpbot!~cp@bot JOIN #chan");
        Feed(":irc.test 353 cpbot = #chan :@op +voiced old cpbot");
    }

    ChannelMembers members_{
        [](std::string_view channel) { return channel == "#chan" || channel == "#CHAN"; }};
};

TEST_F(ChannelMembersTest, ThoseThereBeforeTheBotAreSettledAndNewcomersAfterAWhile)
{
    Joined();
    Feed(":new!~n@n JOIN #chan", Start + std::chrono::seconds(10));
    struct Row {
        const char* nick;
        Duration after;
        bool settled;
    };
    const Row rows[] = {
        {"old", std::chrono::seconds(1), true},
        {"new", std::chrono::seconds(30), false},
        {"new", Settle + std::chrono::seconds(10), true},
        {"stranger", Settle * 10, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.nick);
        EXPECT_EQ(members_.Settled(row.nick, Start + row.after, Settle), row.settled);
    }
}

TEST_F(ChannelMembersTest, VoiceOrMoreIsTrustFromNamesAndMode)
{
    Joined();
    EXPECT_TRUE(members_.Trusted("op"));
    EXPECT_TRUE(members_.Trusted("VOICED"));
    EXPECT_FALSE(members_.Trusted("old"));
    Feed(":op!~o@o MODE #chan +v-v+k old voiced secret");
    EXPECT_TRUE(members_.Trusted("old"));
    EXPECT_FALSE(members_.Trusted("voiced"));
}

TEST_F(ChannelMembersTest, FollowsNicksAndForgetsThoseWhoLeave)
{
    Joined();
    Feed(":old!~o@o NICK older");
    EXPECT_TRUE(members_.Settled("older", Start, Settle)) << "time in the channel follows the nick";
    EXPECT_FALSE(members_.Settled("old", Start, Settle)) << "whoever takes the old nick is new";
    Feed(":older!~o@o PART #chan");
    Feed(":voiced!~v@v QUIT :bye");
    EXPECT_FALSE(members_.Settled("older", Start, Settle));
    EXPECT_FALSE(members_.Trusted("voiced"));
    Feed(":op!~o@o KICK #chan cpbot :out");
    EXPECT_FALSE(members_.Trusted("op")) << "the bot left the channel";
    EXPECT_EQ(members_.size(), 0u);
}

TEST_F(ChannelMembersTest, NamesFoldAsTheServerSays)
{
    host::NetworkNames ascii;
    ascii.Apply("CASEMAPPING", "ascii");
    members_.UseNames(ascii);
    Feed(":cpbot!~cp@bot JOIN #chan");
    Feed(":irc.test 353 cpbot = #chan :ann[ cpbot");
    EXPECT_TRUE(members_.Settled("ANN[", Start, Settle));
    EXPECT_FALSE(members_.Settled("ann{", Start, Settle)) << "another person on an ascii server";
}

}  // namespace
}  // namespace biocompat::bot
