#include "hosts/bot/reply_targets.h"

#include <gtest/gtest.h>

#include <string>

#include "hosts/common/text_encoding.h"

namespace biocompat::bot {
namespace {

TEST(IsNickTarget, TakesNicksAndNothingThatWouldAddressSomeoneElse)
{
    struct Row {
        const char* name;
        bool nick;
    };
    const Row rows[] = {
        {"alice", true},
        {"[bob]^_`|", true},
        {"ünal", true},
        {"Вася", true},
        {"a:b", true},
        {"", false},
        {"alice,#other", false},
        {"#other", false},
        {"&local", false},
        {"+modeless", false},
        {"!12345chan", false},
        {":x", false},
        {"@#ops", false},
        {"%#halfops", false},
        {"ali ce", false},
        {"ali\tce", false},
        {"ali\x01"
         "ce",
         false},
        {"ali\x7F", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsNickTarget(row.name), row.nick);
    }
}

class ReplyTargetsTest : public ::testing::Test {
protected:
    ReplyTargets targets_{[this](std::string_view channel) { return channel == joined_; }};
    std::string joined_ = "#müller";
};

TEST_F(ReplyTargetsTest, MapsAReplyTargetBackToTheNameItCameFrom)
{
    struct Row {
        const char* name;
        std::string network_name;
    };
    const Row rows[] = {
        {"a channel Windows-1251 cannot write", "#müller"},
        {"a nick it cannot write", "ünal"},
        {"a Cyrillic nick", "Вася"},
        {"a nick written in Windows-1251 bytes", host::Utf8ToCp1251("Вася")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string plugin_name = host::Utf8ToCp1251(row.network_name);
        targets_.Remember(plugin_name, row.network_name);
        EXPECT_EQ(targets_.Resolve(plugin_name, host::Cp1251ToUtf8(plugin_name)), row.network_name);
    }
}

TEST_F(ReplyTargetsTest, AnUnknownTargetIsTakenAsItStandsWhenTheBotMaySendToIt)
{
    EXPECT_EQ(targets_.Resolve("bob", "bob"), "bob");
    EXPECT_EQ(targets_.Resolve("#m?ller", "#müller"), "#müller");
    EXPECT_EQ(targets_.Resolve("#elsewhere", "#elsewhere"), std::nullopt);
    EXPECT_EQ(targets_.Resolve("bob,#elsewhere", "bob,#elsewhere"), std::nullopt);
}

TEST_F(ReplyTargetsTest, AChannelLeftSinceTheEventGetsNoReply)
{
    targets_.Remember("#m?ller", "#müller");
    joined_.clear();
    EXPECT_EQ(targets_.Resolve("#m?ller", "#m?ller"), std::nullopt);
}

TEST_F(ReplyTargetsTest, KeepsOnlyTheLatestNames)
{
    targets_.Remember(
        "\xFC"
        "nal",
        "ünal");
    for (int i = 0; i < 10'000; ++i)
        targets_.Remember("nick" + std::to_string(i), "nick" + std::to_string(i));
    EXPECT_EQ(targets_.size(), MaxReplyTargets);
    // Forgotten: the name converted as it stands is all that is left.
    EXPECT_EQ(targets_.Resolve("\xFC"
                               "nal",
                               "ünal"),
              "ünal");
    EXPECT_EQ(targets_.Resolve("?nal", "?nal"), "?nal");
    EXPECT_EQ(targets_.size(), MaxReplyTargets);
}

TEST_F(ReplyTargetsTest, AReplyInProgressKeepsItsNameWhileOthersTalk)
{
    targets_.Remember("#m?ller", "#müller");
    for (int line = 0; line < 3; ++line) {
        for (int i = 0; i < static_cast<int>(MaxReplyTargets) - 1; ++i)
            targets_.Remember("nick" + std::to_string(line * 100 + i), "x");
        EXPECT_EQ(targets_.Resolve("#m?ller", "#m?ller"), "#müller");
    }
}

TEST_F(ReplyTargetsTest, ARefusalIsReportedOnceAfterEachReply)
{
    const TimePoint now{};
    targets_.Remember("Bob", "Bob");
    EXPECT_FALSE(targets_.Refused("Bob", now)) << "nothing was sent to it yet";
    EXPECT_FALSE(targets_.RefusedLately("Bob", now)) << "a server cannot mark a name it got nothing from";
    ASSERT_TRUE(targets_.Resolve("Bob", "Bob"));
    EXPECT_FALSE(targets_.Refused("someone", now));
    EXPECT_TRUE(targets_.Refused("bob", now)) << "the server may write it in another case";
    EXPECT_FALSE(targets_.Refused("Bob", now));
    ASSERT_TRUE(targets_.Resolve("Bob", "Bob"));
    EXPECT_TRUE(targets_.Refused("Bob", now));
    EXPECT_TRUE(targets_.RefusedLately("BOB", now + seconds(59)));
    EXPECT_FALSE(targets_.RefusedLately("Bob", now + seconds(61))) << "a minute later it is forgiven";
}

// Line 1 of a reading refused: lines 2 and 3 are dropped as they come, a
// reply to another event still goes, and the next reading starts clean.
TEST_F(ReplyTargetsTest, ARefusedLineEndsItsReadingOnly)
{
    const TimePoint now{};
    joined_ = "#chan";
    targets_.Remember("#chan", "#chan");
    targets_.Remember("amy", "amy");
    targets_.EventAnswered();
    ASSERT_EQ(targets_.Resolve("#chan", "#chan"), "#chan") << "line 1";
    EXPECT_FALSE(targets_.reading_refused());
    ASSERT_TRUE(targets_.Refused("#CHAN", now));
    EXPECT_TRUE(targets_.reading_refused());
    EXPECT_TRUE(targets_.InRefusedReading("#chan"));
    EXPECT_EQ(targets_.Resolve("#chan", "#chan"), std::nullopt) << "line 2";

    targets_.Remember("bob", "bob");
    EXPECT_EQ(targets_.Resolve("bob", "bob"), "bob") << "another event's own reply";
    targets_.EventAnswered();
    EXPECT_EQ(targets_.Resolve("#chan", "#chan"), std::nullopt) << "line 3";

    targets_.ReadingEnded();
    targets_.Remember("#chan", "#chan");
    targets_.EventAnswered();
    EXPECT_EQ(targets_.Resolve("#chan", "#chan"), "#chan") << "the next reading is tried again";
    EXPECT_FALSE(targets_.reading_refused());
}

// ünal and ïnal are both ?nal to the plug-in: ünal's reading goes to ünal to
// its last line, whoever speaks meanwhile and however many, and the reply to
// an event goes to that event's sender.
TEST_F(ReplyTargetsTest, AReadingStaysWithWhoAskedUntilItsLastLine)
{
    const std::string plugin_name = host::Utf8ToCp1251("ünal");
    ASSERT_EQ(plugin_name, host::Utf8ToCp1251("ïnal"));
    const auto event = [&](const std::string& nick) {
        targets_.Remember("cpbot", "cpbot");
        targets_.Remember(host::Utf8ToCp1251(nick), nick);
    };
    event("ünal");
    targets_.EventAnswered();  // the answer comes in idle calls
    EXPECT_EQ(targets_.Resolve(plugin_name, "?nal"), "ünal") << "line 1";

    event("ïnal");
    EXPECT_EQ(targets_.Resolve(plugin_name, "?nal"), "ïnal") << "the busy notice to who said hello";
    targets_.EventAnswered();
    for (int i = 0; i < 40; ++i) {
        event("other" + std::to_string(i));
        targets_.EventAnswered();
    }
    EXPECT_EQ(targets_.Resolve(plugin_name, "?nal"), "ünal") << "line 2";
    EXPECT_EQ(targets_.Resolve(plugin_name, "?nal"), "ünal") << "line 3";

    targets_.ReadingEnded();
    event("ïnal");
    targets_.EventAnswered();
    EXPECT_EQ(targets_.Resolve(plugin_name, "?nal"), "ïnal") << "the next reading is ïnal's";
}

TEST_F(ReplyTargetsTest, AReadingFromTheLastConnectionIsDroppedUntilItEnds)
{
    targets_.DropCarriedReading();
    EXPECT_EQ(targets_.Resolve("bob", "bob"), std::nullopt) << "its lines are not sent here";
    targets_.Remember("bob", "bob");
    EXPECT_EQ(targets_.Resolve("bob", "bob"), "bob") << "a new event's own reply goes";
    targets_.EventAnswered();
    EXPECT_EQ(targets_.Resolve("bob", "bob"), std::nullopt);
    targets_.ReadingEnded();
    EXPECT_EQ(targets_.Resolve("bob", "bob"), "bob");
}

}  // namespace
}  // namespace biocompat::bot
