// Who a person is, in a session with the real plug-in on one fake clock: a
// request, its notice and its reading follow the person through a rename,
// and nothing of theirs goes to whoever holds their nick after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugin_session.h"

namespace biocompat::bot {
namespace {

using plugin_session::PluginSessionTest;
using FairSessionTest = PluginSessionTest;
using plugin_session::ReadingsBegun;

// A request follows its person to another nick, and waits no more once they
// leave; whoever takes a nick that asked is someone else, and gets nothing
// of theirs.
TEST_F(FairSessionTest, ARequestFollowsItsPersonNotItsNick)
{
    const std::string request = biocompat::testing::ExampleRequest;
    Feed(":bob!~b@b.example PRIVMSG #chan :" + request);
    RunUntil(now_ + seconds(1));
    Feed(":amy!~a@a.example PRIVMSG cpbot :" + request);
    Feed(":cat!~c@c.example PRIVMSG cpbot :" + request);
    Feed(":dan!~d@d.example PRIVMSG cpbot :" + request);
    Feed(":amy!~a@a.example QUIT :bye");
    Feed(":cat!~c@c.example NICK kitty");
    // Someone else under dan's nick (dan left unseen): dan's request is not theirs.
    Feed(":dan!~troll@t.example PRIVMSG cpbot :hello");
    EXPECT_EQ(bridge_->waiting(now_), 1u);
    RunUntil(now_ + seconds(40));
    EXPECT_EQ(ReadingsBegun, (std::vector<std::string>{"bob", "kitty"}));
    for (const Sent& sent : sent_) EXPECT_FALSE(sent.line.starts_with("PRIVMSG dan ")) << sent.line;
    EXPECT_FALSE(FirstLinesTo("kitty").empty()) << "her reading went to her new nick";
}

// A troll asks in #chan and, each time a reading of his has begun, takes a
// new nick, says a word and asks again: his cooldown and rank follow his
// user@host, not his nick. amy asks once in private and bob, who joined
// just now and never spoke, once in #two, at every moment of a troll's
// reading in turn. Each gets a first line within 20 s of asking, and the
// troll has at most half of the readings begun while they wait.
TEST_F(FairSessionTest, ATrollWhoChangesNickCannotTakeEveryReading)
{
    const std::string request = biocompat::testing::ExampleRequest;
    const Duration step = milliseconds(250);
    for (int tenth = 0; tenth < 100; tenth += 5) {
        SCOPED_TRACE(std::to_string(tenth * 100) + " ms");
        End();
        Begin({}, "multi-prefix", {"#chan", "#two"});
        int troll = 0;
        std::string nick = "troll0";
        std::size_t troll_readings = 0;
        Feed(":" + nick + "!~t@troll.example PRIVMSG #chan :" + request);
        const TimePoint first_ask = now_ + seconds(20) + milliseconds(100 * tenth);
        TimePoint amy_asked{}, bob_asked{};
        const TimePoint end = now_ + seconds(80);
        while (now_ < end) {
            RunUntil(now_ + step);
            if (const auto begun = FirstLinesTo("#chan").size(); begun > troll_readings) {
                troll_readings = begun;
                const std::string renamed = "troll" + std::to_string(++troll);
                Feed(":" + nick + "!~t@troll.example NICK :" + renamed);
                nick = renamed;
                Feed(":" + nick + "!~t@troll.example PRIVMSG #chan :hi");
                Feed(":" + nick + "!~t@troll.example PRIVMSG #chan :" + request);
            }
            if (amy_asked == TimePoint{} && now_ >= first_ask) {
                Feed(":amy!~a@a.example PRIVMSG cpbot :" + request);
                amy_asked = now_;
            }
            if (bob_asked == TimePoint{} && now_ >= first_ask + seconds(1)) {
                Feed(":bob!~b@b.example JOIN #two");
                Feed(":bob!~b@b.example PRIVMSG #two :" + request);
                bob_asked = now_;
            }
        }
        const auto amy = FirstLinesTo("amy"), bob = FirstLinesTo("#two"), trolls = FirstLinesTo("#chan");
        ASSERT_FALSE(amy.empty());
        ASSERT_FALSE(bob.empty());
        EXPECT_LE(amy[0] - amy_asked, seconds(20));
        EXPECT_LE(bob[0] - bob_asked, seconds(20));
        EXPECT_GT(trolls.size(), 6u) << "the troll is still served when no one else asks";
        const TimePoint served = std::max(amy[0], bob[0]);
        const auto trolls_meanwhile = std::count_if(
            trolls.begin(), trolls.end(), [&](TimePoint at) { return at > amy_asked && at <= served; });
        // Of the readings begun while they waited, theirs (2) and the
        // troll's, his are at most half.
        EXPECT_LE(trolls_meanwhile, 2) << "the troll's share while they wait";
    }
}

// amy asks in private and waits behind bob's reading, with cat and dan after
// her, or her own reading is under way; then she renames, quits or loses her
// nick to a troll, seen or unseen. No line of hers ever goes to the troll
// or to the nick she left, a rename keeps her place and her lines, and
// whoever waited after her is still read.
TEST_F(FairSessionTest, ALineOfHersGoesOnlyToHer)
{
    const std::string request = biocompat::testing::ExampleRequest;
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        const char* now_hers;  // her nick then, or nullptr: she left
    };
    const Row rows[] = {
        {"she renames", {":amy!~a@a.example NICK :amy2"}, "amy2"},
        {"she quits and a troll takes her nick",
         {":amy!~a@a.example QUIT :bye", ":troll!~t@t.example NICK :amy",
          ":amy!~t@t.example PRIVMSG cpbot :hello"},
         nullptr},
        {"she renames and a troll takes her old nick at once",
         {":amy!~a@a.example NICK :amy2", ":troll!~t@t.example NICK :amy",
          ":amy!~t@t.example PRIVMSG cpbot :hello"},
         "amy2"},
        {"someone else speaks under her nick, unseen taking it",
         {":amy!~t@t.example PRIVMSG cpbot :hello"},
         nullptr},
    };
    for (const bool during_reading : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) +
                         (during_reading ? ", during her reading" : ", while waiting"));
            End();
            Begin({});
            if (!during_reading) {
                Feed(":bob!~b@b.example PRIVMSG #chan :" + request);
                RunUntil(now_ + seconds(1));
            }
            Feed(":amy!~a@a.example PRIVMSG cpbot :" + request);
            Feed(":cat!~c@c.example PRIVMSG cpbot :" + request);
            Feed(":dan!~d@d.example PRIVMSG cpbot :" + request);
            // Waiting: once her notice is out; during her reading: once her
            // first line is.
            const auto told = [&] {
                return std::any_of(sent_.begin(), sent_.end(),
                                   [](const Sent& sent) { return sent.line.starts_with("NOTICE amy :"); });
            };
            while (during_reading ? FirstLinesTo("amy").empty() : !told()) RunUntil(now_ + milliseconds(100));
            ASSERT_EQ(FirstLinesTo("amy").size(), during_reading ? 1u : 0u);
            const std::size_t before = sent_.size();
            for (const std::string& line : row.lines) Feed(line);
            RunUntil(now_ + seconds(60));
            for (std::size_t i = before; i < sent_.size(); ++i)
                EXPECT_FALSE(sent_[i].line.starts_with("PRIVMSG amy ") ||
                             sent_[i].line.starts_with("NOTICE amy "))
                    << sent_[i].line;
            std::vector<std::string> order;
            for (const std::string& who : ReadingsBegun)
                if (who != "bob") order.push_back(who);
            if (row.now_hers && !during_reading) {
                EXPECT_EQ(order, (std::vector<std::string>{row.now_hers, "cat", "dan"})) << "her place kept";
            } else if (!during_reading) {
                EXPECT_EQ(order, (std::vector<std::string>{"cat", "dan"}));
            } else {
                EXPECT_EQ(order, (std::vector<std::string>{"amy", "cat", "dan"}));
            }
            if (row.now_hers && during_reading) {
                int rest = 0;
                for (std::size_t i = before; i < sent_.size(); ++i)
                    rest += sent_[i].line.starts_with(std::string("PRIVMSG ") + row.now_hers + " :");
                EXPECT_EQ(rest, 2) << "lines 2 and 3 follow her";
            }
        }
    }
}

// A crowd asks in private at once, amy among them, and her notice waits
// for its turn in the budget (kept, or the plug-in's own to one not kept);
// a second later she quits and a troll takes her nick and speaks. Her
// notice, queued to "amy", is not sent to him, nor anything else of hers,
// and her request is not read for him.
TEST_F(FairSessionTest, ANoticeStillQueuedWhenSheLeavesGoesToNoOne)
{
    const std::string request = biocompat::testing::ExampleRequest;
    struct Row {
        const char* name;
        int before;  // who ask at the same moment before her
    };
    for (const Row& row : {Row{"kept", 6}, Row{"not kept", 15}}) {
        SCOPED_TRACE(row.name);
        End();
        Begin({});
        for (int i = 0; i < row.before; ++i)
            Feed(":u" + std::to_string(i) + "!~u@u" + std::to_string(i) +
                 ".example PRIVMSG cpbot :" + request);
        Feed(":amy!~a@a.example PRIVMSG cpbot :" + request);
        RunUntil(now_ + seconds(1));
        const auto to_amy = [](const Sent& sent) {
            return sent.line.starts_with("NOTICE amy ") || sent.line.starts_with("PRIVMSG amy ");
        };
        ASSERT_TRUE(std::none_of(sent_.begin(), sent_.end(), to_amy)) << "her notice has not gone yet";
        Feed(":amy!~a@a.example QUIT :bye");
        Feed(":troll!~t@t.example NICK :amy");
        Feed(":amy!~t@t.example PRIVMSG cpbot :hello");
        RunUntil(now_ + seconds(300));
        for (const Sent& sent : sent_) EXPECT_FALSE(to_amy(sent)) << sent.line;
        EXPECT_EQ(std::count(ReadingsBegun.begin(), ReadingsBegun.end(), "amy"), 0);
        EXPECT_FALSE(FirstLinesTo("u1").empty()) << "the others are still served";
    }
}

}  // namespace
}  // namespace biocompat::bot
