// Whom the real plug-in's lines reach through a session, with names that
// Windows-1251 cannot write: to the plug-in "ünal" and "ïnal" are both
// "?nal", and "#müller-1" is "#m?ller-1". Each reading goes to who asked, to
// its last line, whoever talks meanwhile; a reading cut by a lost connection
// goes to nobody on the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "plugin_session.h"

namespace biocompat::bot {
namespace {

using plugin_session::PluginSessionTest;

class ReplyTargetsSessionTest : public PluginSessionTest {
protected:
    // Which of the reading's lines went to target, in the order sent.
    std::vector<int> ReadingLinesTo(const std::string& target) const
    {
        std::vector<int> lines;
        for (const Sent& sent : sent_)
            for (int i = 0; i < 3; ++i)
                if (sent.line == "PRIVMSG " + target + " :" + biocompat::testing::ExampleReading[i])
                    lines.push_back(i);
        return lines;
    }
    // Lines of the reading sent to anyone at all.
    int ReadingLinesSent() const
    {
        int count = 0;
        for (const Sent& sent : sent_)
            for (const std::string& line : biocompat::testing::ExampleReading)
                count += sent.line.ends_with(" :" + line);
        return count;
    }
    // Ticks until the reading's first line has gone to target (the plug-in
    // gives it once 2 s have passed since its last call), 5 s at most.
    void RunUntilFirstLineTo(const std::string& target)
    {
        for (int step = 0; step < 100 && ReadingLinesTo(target).empty(); ++step)
            RunUntil(now_ + milliseconds(50));
    }
    // A reply to a name as the plug-in wrote it, not as the network does.
    std::vector<std::string> SentToPlaceholders() const
    {
        std::vector<std::string> lines;
        for (const Sent& sent : sent_) {
            const auto target = sent.line.substr(0, sent.line.find(" :"));
            if ((target.starts_with("PRIVMSG ") || target.starts_with("NOTICE ")) &&
                target.find('?') != std::string::npos)
                lines.push_back(sent.line);
        }
        return lines;
    }
};

const std::vector<int> WholeReading{0, 1, 2};

// ünal asks in private; while the reading's lines come out, others speak.
TEST_F(ReplyTargetsSessionTest, AReadingGoesToWhoAskedWhoeverSpeaksMeanwhile)
{
    std::vector<std::string> forty;
    for (int i = 0; i < 40; ++i)
        forty.push_back(":other" + std::to_string(i) + "!~o@o" + std::to_string(i) +
                        ".example PRIVMSG cpbot :hello there");
    struct Row {
        const char* name;
        std::vector<std::string> meanwhile;  // between the first line and the second
    };
    const Row rows[] = {
        {"ïnal says hello in private", {":ïnal!~i@i.example PRIVMSG cpbot :hello"}},
        {"ïnal says hello in the channel", {":ïnal!~i@i.example PRIVMSG #chan :hello"}},
        {"40 private messages from others", forty},
        {"ïnal, then 40 others",
         [&] {
             std::vector<std::string> lines{":ïnal!~i@i.example PRIVMSG cpbot :hello"};
             lines.insert(lines.end(), forty.begin(), forty.end());
             return lines;
         }()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        End();
        Begin({});
        Feed(":ünal!~u@u.example PRIVMSG cpbot :" + biocompat::testing::ExampleRequest);
        RunUntilFirstLineTo("ünal");
        ASSERT_EQ(ReadingLinesTo("ünal"), std::vector<int>{0});
        const Duration step = milliseconds(1500) / static_cast<int>(row.meanwhile.size());
        for (const std::string& line : row.meanwhile) {
            Feed(line);
            RunUntil(now_ + step);
        }
        RunUntil(now_ + seconds(10));
        EXPECT_EQ(ReadingLinesTo("ünal"), WholeReading);
        EXPECT_EQ(ReadingLinesTo("ïnal"), std::vector<int>{});
        EXPECT_EQ(SentToPlaceholders(), std::vector<std::string>{});
    }
}

// The connection is lost after the first line; on the next one the name is
// someone else's (or the same person's: the bot cannot tell). The rest of
// the reading goes to nobody, and the next request is answered in full.
TEST_F(ReplyTargetsSessionTest, AReadingCutByALostConnectionGoesToNobodyOnTheNext)
{
    Feed(":ünal!~u@u.example PRIVMSG cpbot :" + biocompat::testing::ExampleRequest);
    RunUntilFirstLineTo("ünal");
    ASSERT_EQ(ReadingLinesTo("ünal"), std::vector<int>{0});

    sent_.clear();
    now_ += milliseconds(300);  // the jitter and the new registration
    Connect();
    Feed(":ünal!~x@elsewhere.example PRIVMSG cpbot :hi");
    Feed(":ïnal!~i@i.example PRIVMSG cpbot :hi");
    RunUntil(now_ + seconds(12));
    EXPECT_EQ(ReadingLinesSent(), 0) << "lines 2 and 3 are dropped";
    EXPECT_EQ(SentToPlaceholders(), std::vector<std::string>{});

    Feed(":ünal!~x@elsewhere.example PRIVMSG cpbot :" + biocompat::testing::ExampleRequest);
    RunUntil(now_ + seconds(10));
    EXPECT_EQ(ReadingLinesTo("ünal"), WholeReading) << "a request of this connection";
}

// Twenty channels the plug-in knows as "#m?ller-N", chat at 20 lines a
// second from a crowd in the channels where nobody asked, and three readings
// asked for in turn: every line of each reaches the channel it was asked in,
// and nothing else.
TEST_F(ReplyTargetsSessionTest, BusyChannelsWithLookAlikeNamesGetEveryLineOfTheirReadings)
{
    std::vector<std::string> channels;
    for (int n = 1; n <= 20; ++n) channels.push_back("#müller-" + std::to_string(n));
    End();
    Begin({}, "multi-prefix", channels);
    const TimePoint begin = now_;
    struct Ask {
        Duration at;
        std::string nick, channel;
    };
    const Ask asks[] = {
        {seconds(1), "ünal", "#müller-3"},
        {seconds(11), "ïnal", "#müller-11"},
        {seconds(21), "anna", "#müller-17"},
    };
    std::vector<std::string> quiet;
    for (const std::string& channel : channels)
        if (std::none_of(std::begin(asks), std::end(asks),
                         [&](const Ask& ask) { return ask.channel == channel; }))
            quiet.push_back(channel);
    std::size_t next_ask = 0;
    for (int tick = 0; tick < 20 * 35; ++tick) {  // 35 s of chat, one line each 50 ms
        RunUntil(begin + milliseconds(50) * tick);
        if (next_ask < std::size(asks) && now_ - begin >= asks[next_ask].at) {
            const Ask& ask = asks[next_ask++];
            Feed(":" + ask.nick + "!~a@a.example PRIVMSG " + ask.channel + " :" +
                 biocompat::testing::ExampleRequest);
        }
        // 200 talkers, each on a host of their own and once every 10 s, in
        // the other channels in turn.
        const std::string talker = std::to_string(tick % 200);
        Feed(":talker" + talker + "!~t@t" + talker + ".example PRIVMSG " + quiet[tick % quiet.size()] +
             " :just chatting, line " + std::to_string(tick));
    }
    RunUntil(now_ + seconds(10));
    for (const Ask& ask : asks) {
        SCOPED_TRACE(ask.channel);
        EXPECT_EQ(ReadingLinesTo(ask.channel), WholeReading);
    }
    EXPECT_EQ(ReadingLinesSent(), 9) << "no line of a reading anywhere else";
    EXPECT_EQ(SentToPlaceholders(), std::vector<std::string>{});
}

}  // namespace
}  // namespace biocompat::bot
