/*
 * Checks whom a plug-in's reply may reach: which names pass as nicks, which targets ReplyTargets
 * admits, and how a refusal by the server is held against a target. ReplyTargets asks through a
 * callback whether the bot is in a channel, so a test changes membership by assigning joined_.
 * Refused counts only for a name that Admit let through before, which sets the order of calls in
 * the tests.
 */
#include "hosts/bot/policy/reply_targets.h"

#include <gtest/gtest.h>

#include <string>

namespace biocompat::bot {
namespace {

TEST(IsNickTarget, TakesNicksAndNothingThatWouldAddressSomeoneElse)
{
    struct Row {
        const char* name;
        bool nick;
    };
    // A comma would turn one target into a list, and a space or a leading colon would change how
    // the line is split; a colon further in, as in a:b, does not. The \x01 literal is in two
    // pieces because a hex escape swallows the hex digits after it, and c and e are both hex
    // digits.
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
    // Reads joined_ at each call, not a copy of it. joined_ is constructed after targets_, so the
    // callback must not run while targets_ is being built.
    ReplyTargets targets_{[this](std::string_view channel) { return channel == joined_; }};
    std::string joined_ = "#müller";
};

TEST_F(ReplyTargetsTest, AdmitsANickOrAChannelTheBotIsIn)
{
    struct Row {
        const char* name;
        bool admitted;
    };
    const Row rows[] = {
        {"bob", true}, {"ünal", true}, {"#müller", true}, {"#elsewhere", false}, {"bob,#elsewhere", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const bool reading : {false, true})
            EXPECT_EQ(targets_.Admit(row.name, reading, reading).has_value(), row.admitted);
    }
    joined_ = "#other";
    EXPECT_EQ(targets_.Admit("#müller", true, false), std::nullopt) << "left since";
}

TEST_F(ReplyTargetsTest, ARefusalIsReportedOnceAfterEachReply)
{
    const TimePoint now{};
    EXPECT_FALSE(targets_.Refused("Bob", now)) << "nothing was sent to it yet";
    EXPECT_FALSE(targets_.RefusedLately("Bob", now)) << "a server cannot mark a name it got nothing from";
    ASSERT_TRUE(targets_.Admit("Bob", false, false));
    EXPECT_FALSE(targets_.Refused("someone", now));
    EXPECT_TRUE(targets_.Refused("bob", now)) << "the server may write it in another case";
    EXPECT_FALSE(targets_.Refused("Bob", now));
    ASSERT_TRUE(targets_.Admit("Bob", false, false));
    EXPECT_TRUE(targets_.Refused("Bob", now));
    // Both spans count from the refusals at now, and the name matches in another case here too.
    EXPECT_TRUE(targets_.RefusedLately("BOB", now + seconds(59)));
    EXPECT_FALSE(targets_.RefusedLately("Bob", now + seconds(61))) << "a minute later it is forgiven";
}

// Line 1 of a reading refused: lines 2 and 3 are dropped as they come, a
// reply to another event still goes, and the next reading starts clean.
TEST_F(ReplyTargetsTest, ARefusedLineEndsItsReadingOnly)
{
    const TimePoint now{};
    joined_ = "#chan";
    ASSERT_EQ(targets_.Admit("#chan", true, true), "#chan") << "line 1";
    EXPECT_FALSE(targets_.reading_refused());
    ASSERT_TRUE(targets_.Refused("#CHAN", now));
    EXPECT_TRUE(targets_.reading_refused());
    EXPECT_TRUE(targets_.InRefusedReading("#chan"));
    EXPECT_EQ(targets_.Admit("#chan", true, false), std::nullopt) << "line 2";
    EXPECT_EQ(targets_.Admit("bob", false, false), "bob") << "another event's own reply";
    EXPECT_EQ(targets_.Admit("#chan", true, false), std::nullopt) << "line 3";

    targets_.ReadingEnded();
    EXPECT_EQ(targets_.Admit("#chan", true, true), "#chan") << "the next reading is tried again";
    EXPECT_FALSE(targets_.reading_refused());
}

}  // namespace
}  // namespace biocompat::bot
