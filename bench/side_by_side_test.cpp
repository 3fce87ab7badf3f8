// The side-by-side run's reading of /proc and its table.
#include <gtest/gtest.h>
#include <unistd.h>

#include "figure_table.h"
#include "loopback_capture.h"
#include "process_load.h"

namespace biocompat::bench {
namespace {

// The result is the sum of the two counters, 1200 + 34 = 1234, and it exists only when both lines
// are found and read. The text holding just the nonvoluntary line contains the voluntary key as
// its tail, so a plain substring search would wrongly find both.
TEST(ProcessLoad, ContextSwitchesAddBothKinds)
{
    const char* status =
        "Name:\tznc\n"
        "Threads:\t1\n"
        "voluntary_ctxt_switches:\t1200\n"
        "nonvoluntary_ctxt_switches:\t34\n";
    EXPECT_EQ(ParseContextSwitches(status), 1234);
    // A key that only ends like the one wanted is not it.
    EXPECT_EQ(ParseContextSwitches("nonvoluntary_ctxt_switches:\t34\n"), std::nullopt);
    // One unreadable count drops the whole result; a partial sum of 3 would pass for a real, very
    // low figure.
    EXPECT_EQ(ParseContextSwitches("voluntary_ctxt_switches:\tx\nnonvoluntary_ctxt_switches:\t3\n"),
              std::nullopt);
}

TEST(ProcessLoad, CpuFromSchedstatAndFromStat)
{
    // Linux gives time on the CPU in nanoseconds as the first schedstat field, so 4500000 becomes
    // 0.0045 s; the other two fields play no part.
    EXPECT_DOUBLE_EQ(*ParseSchedstatSeconds("4500000 120000 7\n"), 0.0045);
    EXPECT_EQ(ParseSchedstatSeconds(""), std::nullopt);
    // A command name with a blank and a parenthesis of its own; utime 7, stime 3.
    const char* stat = "42 (a b) c) S 1 42 42 0 -1 4194560 100 0 0 0 7 3 0 0 20 0 1 0 5 1000 10";
    // The name field may itself hold blanks and parentheses, so fields can only be counted from
    // the last closing one. 7 + 3 ticks at 100 a second make 0.10 s.
    EXPECT_DOUBLE_EQ(*ParseStatCpuSeconds(stat, 100), 0.10);
    // The line ends before the two time fields, which gives no value rather than zero.
    EXPECT_EQ(ParseStatCpuSeconds("42 (short) S 1 2", 100), std::nullopt);
}

TEST(ProcessLoad, ReadsItsOwnProcess)
{
    // Both counters run from the start of the process, so only the difference between two readings
    // means anything.
    const auto before = ReadProcessLoad(getpid());
    ASSERT_TRUE(before);
    volatile double sink = 0;
    // The volatile sink keeps the compiler from removing the loop. The CPU time has to grow
    // strictly between the readings, so real work is needed.
    for (int i = 0; i < 5'000'000; ++i) sink = sink + i;
    usleep(1000);  // a voluntary switch at least
    const auto after = ReadProcessLoad(getpid());
    ASSERT_TRUE(after);
    EXPECT_GT(after->context_switches, before->context_switches);
    EXPECT_GT(after->cpu_seconds, before->cpu_seconds);
    // 60 more switches over 60 seconds make one wake-up a second.
    EXPECT_DOUBLE_EQ(WakeUpsPerSecond({100, 0}, {160, 0}, 60), 1.0);
}

// A row with fixed name, unit and two decimals, so that cases differ only in what they test. The
// first entry of bots is ours and the rest are peers; without a goal argument the row has no fixed
// goal.
FigureRow Row(std::vector<Measured> bots, std::optional<double> goal = std::nullopt)
{
    return {"figure", "s", 2, std::move(bots), goal};
}

TEST(FigureTable, BestPeerAndRatio)
{
    using M = Measured;
    struct Case {
        const char* name;
        FigureRow row;
        std::optional<std::size_t> best;
        const char* ratio;
    };
    // The best peer is an index into bots, and the ratio is ours divided by it: 2 against 4 and 1
    // gives index 2 and 2.00. A bound on the peer's side puts ~ before the ratio, as in 3 / 300. A
    // LaterThan peer loses even to a larger exact value, because its real time has no upper limit.
    // A zero peer gives "-" instead of a division.
    const Case cases[] = {
        {"lowest peer", Row({M::Exactly(2), M::Exactly(4), M::Exactly(1)}), 2, "2.00"},
        {"ours never counts as a peer", Row({M::Exactly(0.5), M::Exactly(1)}), 1, "0.50"},
        {"a bound marks the ratio", Row({M::Exactly(3), M::NoLaterThan(1.5)}), 1, "~2.00"},
        {"not back loses to any return", Row({M::Exactly(3), M::LaterThan(1), M::Exactly(9)}), 2, "0.33"},
        {"every peer not back", Row({M::Exactly(3), M::LaterThan(300)}), 1, "~0.01"},
        {"unmeasured peers are skipped", Row({M::Exactly(3), M{}, M::Exactly(6)}), 2, "0.50"},
        {"no peer", Row({M::Exactly(3), M{}}), std::nullopt, "-"},
        {"ours not measured", Row({M{}, M::Exactly(1)}), 1, "-"},
        {"best peer at zero", Row({M::Exactly(3), M::Exactly(0)}), 1, "-"},
        {"highest peer, where higher is better",
         [] {
             // Highest wins here, so 10.0 at index 2 is the best peer and 4.67 / 10.0 rounds to
             // 0.47. With the flag unset, 8.33 at index 1 would be picked.
             FigureRow row = Row({M::Exactly(4.67), M::Exactly(8.33), M::Exactly(10.0), M::Exactly(9.67)});
             row.higher_better = true;
             return row;
         }(),
         2, "0.47"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BestPeer(c.row), c.best);
        EXPECT_EQ(RatioText(c.row), c.ratio);
    }
}

TEST(FigureTable, Goals)
{
    using M = Measured;
    const auto ranged = [](std::vector<double> rounds) { return M::MedianOf(std::move(rounds)); };
    // Sets the goal of matching the best peer and leaves the fixed goal empty.
    const auto against_best = [](std::vector<Measured> bots) {
        FigureRow row = Row(std::move(bots));
        row.goal_best_peer = true;
        return row;
    };
    struct Case {
        const char* name;
        FigureRow row;
        Goal goal;
    };
    // Reaching a fixed goal exactly is enough. LaterThan(0.5) misses a goal of 1.0 although 0.5 is
    // smaller, since the bot was still away at that time. Against a peer, a worse median is missed
    // only when the ranges are apart: a low of 0.43 over a high of 0.42 misses, while touching at
    // 0.42 is met. The peer is chosen by its median, so 0.20-0.35 is the range to meet, not the
    // wide 0.10-0.70.
    const Case cases[] = {
        {"at the goal", Row({M::Exactly(1.0)}, 1.0), Goal::Met},
        {"over it", Row({M::Exactly(1.01)}, 1.0), Goal::Missed},
        {"back before it was seen, in time", Row({M::NoLaterThan(0.5)}, 1.0), Goal::Met},
        {"not back when the wait ended", Row({M::LaterThan(0.5)}, 1.0), Goal::Missed},
        {"ours not measured", Row({M{}}, 1.0), Goal::NotMeasured},
        {"no bots at all", Row({}, 1.0), Goal::NotMeasured},
        {"no goal", Row({M{}}), Goal::None},
        {"a tie with the best peer", against_best({M::Exactly(0.5), M::Exactly(0.5), M::Exactly(0.9)}),
         Goal::Met},
        {"a peer better, no ranges", against_best({M::Exactly(0.5), M::Exactly(0.9), M::Exactly(0.49)}),
         Goal::Missed},
        {"every peer not back", against_best({M::Exactly(3), M::LaterThan(300)}), Goal::Met},
        {"ours not measured beside a peer", against_best({M{}, M::Exactly(1)}), Goal::NotMeasured},
        {"no peer measured", against_best({M::Exactly(3), M{}}), Goal::NotMeasured},
        // The medians of a flapping run: 0.26 against 0.25, ranges overlapping.
        {"a worse median inside the peer's range",
         against_best({ranged({0.18, 0.26, 0.26, 0.31, 0.33}), ranged({0.21, 0.25, 0.25, 0.30, 0.42})}),
         Goal::Met},
        {"ranges apart",
         against_best({ranged({0.43, 0.50, 0.52, 0.55, 0.60}), ranged({0.21, 0.25, 0.25, 0.30, 0.42})}),
         Goal::Missed},
        {"ranges touching", against_best({ranged({0.42, 0.5, 0.6}), ranged({0.2, 0.3, 0.42})}), Goal::Met},
        {"the goal against the lowest median, not the lowest low",
         against_best({ranged({0.40, 0.45, 0.50}), ranged({0.10, 0.60, 0.70}), ranged({0.20, 0.30, 0.35})}),
         Goal::Missed},
        // Against one named peer: the best of the others does not count.
        {"against a named peer that is not the best",
         [&] {
             // Index 1 has the median 2.6 and ours is 2.1. Measured against index 2 the row would
             // miss, as our low of 2.0 lies above its high of 1.2.
             FigureRow row = Row({ranged({2.0, 2.1, 2.2}), ranged({2.5, 2.6, 2.7}), ranged({1.0, 1.1, 1.2})});
             row.goal_peer = 1;
             return row;
         }(),
         Goal::Met},
        {"slower than the named peer",
         [&] {
             // Our low of 2.8 lies just above the named peer's high of 2.7, so the ranges are
             // apart; being faster than the third bot does not help.
             FigureRow row = Row({ranged({2.8, 2.9, 3.0}), ranged({2.5, 2.6, 2.7}), ranged({3.5, 3.6, 3.7})});
             row.goal_peer = 1;
             return row;
         }(),
         Goal::Missed},
        {"the named peer not measured",
         [&] {
             // The measured bot at index 2 does not stand in for the named one.
             FigureRow row = Row({M::Exactly(1), M{}, M::Exactly(2)});
             row.goal_peer = 1;
             return row;
         }(),
         Goal::NotMeasured},
        // Readings a minute: higher is better, the goal a floor.
        {"a floor reached",
         [&] {
             FigureRow row = Row({M::Exactly(7.2)}, 7.2);
             row.higher_better = true;
             return row;
         }(),
         Goal::Met},
        {"under the floor",
         [&] {
             // Even the best round, 5.0, is under 7.2. Read as lower is better, the same row would
             // be met, so this case depends on the flag.
             FigureRow row = Row({ranged({4.3, 4.67, 5.0})}, 7.2);
             row.higher_better = true;
             return row;
         }(),
         Goal::Missed},
        {"fewer than the best peer, ranges apart",
         [&] {
             // The best peer is the last, with the range 9.7-10.0; our best round of 5.0 does not
             // reach its low.
             FigureRow row =
                 against_best({ranged({4.3, 4.67, 5.0}), ranged({8.0, 8.3, 8.7}), ranged({9.7, 10.0, 10.0})});
             row.higher_better = true;
             return row;
         }(),
         Goal::Missed},
        {"level with the best peer within its range",
         [&] {
             // Our median of 9.7 is under the peer's 10.0, but 9.3-10.0 overlaps 9.7-10.0, which
             // counts as level.
             FigureRow row =
                 against_best({ranged({9.3, 9.7, 10.0}), ranged({8.0, 8.3, 8.7}), ranged({9.7, 10.0, 10.0})});
             row.higher_better = true;
             return row;
         }(),
         Goal::Met},
        // A peer that did not start is no goal met, whoever else ran.
        {"a peer missing where every peer counts",
         [&] {
             // 0.2 beats the 0.9 that was measured, so without every_peer the empty entry would be
             // skipped and the goal met.
             FigureRow row = against_best({M::Exactly(0.2), M{}, M::Exactly(0.9)});
             row.every_peer = true;
             return row;
         }(),
         Goal::NotMeasured},
        {"the same row, every peer there",
         [&] {
             FigureRow row = against_best({M::Exactly(0.2), M::Exactly(0.3), M::Exactly(0.9)});
             row.every_peer = true;
             return row;
         }(),
         Goal::Met},
        {"a fixed goal and the best peer both",
         [&] {
             // Both goals are set on one row, and 1.5 is over the fixed 1.0 as well as over the
             // peer's 1.0.
             FigureRow row = against_best({M::Exactly(1.5), M::Exactly(1.0)});
             row.goal = 1.0;
             return row;
         }(),
         Goal::Missed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckGoal(c.row), c.goal);
    }
}

TEST(FigureTable, MedianWithItsRange)
{
    // The rounds come unsorted; in order they are 0.18, 0.21, 0.27, 0.30, 0.33, and the third is
    // the median.
    const Measured median = Measured::MedianOf({0.33, 0.18, 0.27, 0.30, 0.21});
    EXPECT_EQ(median.kind, Measured::Kind::Value);
    EXPECT_DOUBLE_EQ(median.value, 0.27);
    EXPECT_DOUBLE_EQ(median.low, 0.18);
    EXPECT_DOUBLE_EQ(median.high, 0.33);
    EXPECT_EQ(FormatMeasured(median, 2), "0.27 (0.18-0.33)");
    // When low and high are equal the range is left out of the text.
    EXPECT_EQ(FormatMeasured(Measured::MedianOf({0.5, 0.5}), 2), "0.50");
}

TEST(FigureTable, RendersAlignedColumns)
{
    using M = Measured;
    const std::string table =
        RenderTable({"biocompat", "ZNC"}, {Row({M::Exactly(2), M::NoLaterThan(0.25)}, 1.0),
                                           Row({M::LaterThan(300), M{}}), Row({M{}, M::Exactly(1)}, 1.0)});
    // Columns are padded by characters, not bytes: ≤ takes three bytes in UTF-8 but one place. The
    // ratio 2 / 0.25 carries ~ because the peer's figure is a bound. The row without a goal ends
    // after its ratio, with no trailing blanks.
    EXPECT_EQ(table,
              "figure      biocompat    ZNC  best peer  ours/best   goal\n"
              "figure (s)       2.00  ≤0.25        ZNC      ~8.00  ≤1.00        MISSED\n"
              "figure (s)    >300.00      -          -          -\n"
              "figure (s)          -   1.00        ZNC          -  ≤1.00  NOT MEASURED\n");
}

// An IPv4 packet of TCP from one port to another with data.
std::string Packet(std::uint16_t from, std::uint16_t to, std::string_view data, int tcp_words = 5)
{
    // The header length is given in 32-bit words: 5 is the bare 20 bytes, and 8 leaves 12 bytes of
    // options, here zero.
    std::string tcp(static_cast<std::size_t>(tcp_words) * 4, '\0');
    // Ports are in network byte order, high byte first: 6667 is stored as 0x1A, 0x0B.
    tcp[0] = static_cast<char>(from >> 8), tcp[1] = static_cast<char>(from & 0xFF);
    tcp[2] = static_cast<char>(to >> 8), tcp[3] = static_cast<char>(to & 0xFF);
    // The header length sits in the upper four bits of this byte, which is how a parser finds
    // where the data starts.
    tcp[12] = static_cast<char>(tcp_words << 4);
    std::string ip(20, '\0');
    // Version 4 in the upper half, a header of 5 words in the lower.
    ip[0] = 0x45;
    // The total covers both headers and the data: 20 + 32 + 8 = 60 for the PING packet below.
    // Checksums stay zero.
    const std::size_t total = ip.size() + tcp.size() + data.size();
    ip[2] = static_cast<char>(total >> 8), ip[3] = static_cast<char>(total & 0xFF);
    ip[9] = 6;
    return ip + tcp + std::string(data);
}

TEST(LoopbackCapture, ParsesTcpSegmentsWithData)
{
    const auto segment = ParseTcpSegment(Packet(6667, 40000, "PING x\r\n", 8));  // with TCP options
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->from_port, 6667);
    EXPECT_EQ(segment->to_port, 40000);
    EXPECT_EQ(segment->payload, "PING x\r\n");

    std::string udp = Packet(1, 2, "x");
    udp[9] = 17;
    std::string ipv6 = Packet(1, 2, "x");
    ipv6[0] = 0x60;
    const std::string whole = Packet(1, 2, "abc");
    // Refused in turn: no data, protocol 17 (UDP), version 6, one byte less than the stated total,
    // a cut inside the TCP header, and less than an IP header.
    for (const std::string& packet : {Packet(1, 2, ""), udp, ipv6, whole.substr(0, whole.size() - 1),
                                      whole.substr(0, 30), std::string(10, 'x')})
        EXPECT_FALSE(ParseTcpSegment(packet)) << packet.size();
}

TEST(LoopbackCapture, BotTurnaroundFromTheRequestItWasSentToItsAnswer)
{
    const std::uint16_t server = 6667, bot = 40001, other = 40002;
    const auto at = [](std::int64_t ns, std::uint16_t from, std::uint16_t to, std::string text) {
        return Segment{ns, from, to, std::move(text)};
    };
    const std::string asked = "PRIVMSG bot :!cp 1 2";
    const auto is_answer = [](std::string_view line) { return line.starts_with("PRIVMSG watcher :"); };
    // The other bot answers first, at 350, and its copy left the server at 200, so the result is
    // 150. Counting from the watcher's request at 100 would give 250.
    const std::vector<Segment> segments{
        at(100, 50000, server, asked + "\r\n"),                        // the watcher's request
        at(200, server, other, ":w!u@h " + asked + "\r\n"),            // a copy for another bot
        at(300, server, bot, ":w!u@h " + asked + "\r\n"),              // the bot's
        at(350, other, server, "PRIVMSG watcher :other\r\n"),          // the other bot answers too
        at(400, bot, server, "PONG x\r\nPRIVMSG watcher :first\r\n"),  // the answer, second line of two
        at(900, bot, server, "PRIVMSG watcher :second\r\n"),
    };
    // Whoever answers first is timed from the copy it was sent.
    EXPECT_EQ(BotTurnaround(segments, server, asked, is_answer), 150);

    const auto is_bot_answer = [](std::string_view line) { return line == "PRIVMSG watcher :first"; };
    // Only the bot's own line fits this predicate: 400 - 300 = 100. It is the second line of its
    // segment, so payloads have to be split into lines before matching.
    EXPECT_EQ(BotTurnaround(segments, server, asked, is_bot_answer), 100);
    EXPECT_EQ(BotTurnaround(segments, server, "PRIVMSG bot :!cp 3 4", is_bot_answer), std::nullopt);
    // The answer alone, with no request sent to that bot before it, gives no time.
    EXPECT_EQ(BotTurnaround({segments[4]}, server, asked, is_bot_answer), std::nullopt);

    // In a channel the watcher's own request looks like an answer; it was
    // sent no request, so it is passed over.
    const auto in_channel = [](std::string_view line) { return line.starts_with("PRIVMSG #c :"); };
    // The line at 100 fits the predicate, but port 50000 was sent nothing. The pong at 260 counts
    // from the copy at 200, giving 60.
    const std::vector<Segment> channel{
        at(100, 50000, server, "PRIVMSG #c :!ping\r\n"),
        at(200, server, bot, ":w!u@h PRIVMSG #c :!ping\r\n"),
        at(260, bot, server, "PRIVMSG #c :pong\r\n"),
    };
    EXPECT_EQ(BotTurnaround(channel, server, "PRIVMSG #c :!ping", in_channel), 60);
}

}  // namespace
}  // namespace biocompat::bench
