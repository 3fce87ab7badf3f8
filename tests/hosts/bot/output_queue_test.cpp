/*
 * Drives the output queue with moments counted from Start and checks which lines leave, in what
 * order, and when the next is due. Lines go in through Push with a lane and a time, and come out
 * through PopAll, which pops until the queue yields nothing for that moment. Popping spends
 * tokens, so the steps of a test build on one another and cannot be reordered. With the default
 * budget four tokens are there at first and one comes back every 2 s. Registered puts control
 * lines on that same budget, and Reset starts over. No queue outlives its test.
 */
#include "hosts/bot/policy/output_queue.h"
#include "output_queue_fixture.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace biocompat::bot {
namespace {

using biocompat::testing::Start;
using testing::AnyTargets;
using testing::Lines;
using testing::PopAll;

TEST(OutputQueue, ReadingsBurstThenGoOneEveryTwoSeconds)
{
    // Every line here goes to #c, so the gap between two lines to one target is switched off;
    // otherwise it could delay lines that the budget alone would let go.
    OutputQueue queue(Start, AnyTargets());
    for (int i = 1; i <= 8; ++i)
        ASSERT_TRUE(queue.Push("PRIVMSG #c :" + std::to_string(i), Lane::Reading, "", Start));
    struct Step {
        const char* name;
        Duration at;
        Lines sent;
    };
    const Step steps[] = {
        {"burst", seconds(0), {"PRIVMSG #c :1", "PRIVMSG #c :2", "PRIVMSG #c :3", "PRIVMSG #c :4"}},
        {"just before the interval", milliseconds(1999), {}},
        {"one interval", seconds(2), {"PRIVMSG #c :5"}},
        {"still within the next", milliseconds(3999), {}},
        {"two intervals", seconds(4), {"PRIVMSG #c :6"}},
        {"a long pause refills more than one", seconds(9), {"PRIVMSG #c :7", "PRIVMSG #c :8"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(PopAll(queue, Start + step.at), step.sent);
    }
}

// A notice needs two tokens in the bucket though it spends one. Of the four at the start, three
// notices take it down to 4, 3, 2 and then 1, where the fourth notice must stop.
TEST(OutputQueue, RepliesAndNoticesLeaveTheLastTokenToAReading)
{
    OutputQueue queue(Start);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(queue.Push("NOTICE n" + std::to_string(i) + " :busy", Lane::Notice, "n", Start));
    EXPECT_EQ(PopAll(queue, Start).size(), 3u);
    ASSERT_TRUE(queue.Push("PRIVMSG #c :reading", Lane::Reading, "", Start));
    // The two notices still queued came first, yet the reading goes, since it may spend the last
    // token.
    EXPECT_EQ(PopAll(queue, Start), Lines{"PRIVMSG #c :reading"});
    // The bucket is now empty. One token is back at 2 s, which is not enough for a notice, and the
    // second at 4 s.
    EXPECT_EQ(queue.NextDue(Start), Start + seconds(4)) << "two tokens for a notice";
}

// Readings one after another, their lines 2.05 s apart as the plug-in
// paces them, and three busy notices at once every 27.1 s, at every moment of a
// reading in turn (together under the budget of one line per 2 s): each
// notice goes out within 2 s and no line of a reading waits for it.
TEST(OutputQueue, ABusyNoticeTakesATokenAReadingDoesNotNeedYet)
{
    // The load stays just under the budget: three reading lines every 8.2 s and three notices
    // every 27.1 s make about 0.48 lines a second, against 0.5 allowed. A heavier load would make
    // lines wait whatever the queue did, and the checks below would fail.
    OutputQueue queue(Start);
    queue.Registered(Start);
    const Duration gap = milliseconds(2050);
    std::vector<TimePoint> reading_pushed, reading_sent;
    std::vector<std::pair<TimePoint, TimePoint>> notices;  // queued, sent
    TimePoint next_reading = Start;
    TimePoint next_notice = Start + milliseconds(300);
    int line = 0, notice = 0;
    std::vector<TimePoint> sent_at;  // every line, for the budget
    // The tick of 10 ms divides every delay used here (300, 2050, 4100 and 27100 ms), so each push
    // falls exactly on its planned moment.
    for (TimePoint now = Start; now < Start + seconds(120); now += milliseconds(10)) {
        // Three lines, then the 4 s the plug-in holds the next reading back.
        if (now >= next_reading) {
            queue.Push("PRIVMSG #c :line " + std::to_string(line), Lane::Reading, "", now);
            reading_pushed.push_back(now);
            // The counter goes up before the test, so the longer pause follows the third, sixth
            // and ninth line, that is, the last of each reading.
            next_reading = now + (++line % 3 == 0 ? milliseconds(4100) : gap);
        }
        if (now >= next_notice) {
            // Three who ask at once.
            for (int asking = 0; asking < 3; ++asking, ++notice) {
                queue.Push("NOTICE n" + std::to_string(notice) + " :busy", Lane::Notice,
                           "n" + std::to_string(notice), now);
                // The number in a notice's nick is its index in this vector, which is how the pop
                // loop finds the entry again. An empty TimePoint marks a notice not sent yet.
                notices.emplace_back(now, TimePoint{});
            }
            next_notice = now + milliseconds(27100);
        }
        // Popping comes after the pushes of the same tick, so a line can leave at the very moment
        // it was queued. The check that no reading waits relies on this.
        while (auto text = queue.Pop(now)) {
            sent_at.push_back(now);
            if (text->starts_with("PRIVMSG"))
                reading_sent.push_back(now);
            else
                notices.at(std::stoul(text->substr(8, text->find(' ', 8) - 8))).second = now;
        }
    }
    // The sizes must match before the lists are compared by index; a reading line still queued at
    // the end would leave reading_sent shorter and the loop below would read past it.
    ASSERT_EQ(reading_sent.size(), reading_pushed.size());
    for (std::size_t i = 0; i < reading_sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reading_sent[i], reading_pushed[i]) << "a reading's line waited";
    }
    Duration longest{};
    for (const auto& [queued, sent] : notices) {
        if (queued + seconds(3) > Start + seconds(120)) continue;  // not yet due
        ASSERT_NE(sent, TimePoint{}) << "a notice never went out";
        longest = std::max(longest, sent - queued);
    }
    EXPECT_LE(longest, seconds(2)) << std::chrono::duration<double>(longest).count();
    // Within the server's budget: never more than 4 lines, plus one per 2 s.
    for (std::size_t i = 0; i < sent_at.size(); ++i)
        for (std::size_t j = i; j < sent_at.size(); ++j)
            EXPECT_LE(static_cast<long>(j - i + 1), 4 + (sent_at[j] - sent_at[i]) / seconds(2))
                << i << " " << j;
}

// Three cases, each with a fresh queue, for when a notice may take the last token. What decides is
// whether another token will be back by the time the reading's next line can come.
TEST(OutputQueue, ABusyNoticeTakesTheLastTokenOnlyWhenTheReadingDoesNotNeedIt)
{
    {
        SCOPED_TRACE("just after a reading's line, the token is back before its next");
        OutputQueue queue(Start);
        queue.Registered(Start);
        ASSERT_TRUE(queue.Push("PRIVMSG #c :1", Lane::Reading, "", Start));
        ASSERT_TRUE(queue.Push("NOTICE a :busy", Lane::Notice, "a", Start));
        ASSERT_TRUE(queue.Push("NOTICE b :busy", Lane::Notice, "b", Start));
        ASSERT_EQ(PopAll(queue, Start).size(), 3u);  // one token left
        // The next token is due at 2 s and the reading's next line at about 2.05 s. The notice can
        // spend the last token at 0.1 s and the reading still finds one.
        const TimePoint at = Start + milliseconds(100);
        ASSERT_TRUE(queue.Push("NOTICE c :busy", Lane::Notice, "c", at));
        // NextDue has to agree with Pop here: if it named a later moment, a caller that sleeps
        // until then would send the notice late.
        EXPECT_EQ(queue.NextDue(at), at);
        EXPECT_EQ(PopAll(queue, at), Lines{"NOTICE c :busy"});
        // The reading's next line has its token when it comes.
        ASSERT_TRUE(queue.Push("PRIVMSG #c :2", Lane::Reading, "", Start + milliseconds(2050)));
        EXPECT_EQ(PopAll(queue, Start + milliseconds(2050)), Lines{"PRIVMSG #c :2"});
    }
    {
        SCOPED_TRACE("the token would not be back before the reading's next line");
        OutputQueue queue(Start, AnyTargets());
        queue.Registered(Start);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(queue.Push("PRIVMSG #c :" + std::to_string(i), Lane::Reading, "", Start));
        ASSERT_EQ(PopAll(queue, Start).size(), 4u);
        // The reading's line goes out 0.1 s after its token came, which shifts the reading against
        // the refill: tokens still come at 4 s and 6 s.
        const TimePoint at = Start + milliseconds(2100);
        ASSERT_TRUE(queue.Push("PRIVMSG #c :4", Lane::Reading, "", at));
        ASSERT_EQ(PopAll(queue, at).size(), 1u);  // the token of 2 s
        // A notice at 3.9 s: one token comes at 4 s, and the reading's next
        // line may come from 4.1 s, when no other would be there.
        ASSERT_TRUE(queue.Push("NOTICE n :busy", Lane::Notice, "n", Start + milliseconds(3900)));
        EXPECT_TRUE(PopAll(queue, Start + milliseconds(4000)).empty());
        // Had the notice taken the token of 4 s, the reading would have had to wait until 6 s. The
        // notice is therefore due at 6 s, when there would be two tokens if no reading took one.
        EXPECT_EQ(queue.NextDue(Start + milliseconds(4000)), Start + seconds(6));
        ASSERT_TRUE(queue.Push("PRIVMSG #c :5", Lane::Reading, "", Start + milliseconds(4150)));
        // The reading spends the token that was kept back from the notice at 4 s.
        EXPECT_EQ(PopAll(queue, Start + milliseconds(4150)), Lines{"PRIVMSG #c :5"});
    }
    {
        SCOPED_TRACE("no reading going out: one token is kept for its first line");
        OutputQueue queue(Start);
        queue.Registered(Start);
        for (const char* nick : {"a", "b", "c", "d"})
            ASSERT_TRUE(queue.Push("NOTICE " + std::string(nick) + " :busy", Lane::Notice, nick, Start));
        // With no reading under way there is no next line to reckon with, so the plain rule holds:
        // three of the four notices go and one token stays.
        EXPECT_EQ(PopAll(queue, Start).size(), 3u);
    }
}

// The lines are pushed in the reverse of the order they should leave in, so the result can only
// come from the lanes and not from the time of queuing.
TEST(OutputQueue, AReadingGoesBeforeRepliesAndNotices)
{
    OutputQueue queue(Start, AnyTargets());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Push("PRIVMSG #c :drain", Lane::Reading, "", Start));
    PopAll(queue, Start);  // one token left
    ASSERT_TRUE(queue.Push("NOTICE bob :busy", Lane::Notice, "bob", Start));
    ASSERT_TRUE(queue.Push("NOTICE bob :\x01VERSION x\x01", Lane::Notice, "bob", Start));
    ASSERT_TRUE(queue.Push("PRIVMSG #c :usage", Lane::Reply, "bob", Start));
    ASSERT_TRUE(queue.Push("PRIVMSG #c :line 1", Lane::Reading, "", Start));
    EXPECT_EQ(PopAll(queue, Start), Lines{"PRIVMSG #c :line 1"});
    // Tokens came back at 2 s and 4 s. The reply spends one, and the one left is too few for a
    // notice.
    EXPECT_EQ(PopAll(queue, Start + seconds(4)), (Lines{"PRIVMSG #c :usage"}));
    // The token left over and those of 6, 8 and 10 s make four, enough for both notices. They go
    // in the order they were queued, and differing text keeps them apart although both are for
    // bob.
    EXPECT_EQ(PopAll(queue, Start + seconds(10)),
              (Lines{"NOTICE bob :busy", "NOTICE bob :\x01VERSION x\x01"}));
}

// A busy notice to someone with no reading lately goes before a reading's
// line, on the last token too (a Notice needs two), within its share of the
// budget (four at once, then one each 4 s) and not while a sender logged in
// waits; the plug-in is asked for a reading's next line only once the lines
// that go before it are out.
TEST(OutputQueue, PleaseWaitGoesFirstWithinItsShareAndTheReadingGivesWay)
{
    OutputQueue queue(Start, AnyTargets());
    queue.Registered(Start);
    EXPECT_EQ(queue.ReadingRoomAt(Start), Start) << "nothing waits";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Push("PRIVMSG #c :filler", Lane::Reply, "x", Start));
    EXPECT_EQ(PopAll(queue, Start).size(), 3u);  // one token left
    ASSERT_TRUE(queue.Push("NOTICE amy :wait", Lane::PleaseWait, "amy", Start));
    // The notice has its token now: it goes in this tick, before any line
    // the plug-in gives now, so there is room now (no wake-up again at once).
    EXPECT_EQ(queue.ReadingRoomAt(Start), Start) << "the notice goes first, in this tick";
    EXPECT_EQ(PopAll(queue, Start), Lines{"NOTICE amy :wait"});
    // The bucket is empty now, yet there is room at once: ReadingRoomAt looks at the lines waiting
    // ahead, and with none queued it does not wait for a token.
    EXPECT_EQ(queue.ReadingRoomAt(Start), Start);

    ASSERT_TRUE(queue.Push("PRIVMSG #c :reading", Lane::Reading, "", Start));
    ASSERT_TRUE(queue.Push("NOTICE bob :wait", Lane::PleaseWait, "bob", Start));
    // Bob's notice uses the token of 2 s and the waiting reading that of 4 s, so a further reading
    // line has room only from 4 s.
    EXPECT_EQ(queue.ReadingRoomAt(Start), Start + seconds(4)) << "a token for each";
    EXPECT_EQ(PopAll(queue, Start + seconds(2)), Lines{"NOTICE bob :wait"});
    queue.set_prompt_notices(PromptNotices::None);
    ASSERT_TRUE(queue.Push("NOTICE cat :wait", Lane::PleaseWait, "cat", Start + seconds(2)));
    // With prompt notices off, cat's notice no longer counts as going ahead. Only the queued
    // reading does, and it goes on the token of 4 s.
    EXPECT_EQ(queue.ReadingRoomAt(Start + seconds(2)), Start + seconds(4)) << "the reading's line alone";
    EXPECT_EQ(PopAll(queue, Start + seconds(4)), Lines{"PRIVMSG #c :reading"}) << "a sender logged in waits";
    queue.set_prompt_notices(PromptNotices::All);

    // One who asks again after a reading of their own is told at once too,
    // but not ahead of a newcomer's reading; a newcomer's notice still is.
    queue.Reset(Start);
    queue.Registered(Start);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Push("PRIVMSG #c :filler", Lane::Reply, "x", Start));
    ASSERT_EQ(PopAll(queue, Start).size(), 3u);  // one token left
    queue.set_prompt_notices(PromptNotices::NotAgain);
    ASSERT_TRUE(queue.Push("NOTICE hog :wait", Lane::PleaseWaitAgain, "hog", Start));
    ASSERT_TRUE(queue.Push("PRIVMSG amy :first", Lane::Reading, "", Start));
    EXPECT_EQ(queue.ReadingRoomAt(Start), Start) << "the reading's line alone, on the last token, now";
    EXPECT_EQ(PopAll(queue, Start), Lines{"PRIVMSG amy :first"});
    // Dan's notice is queued after hog's but takes the token of 2 s, because NotAgain holds back
    // the PleaseWaitAgain lane and not PleaseWait.
    ASSERT_TRUE(queue.Push("NOTICE dan :wait", Lane::PleaseWait, "dan", Start));
    EXPECT_EQ(PopAll(queue, Start + seconds(2)), Lines{"NOTICE dan :wait"}) << "a newcomer's, ahead";
    queue.set_prompt_notices(PromptNotices::All);
    ASSERT_TRUE(queue.Push("PRIVMSG amy :second", Lane::Reading, "", Start + seconds(2)));
    EXPECT_EQ(PopAll(queue, Start + seconds(4)), Lines{"NOTICE hog :wait"})
        << "once her reading is under way";
    EXPECT_EQ(PopAll(queue, Start + seconds(6)), Lines{"PRIVMSG amy :second"});

    // It gives way for one reading's time at most.
    queue.set_prompt_notices(PromptNotices::NotAgain);
    ASSERT_TRUE(queue.Push("NOTICE hog :wait again", Lane::PleaseWaitAgain, "hog", Start + seconds(6)));
    // Five readings, one more than can leave before hog's wait ends. They take the tokens of 8,
    // 10, 12 and 14 s, and the fifth is still queued at 16 s, so the notice is seen to pass a
    // waiting reading.
    for (int line = 0; line < 5; ++line)
        ASSERT_TRUE(
            queue.Push("PRIVMSG ann :" + std::to_string(line), Lane::Reading, "", Start + seconds(6)));
    for (int line = 0; line < 4; ++line)
        EXPECT_EQ(PopAll(queue, Start + seconds(8 + 2 * line)),
                  Lines{"PRIVMSG ann :" + std::to_string(line)});
    EXPECT_EQ(queue.NextDue(Start + seconds(15)), Start + seconds(16));
    EXPECT_EQ(PopAll(queue, Start + seconds(16)), Lines{"NOTICE hog :wait again"})
        << "10 s after it was queued";
    EXPECT_EQ(PopAll(queue, Start + seconds(18)), Lines{"PRIVMSG ann :4"});
    queue.set_prompt_notices(PromptNotices::All);

    // Past its share, a please-wait goes as a notice, leaving a reading the
    // last token.
    queue.Reset(Start);
    queue.Registered(Start);
    // Six notices against a share of four: four leave at once and empty both the share and the
    // bucket. At 2 s the one token is too few for a plain notice; at 4 s one more goes, and the
    // token left does not let the sixth follow.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(queue.Push("NOTICE n" + std::to_string(i) + " :wait", Lane::PleaseWait, "n", Start));
    EXPECT_EQ(PopAll(queue, Start).size(), 4u);
    EXPECT_EQ(PopAll(queue, Start + seconds(2)), Lines{}) << "one token, and the share spent";
    EXPECT_EQ(PopAll(queue, Start + seconds(4)).size(), 1u) << "the share's next";
}

// Push returns true for a repeat as well, so true means that the line is taken care of, not that
// another entry was added.
TEST(OutputQueue, TheSameNoticeQueuedTwiceGoesOnce)
{
    OutputQueue queue(Start);
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(queue.Push("NOTICE bob :busy", Lane::Notice, "bob", Start));
    ASSERT_TRUE(queue.Push("NOTICE amy :busy", Lane::Notice, "amy", Start));
    EXPECT_EQ(PopAll(queue, Start), (Lines{"NOTICE bob :busy", "NOTICE amy :busy"}));
}

TEST(OutputQueue, PongAndQuitNeverWaitAndHaveRoomOfTheirOwn)
{
    // The four replies fill chat_room exactly, and the readings pushed after them are still
    // accepted, as they have room of their own. PONG and QUIT must then be accepted too.
    OutputQueue queue(Start, {.chat_room = 4});
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(queue.Push("PRIVMSG #c :x" + std::to_string(i), Lane::Reply, "f", Start));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(queue.Push("PRIVMSG #c :y" + std::to_string(i), Lane::Reading, "", Start));
    PopAll(queue, Start);  // the chat bucket is empty now
    ASSERT_TRUE(queue.Push("PONG :irc.example", OutputQueue::LaneOf("PONG :irc.example"), "", Start));
    ASSERT_TRUE(queue.Push("QUIT :bye", OutputQueue::LaneOf("QUIT :bye"), "", Start));
    // Ten milliseconds bring no token back with an interval of 2 s, so both lines have to leave
    // without one.
    EXPECT_EQ(PopAll(queue, Start + milliseconds(10)), (Lines{"PONG :irc.example", "QUIT :bye"}));
}

// The first word has to match as a whole: "PONGO x" is not a PONG, and a PONG inside the text of a
// message does not count either.
TEST(OutputQueue, LaneOfWhatTheBotSaysItself)
{
    struct Row {
        const char* line;
        Lane lane;
    };
    const Row rows[] = {{"PONG :x", Lane::Priority}, {"PONG", Lane::Priority},
                        {"QUIT", Lane::Priority},    {"QUIT :bye", Lane::Priority},
                        {"PONGO x", Lane::Control},  {"JOIN #c", Lane::Control},
                        {"NICK cp", Lane::Control},  {"PRIVMSG #c :PONG", Lane::Control},
                        {"PING :x", Lane::Control}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(OutputQueue::LaneOf(row.line), row.lane);
    }
}

// Before Registered, control lines draw on a bucket apart from the chat one. Seven lines can
// therefore leave at the same moment: three on the registration burst and four readings on the
// chat burst.
TEST(OutputQueue, RegistrationHasAQuickerBucketOfItsOwn)
{
    OutputQueue queue(Start,
                      {.registration_burst = 3, .registration_interval = seconds(1), .target_gap = {}});
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.Push("PRIVMSG #c :x", Lane::Reading, "", Start));
    for (const char* line : {"CAP LS 302", "NICK cp", "USER cp 0 * :cp", "CAP END"})
        ASSERT_TRUE(queue.Push(line, Lane::Control, "", Start));
    EXPECT_EQ(PopAll(queue, Start), (Lines{"CAP LS 302", "NICK cp", "USER cp 0 * :cp", "PRIVMSG #c :x",
                                           "PRIVMSG #c :x", "PRIVMSG #c :x", "PRIVMSG #c :x"}));
    // The fourth control line waits only for its own bucket, which refills after 1 s here; the
    // chat bucket would have nothing before 2 s.
    EXPECT_EQ(queue.NextDue(Start), Start + seconds(1));
    EXPECT_EQ(PopAll(queue, Start + seconds(1)), Lines{"CAP END"});
}

TEST(OutputQueue, OnceRegisteredEveryLaneDrawsOnOneBudget)
{
    // What the server sees: never more than the burst at once, then one
    // line per interval, whichever lanes the lines come from.
    OutputQueue queue(Start, {.burst = 4, .interval = seconds(2)});
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(queue.Push("CAP REQ :x" + std::to_string(i), Lane::Control, "", Start));
    PopAll(queue, Start);  // registration, counted apart
    queue.Registered(Start + seconds(1));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(queue.Push("JOIN #c" + std::to_string(i), Lane::Control, "", Start));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(queue.Push("PRIVMSG #c :" + std::to_string(i), Lane::Reading, "", Start));
    ASSERT_TRUE(queue.Push("NOTICE n :busy", Lane::Notice, "n", Start));
    ASSERT_TRUE(queue.Push("PONG :t", Lane::Priority, "", Start));
    struct Step {
        const char* name;
        Duration at;
        Lines sent;
    };
    // Five lines leave at 1 s on a burst of four, because PONG spends no token: the three JOINs
    // and the first reading use up all four. At 7 s the notice finds one token and needs two,
    // which are there at 9 s.
    const Step steps[] = {
        {"the burst, PONG first and JOINs before chat",
         seconds(1),
         {"PONG :t", "JOIN #c0", "JOIN #c1", "JOIN #c2", "PRIVMSG #c :0"}},
        {"nothing before the interval", milliseconds(2999), {}},
        {"one line per interval", seconds(3), {"PRIVMSG #c :1"}},
        {"the next", seconds(5), {"PRIVMSG #c :2"}},
        {"the notice leaves the last token to a reading", seconds(7), {}},
        {"then it goes", seconds(9), {"NOTICE n :busy"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(PopAll(queue, Start + step.at), step.sent);
    }
}

// The only token goes on the JOIN, so the forty pushes that follow all meet a queue that cannot
// send. They come down to two entries, one for each text.
TEST(OutputQueue, AControlLineAlreadyWaitingIsQueuedOnce)
{
    OutputQueue queue(Start, {.burst = 1, .interval = seconds(2)});
    queue.Registered(Start);
    ASSERT_TRUE(queue.Push("JOIN #a", Lane::Control, "", Start));
    PopAll(queue, Start);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(queue.Push("ISON bot", Lane::Control, "", Start));
        ASSERT_TRUE(queue.Push("MONITOR + bot", Lane::Control, "", Start));
    }
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(PopAll(queue, Start + seconds(2)), Lines{"ISON bot"});
    // Once sent, the same line may be asked for again.
    ASSERT_TRUE(queue.Push("ISON bot", Lane::Control, "", Start + seconds(2)));
    // Only lines still waiting count as repeats. MONITOR is left from before and ISON is queued
    // anew, which makes two.
    EXPECT_EQ(queue.size(), 2u);
}

TEST(OutputQueue, ResetEmptiesEveryLaneAndRefillsTheBuckets)
{
    OutputQueue queue(Start, AnyTargets());
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(queue.Push("PRIVMSG #c :x", Lane::Reading, "", Start));
    ASSERT_TRUE(queue.Push("PONG :x", Lane::Priority, "", Start));
    PopAll(queue, Start);
    // Two readings are left over and the bucket is empty. Without the refill nothing could leave
    // at 1 s, as the next token would come at 2 s.
    queue.Reset(Start + seconds(1));
    EXPECT_TRUE(queue.empty());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.Push("PRIVMSG #c :y", Lane::Reading, "", Start));
    EXPECT_EQ(PopAll(queue, Start + seconds(1)).size(), 4u);
}

// When time runs backwards the bucket must count again from the earlier moment. If it kept
// counting from Start, the next token would come only at Start + 2 s, 32 s after the clock was set
// back.
TEST(OutputQueue, ClockSetBackSendsNothingEarly)
{
    OutputQueue queue(Start, AnyTargets());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.Push("PRIVMSG #c :x", Lane::Reading, "", Start));
    PopAll(queue, Start);
    // This pop is also what shows the queue the earlier time; the 2 s to the next token run from
    // here and end at Start - 28 s.
    EXPECT_TRUE(PopAll(queue, Start - seconds(30)).empty());
    EXPECT_TRUE(PopAll(queue, Start - seconds(29)).empty());
    EXPECT_EQ(PopAll(queue, Start - seconds(28)).size(), 1u);
}

// NextDue tells a caller how long it may sleep: no value when the queue is empty, the moment asked
// about when a line can go already, and otherwise the moment its token comes.
TEST(OutputQueue, NextDueIsWhenTheFirstWaitingLineMayGo)
{
    OutputQueue queue(Start);
    EXPECT_FALSE(queue.NextDue(Start)) << "nothing waits";
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.Push("PRIVMSG #c :x", Lane::Reading, "", Start));
    EXPECT_EQ(queue.NextDue(Start), Start);
    PopAll(queue, Start);
    EXPECT_EQ(queue.NextDue(Start + seconds(1)), Start + seconds(2));
    ASSERT_TRUE(queue.Push("PONG :x", Lane::Priority, "", Start));
    // The PONG needs no token, so it is due at once, ahead of the reading that waits for 2 s. The
    // answer is the moment asked about, not the earlier time it was pushed.
    EXPECT_EQ(queue.NextDue(Start + seconds(1)), Start + seconds(1));
}

}  // namespace
}  // namespace biocompat::bot
