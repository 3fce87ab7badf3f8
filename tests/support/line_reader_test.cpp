// Lines read from pipes and sockets: split where they end, whatever the
// reads, each with the time of the read that brought its end.
#include "support/line_reader.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/loopback.h"

namespace biocompat::testing {
namespace {

using namespace std::chrono_literals;

// Both ends of a pipe, closed at the end.
struct Pipe {
    // EXPECT rather than ASSERT, because gtest's fatal checks return from the function and so do
    // not compile in a constructor.
    Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (const int fd : ends)
            if (fd >= 0) ::close(fd);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void Write(std::string_view text) const
    {
        ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void CloseWriting()
    {
        ::close(ends[1]);
        // Marks the end as closed, so that the destructor does not close the same number again,
        // which could belong to another descriptor by then.
        ends[1] = -1;
    }
    int ends[2] = {-1, -1};
};

TEST(LineReader, SplitsLinesAcrossReadsAndTimesEachByItsEnd)
{
    Pipe pipe;
    LineReader reader(pipe.ends[0]);
    pipe.Write("one\r\ntw");
    const auto one = reader.ReadLine(DeadlineIn(60s));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->text, "one");
    // "tw" came with the first read and is already buffered. A deadline of now gives up at once,
    // and the half line has to stay buffered for the next ReadLine to complete.
    EXPECT_FALSE(reader.ReadLine(Clock::now())) << "half a line is no line";
    // Taken between the two writes, so it separates the arrival of "tw" from that of the "o" and
    // line end that complete it.
    const auto before_end = Clock::now();
    pipe.Write("o\n\nthree");
    // With the writing end closed, the read after "three" meets the end of file instead of waiting
    // out its 60 seconds.
    pipe.CloseWriting();
    const auto two = reader.ReadLine(DeadlineIn(60s));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->text, "two");
    EXPECT_LT(one->arrived, before_end);
    EXPECT_GE(two->arrived, before_end) << "timed by the read that brought its end, not its start";
    const auto empty = reader.ReadLine(DeadlineIn(60s));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
    EXPECT_FALSE(reader.ReadLine(DeadlineIn(60s))) << "no line end after three";
    EXPECT_TRUE(reader.ended());
    EXPECT_EQ(reader.ReadAll(DeadlineIn(60s)), "three");
}

TEST(LineReader, ReadsUntilALineMatches)
{
    Pipe pipe;
    LineReader reader(pipe.ends[0]);
    pipe.Write(":a NOTICE x :hi\n:a 001 x :Welcome\n:a 002 x :more\n");
    const auto welcome = reader.ReadUntil(" 001 ", DeadlineIn(60s));
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->text, ":a 001 x :Welcome");
    // The writing end is still open, so a later deadline would be waited out in full.
    EXPECT_FALSE(reader.ReadUntil(" 001 ", Clock::now())) << "the lines after it hold none";
    EXPECT_EQ(reader.ReadBytes(Clock::now(), 0ms), "") << "and were read on the way";
}

TEST(LineSocket, AnswersPingsWhileReadingAndSeesThePeerClose)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    LineSocket socket(pair[0]);
    socket.set_answer_pings(true);
    const std::string from_peer = "PING :token\r\nhello\r\n";
    // Both lines are there before the first read, so one ReadLine has to answer the PING, skip it
    // and go on to "hello".
    ASSERT_EQ(::write(pair[1], from_peer.data(), from_peer.size()), static_cast<ssize_t>(from_peer.size()));
    EXPECT_EQ(socket.ReadLine(60s), "hello");
    char answer[64] = {};
    // Reading one byte less than the zeroed buffer holds keeps a terminator for EXPECT_STREQ.
    EXPECT_GT(::read(pair[1], answer, sizeof answer - 1), 0);
    EXPECT_STREQ(answer, "PONG :token\r\n");
    ::close(pair[1]);
    EXPECT_TRUE(socket.WaitForClose(60s));
    EXPECT_TRUE(socket.closed());
}

TEST(Listener, TakesAConnectionOnItsOwnLoopbackPort)
{
    Listener listener;
    EXPECT_NE(listener.port(), 0);
    auto client = LineSocket::Connect(listener.port(), 60s);
    ASSERT_TRUE(client);
    // The kernel completes the connection into the listening queue, so Connect can return before
    // Accept is called and one thread can play both sides.
    auto server = listener.Accept(60s);
    ASSERT_TRUE(server);
    client->Send("NICK a");
    EXPECT_EQ(server->WaitFor("NICK", 60s), "NICK a");
    server->Send(":s 001 a :Welcome");
    EXPECT_EQ(client->ReadLine(60s), ":s 001 a :Welcome");
    // The source address is checked before a socket is made, so this throws at once and the second
    // is not waited out.
    EXPECT_THROW(LineSocket::Connect(listener.port(), 1s, "10.0.0.1"), std::invalid_argument)
        << "only from loopback";
}

}  // namespace
}  // namespace biocompat::testing
