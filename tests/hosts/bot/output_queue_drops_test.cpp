// What the output queue drops rather than sends: lines shed for room,
// stale ones, those held back as their turn comes, and those to someone who
// has left the nick they were queued for.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hosts/bot/policy/output_queue.h"
#include "output_queue_fixture.h"
#include "support/fake_clock.h"

namespace biocompat::bot {
namespace {

using biocompat::testing::Start;
using testing::AnyTargets;
using testing::Lines;
using testing::PopAll;

TEST(OutputQueue, WhenFullItShedsTheFloodersLinesAndNeverAReading)
{
    OutputQueue queue(Start, {.reading_room = 4, .chat_room = 4, .target_gap = {}});
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(queue.Push("NOTICE f :" + std::to_string(i), Lane::Notice, "flooder", Start));
    ASSERT_TRUE(queue.Push("PRIVMSG #c :usage for amy", Lane::Reply, "amy", Start));
    ASSERT_TRUE(queue.Push("PRIVMSG #c :usage for bob", Lane::Reply, "bob", Start));
    ASSERT_TRUE(queue.Push("PRIVMSG #c :usage for cat", Lane::Reply, "cat", Start));
    EXPECT_EQ(queue.shed(), 2u);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(queue.Push("PRIVMSG #c :line " + std::to_string(i), Lane::Reading, "", Start));
    EXPECT_FALSE(queue.Push("PRIVMSG #c :line 4", Lane::Reading, "", Start))
        << "a reading is never shed to make room";
    Lines sent;
    for (TimePoint now = Start; now <= Start + seconds(12); now += seconds(2)) {
        const Lines lines = PopAll(queue, now);
        sent.insert(sent.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(sent, (Lines{"PRIVMSG #c :line 0", "PRIVMSG #c :line 1", "PRIVMSG #c :line 2",
                           "PRIVMSG #c :line 3", "PRIVMSG #c :usage for amy", "PRIVMSG #c :usage for bob",
                           "PRIVMSG #c :usage for cat", "NOTICE f :2"}));
}

TEST(OutputQueue, StaleRepliesAndNoticesAreDropped)
{
    OutputQueue queue(Start, {.burst = 2, .reply_life = seconds(60), .notice_life = seconds(15)});
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(queue.Push("NOTICE n" + std::to_string(i) + " :busy", Lane::Notice, "n", Start));
        ASSERT_TRUE(queue.Push("PRIVMSG #c :usage " + std::to_string(i), Lane::Reply, "r", Start));
    }
    Lines sent;
    for (TimePoint now = Start; now < Start + std::chrono::minutes(3); now += seconds(2)) {
        const Lines lines = PopAll(queue, now);
        sent.insert(sent.end(), lines.begin(), lines.end());
    }
    // One line every two seconds: the replies first, and by the time they
    // are out every notice is older than 15 s.
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent.back(), "PRIVMSG #c :usage 9");
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.shed(), 10u);
}

// The send check is asked of a line only as its turn to be sent comes,
// with the time of that moment: a busy notice queued while all was well and
// due after the server ran out of targets is held back then. A line held
// back costs no token, and the next takes its place.
TEST(OutputQueue, ALineIsHeldBackAsItsTurnComesNotWhenItIsQueued)
{
    OutputQueue queue(Start, AnyTargets());
    queue.Registered(Start);
    std::optional<TimePoint> scarce_from;
    std::vector<std::string> asked;
    queue.SetSendCheck([&](const OutputQueue::Line& line, TimePoint now) {
        asked.push_back(line.text);
        return line.lane == Lane::PleaseWait && scarce_from && now >= *scarce_from;
    });
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.Push("PRIVMSG #c :filler", Lane::Reading, "", Start));
    ASSERT_TRUE(queue.Push("NOTICE amy :wait", Lane::PleaseWait, "amy", Start));
    ASSERT_TRUE(queue.Push("NOTICE bob :wait", Lane::PleaseWait, "bob", Start));
    ASSERT_TRUE(queue.Push("PRIVMSG #c :after", Lane::Reading, "", Start));
    // The budget's four go to amy's and bob's notices first, then two fillers.
    EXPECT_EQ(PopAll(queue, Start).size(), 4u);
    EXPECT_EQ(asked.size(), 4u) << "asked as each went, not of the lines still waiting";
    ASSERT_TRUE(queue.Push("NOTICE cat :wait", Lane::PleaseWait, "cat", Start + seconds(1)));
    ASSERT_TRUE(queue.Push("NOTICE dan :wait", Lane::PleaseWait, "dan", Start + seconds(1)));
    scarce_from = Start + seconds(3);  // queued before, due after
    EXPECT_EQ(PopAll(queue, Start + seconds(4)), (Lines{"PRIVMSG #c :filler", "PRIVMSG #c :filler"}))
        << "cat's and dan's notices held back as their turn came, without a token";
    EXPECT_EQ(queue.held_back(), 2u);
    EXPECT_EQ(PopAll(queue, Start + seconds(6)), Lines{"PRIVMSG #c :after"});
}

// Whoever is told of dropped lines hears of the stale ones and of those
// shed for room, not of the ones sent.
TEST(OutputQueue, TellsOfTheNoticesItDropsUnsent)
{
    OutputQueue queue(Start, {.burst = 1, .chat_room = 2, .notice_life = seconds(15)});
    queue.Registered(Start);
    std::vector<std::string> dropped;
    queue.SetOnDropped([&](const OutputQueue::Line& line) { dropped.push_back(line.text); });
    ASSERT_TRUE(queue.Push("PRIVMSG #c :line", Lane::Reading, "", Start));
    ASSERT_TRUE(queue.Push("NOTICE amy :busy", Lane::Notice, "amy", Start));
    ASSERT_TRUE(queue.Push("NOTICE bob :busy", Lane::Notice, "bob", Start));
    ASSERT_TRUE(queue.Push("NOTICE cat :busy", Lane::Notice, "cat", Start));  // sheds the oldest
    EXPECT_EQ(dropped, Lines{"NOTICE amy :busy"});
    EXPECT_EQ(PopAll(queue, Start), Lines{"PRIVMSG #c :line"});
    EXPECT_EQ(PopAll(queue, Start + seconds(16)), Lines{})
        << "both stale by the time a notice has its tokens";
    EXPECT_EQ(dropped, (Lines{"NOTICE amy :busy", "NOTICE bob :busy", "NOTICE cat :busy"}));
}

// A line waiting for the budget goes to the person it was queued for: under
// the nick she holds when its turn comes, or to no one once she has left it,
// never to whoever holds the nick by then. Names fold as the server says.
TEST(OutputQueue, ALineToANickGoesOnlyToWhoseItWas)
{
    struct Row {
        const char* name;
        const char* casemapping;
        const char* queued_to;
        // {"nick", old, new}, {"quit", nick}, {"seen", nick, user@host}
        std::vector<std::vector<std::string>> events;
        std::optional<std::string> sent_to;  // none: dropped
    };
    const Row rows[] = {
        {"nothing happens", "rfc1459", "amy", {}, "amy"},
        {"she renames", "rfc1459", "amy", {{"nick", "amy", "amy2"}}, "amy2"},
        {"she renames twice", "rfc1459", "amy", {{"nick", "amy", "amy2"}, {"nick", "AMY2", "amy3"}}, "amy3"},
        {"she renames and a troll takes her nick",
         "rfc1459",
         "amy",
         {{"nick", "amy", "amy2"}, {"nick", "troll", "amy"}},
         "amy2"},
        {"she quits and a troll takes her nick",
         "rfc1459",
         "amy",
         {{"quit", "amy"}, {"nick", "troll", "amy"}},
         std::nullopt},
        {"she quits in another case", "rfc1459", "amy", {{"quit", "AMY"}}, std::nullopt},
        {"someone else speaks under her nick",
         "rfc1459",
         "amy",
         {{"seen", "amy", "~t@t.example"}},
         std::nullopt},
        {"she speaks again, her host in another case",
         "rfc1459",
         "amy",
         {{"seen", "amy", "~a@A.example"}},
         "amy"},
        {"someone who held her new nick before her",
         "rfc1459",
         "amy2",
         {{"nick", "amy", "amy2"}},
         std::nullopt},
        {"ann{ quits, ann[ waits, on an ascii server", "ascii", "ann[", {{"quit", "ann{"}}, "ann["},
        {"ann{ quits, ann[ waits, on an rfc1459 server", "rfc1459", "ann[", {{"quit", "ann{"}}, std::nullopt},
        {"a channel", "rfc1459", "#chan", {{"quit", "#chan"}, {"nick", "troll", "#chan"}}, "#chan"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Addressees addressees;
        host::NetworkNames names;
        names.Apply("CASEMAPPING", row.casemapping);
        addressees.UseNames(names);
        addressees.Seen("amy", "~a@a.example");
        addressees.Seen("ann[", "~n@n.example");
        addressees.Seen("ann{", "~m@m.example");
        OutputQueue queue(Start, AnyTargets());
        queue.Registered(Start);
        queue.UseAddressees(&addressees);
        // Four lines ahead of it take the burst: it waits for the next token.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(queue.Push("PRIVMSG #c :filler", Lane::ReadingNext, "", Start));
        ASSERT_TRUE(
            queue.Push(std::string("PRIVMSG ") + row.queued_to + " :line 2", Lane::ReadingNext, "", Start));
        ASSERT_EQ(PopAll(queue, Start).size(), 4u);
        for (const auto& event : row.events) {
            if (event[0] == "nick") addressees.Renamed(event[1], event[2]);
            if (event[0] == "quit") addressees.Left(event[1]);
            if (event[0] == "seen") addressees.Seen(event[1], event[2]);
        }
        const Lines sent = PopAll(queue, Start + seconds(2));
        if (row.sent_to) {
            EXPECT_EQ(sent, Lines{"PRIVMSG " + *row.sent_to + " :line 2"});
        } else {
            EXPECT_EQ(sent, Lines{});
            EXPECT_EQ(queue.dropped(), 1u);
        }
        EXPECT_TRUE(queue.empty());
    }
}

// The record of who holds which nick is bounded: a flood of new senders
// forgets the oldest, and a line queued for a nick forgotten goes to no one
// rather than to whoever may hold it by then.
TEST(OutputQueue, WhoHoldsWhichNickIsBounded)
{
    Addressees addressees;
    addressees.Seen("amy", "~a@a.example");
    const Addressees::Claim claim = addressees.ClaimFor("amy");
    for (std::size_t i = 0; i < 2 * Addressees::MaxNames; ++i)
        addressees.Seen("u" + std::to_string(i), "~u@u" + std::to_string(i) + ".example");
    EXPECT_LE(addressees.size(), Addressees::MaxNames);
    addressees.Seen("amy", "~t@t.example");
    EXPECT_EQ(addressees.Resolve("amy", claim), std::nullopt);
}

}  // namespace
}  // namespace biocompat::bot
