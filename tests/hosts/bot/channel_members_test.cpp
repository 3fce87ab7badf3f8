/*
 * Feeds raw IRC lines to the record of who is in which channel, then asks who has been there long
 * enough (Settled) and who has voice or more (Trusted). The record is built from the bot's own
 * JOIN followed by the NAMES reply (353), and later JOIN, PART, QUIT, NICK, KICK and MODE lines
 * change it. Times are passed in by hand, so no test waits. The order of the lines matters, since
 * each one acts on the state the earlier ones left.
 */
#include "hosts/bot/irc/channel_members.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace biocompat::bot {
namespace {

using biocompat::testing::LateStart;
constexpr Duration Settle = std::chrono::minutes(5);

class ChannelMembersTest : public ::testing::Test {
protected:
    // The ASSERT ends only this function, not the test that called it, so a bad line is reported
    // and the test goes on without it.
    void Feed(const std::string& line, TimePoint at = LateStart)
    {
        const auto message = ParseIrcLine(line);
        ASSERT_TRUE(message.has_value()) << line;
        members_.OnMessage(*message, "cpbot", at);
    }
    // The starting state: op has @, voiced has +, and old has no prefix and so no trust. The JOIN
    // has to come first, because the NAMES reply describes a channel the bot is in.
    void Joined()
    {
        Feed(":cpbot!~cp@bot JOIN #chan");
        Feed(":irc.test 353 cpbot = #chan :@op +voiced old cpbot");
    }

    // The filter compares exactly, so it lists both spellings to accept the channel in either
    // case.
    ChannelMembers members_{
        [](std::string_view channel) { return channel == "#chan" || channel == "#CHAN"; }};
};

TEST_F(ChannelMembersTest, ThoseThereBeforeTheBotAreSettledAndNewcomersAfterAWhile)
{
    Joined();
    Feed(":new!~n@n JOIN #chan", LateStart + std::chrono::seconds(10));
    struct Row {
        const char* nick;
        Duration after;
        bool settled;
    };
    // Those in NAMES count as settled at once. The newcomer joined at 10 s: at 30 s she has been
    // there 20 s, and at 5 min 10 s exactly the 5 minutes, which is enough. Someone never seen
    // does not settle however long it takes.
    const Row rows[] = {
        {"old", std::chrono::seconds(1), true},
        {"new", std::chrono::seconds(30), false},
        {"new", Settle + std::chrono::seconds(10), true},
        {"stranger", Settle * 10, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.nick);
        EXPECT_EQ(members_.Settled(row.nick, LateStart + row.after, Settle), row.settled);
    }
}

TEST_F(ChannelMembersTest, VoiceOrMoreIsTrustFromNamesAndMode)
{
    Joined();
    EXPECT_TRUE(members_.Trusted("op"));
    EXPECT_TRUE(members_.Trusted("VOICED"));
    EXPECT_FALSE(members_.Trusted("old"));
    // Mode letters take their parameters in order: +v is for old, -v for voiced and +k takes
    // secret as the key.
    Feed(":op!~o@o MODE #chan +v-v+k old voiced secret");
    EXPECT_TRUE(members_.Trusted("old"));
    EXPECT_FALSE(members_.Trusted("voiced"));
}

TEST_F(ChannelMembersTest, FollowsNicksAndForgetsThoseWhoLeave)
{
    Joined();
    Feed(":old!~o@o NICK older");
    EXPECT_TRUE(members_.Settled("older", LateStart, Settle)) << "time in the channel follows the nick";
    EXPECT_FALSE(members_.Settled("old", LateStart, Settle)) << "whoever takes the old nick is new";
    Feed(":older!~o@o PART #chan");
    Feed(":voiced!~v@v QUIT :bye");
    EXPECT_FALSE(members_.Settled("older", LateStart, Settle));
    EXPECT_FALSE(members_.Trusted("voiced"));
    // The one kicked is the second parameter, here the bot, so the records of everybody in the
    // channel go, op's included.
    Feed(":op!~o@o KICK #chan cpbot :out");
    EXPECT_FALSE(members_.Trusted("op")) << "the bot left the channel";
    EXPECT_EQ(members_.size(), 0u);
}

// Several channels: each person is recorded in each channel apart, and
// leaving one (or the bot leaving it) takes only that record; a quit or a
// rename takes or moves all of them. The size (the bot's own nick is
// recorded too) is exact at every step.
TEST(ChannelMembersChannels, EachChannelApartAndAQuitOrNickAcrossAll)
{
    ChannelMembers members([](std::string_view channel) { return channel != "#unasked"; });
    const auto feed = [&](const std::string& line) {
        const auto message = ParseIrcLine(line);
        // Returns from the lambda only; the size check after the step then runs on the unchanged
        // record.
        ASSERT_TRUE(message.has_value()) << line;
        members.OnMessage(*message, "cpbot", LateStart);
    };
    struct Step {
        const char* line;
        std::size_t size;
        std::vector<const char*> settled, not_settled, trusted;
    };
    // The size counts records, not people: ann and the bot, each in #a and #b, make four of the
    // six. The bot's JOIN adds none by itself; its own record comes with NAMES. When bob becomes
    // ann, his record in #a is renamed and the old ann in #b is dropped, so 5 becomes 4.
    const Step steps[] = {
        {":cpbot!~cp@bot JOIN #a", 0, {}, {"ann"}, {}},
        {":irc.test 353 cpbot = #a :+ann bob cpbot", 3, {"ann", "bob"}, {}, {"ann"}},
        {":cpbot!~cp@bot JOIN #b", 3, {}, {}, {}},
        {":irc.test 353 cpbot = #b :ann @cid cpbot", 6, {"ann", "cid"}, {}, {"ann", "cid"}},
        {":cpbot!~cp@bot JOIN #unasked", 6, {}, {}, {}},
        {":irc.test 353 cpbot = #unasked :dan", 6, {}, {"dan"}, {}},
        {":ann!~a@a PART #a", 5, {"ann"}, {}, {}},  // still in #b, without voice there
        {":irc.test 353 cpbot = #b :ann", 5, {}, {}, {}},
        {":bob!~b@b NICK ann", 4, {"ann"}, {"bob"}, {}},  // a stale record under the new name goes
        {":ann!~a@a QUIT :bye", 3, {}, {"ann", "bob"}, {"cid"}},
        {":irc.test 353 cpbot = #a :eve", 4, {"eve"}, {}, {"cid"}},
        {":cpbot!~cp@bot PART #b", 2, {"eve"}, {"cid"}, {}},
        {":cpbot!~cp@bot JOIN #a", 0, {}, {"eve"}, {}},  // joined afresh: NAMES will tell
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        feed(step.line);
        EXPECT_EQ(members.size(), step.size);
        for (const char* nick : step.settled) EXPECT_TRUE(members.Settled(nick, LateStart, Settle)) << nick;
        for (const char* nick : step.not_settled)
            EXPECT_FALSE(members.Settled(nick, LateStart, Settle)) << nick;
        for (const char* nick : step.trusted) EXPECT_TRUE(members.Trusted(nick)) << nick;
    }
    // The last step cleared #a and #b was left before it, so no record can still give trust.
    EXPECT_FALSE(members.Trusted("ann"));
}

TEST_F(ChannelMembersTest, NamesFoldAsTheServerSays)
{
    host::NetworkNames ascii;
    ascii.Apply("CASEMAPPING", "ascii");
    members_.UseNames(ascii);
    Feed(":cpbot!~cp@bot JOIN #chan");
    Feed(":irc.test 353 cpbot = #chan :ann[ cpbot");
    // Letters still fold on an ascii server; only the brackets and braces stay apart.
    EXPECT_TRUE(members_.Settled("ANN[", LateStart, Settle));
    EXPECT_FALSE(members_.Settled("ann{", LateStart, Settle)) << "another person on an ascii server";
}

}  // namespace
}  // namespace biocompat::bot
