// The built bot against a scripted server on loopback: registration, SASL,
// garbage from the server, reconnects, signals and TLS (the command line
// is bot_command_line_test.cpp).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "bot_harness.h"

namespace biocompat::bot::testing {
namespace {

const std::string Password = "s3cret-Pass";
// base64("account\0account\0s3cret-Pass")
const std::string PlainPayload = "YWNjb3VudABhY2NvdW50AHMzY3JldC1QYXNz";

class ScriptedServerTest : public ::testing::Test {
protected:
    // Starts the bot against the listener and takes its connection.
    LineSocket Connect(std::vector<std::string> options, std::vector<std::string> environment = {},
                       bool verbose = true)
    {
        options.insert(options.end(), {"--no-tls", "--server",
                                       "127.0.0.1:" + std::to_string(listener_.port()), "--nick", "cpbot"});
        if (verbose) options.push_back("-v");
        bot_ = StartBot(dir_, options, environment);
        auto connection = listener_.Accept(10s);
        if (!connection) throw std::runtime_error("the bot did not connect: " + bot_->Log());
        return std::move(*connection);
    }

    // Reads the bot's opening lines: CAP LS 302, NICK, USER.
    void ExpectOpening(LineSocket& bot)
    {
        EXPECT_EQ(bot.ReadLine(5s), "CAP LS 302");
        EXPECT_EQ(bot.ReadLine(5s), "NICK cpbot");
        const auto user = bot.ReadLine(5s);
        ASSERT_TRUE(user.has_value());
        EXPECT_TRUE(user->starts_with("USER "));
    }

    void Register(LineSocket& bot)
    {
        ExpectOpening(bot);
        bot.Send(":fake.test CAP * LS :multi-prefix");
        EXPECT_EQ(bot.ReadLine(5s), "CAP END");
        bot.Send(":fake.test 001 cpbot :Welcome");
        ASSERT_TRUE(bot_->WaitForLog("registered as cpbot", 5s));
    }

    // The SASL conversation up to the bot's credentials.
    void SaslUpToCredentials(LineSocket& bot)
    {
        ExpectOpening(bot);
        bot.Send(":fake.test CAP * LS :multi-prefix sasl=PLAIN");
        EXPECT_EQ(bot.ReadLine(5s), "CAP REQ :sasl");
        bot.Send(":fake.test CAP cpbot ACK :sasl");
        EXPECT_EQ(bot.ReadLine(5s), "AUTHENTICATE PLAIN");
        bot.Send("AUTHENTICATE +");
        EXPECT_EQ(bot.ReadLine(5s), "AUTHENTICATE " + PlainPayload);
    }

    TempDir dir_;
    Listener listener_;
    std::unique_ptr<Process> bot_;
};

TEST_F(ScriptedServerTest, SaslSuccessThenPingAndAQuitOnSigterm)
{
    LineSocket bot = Connect({"--sasl-user", "account", "--allow-plaintext-sasl"},
                             {"BIOCOMPAT_SASL_PASSWORD=" + Password});
    SaslUpToCredentials(bot);
    bot.Send(":fake.test 900 cpbot cpbot!cp@h account :You are now logged in as account");
    bot.Send(":fake.test 903 cpbot :SASL authentication successful");
    EXPECT_EQ(bot.ReadLine(5s), "CAP END");
    bot.Send(":fake.test 001 cpbot :Welcome");
    bot.Send("PING :alive-1");
    EXPECT_TRUE(bot.WaitFor("PONG alive-1", 5s));

    bot_->Signal(SIGTERM);
    const auto quit = bot.WaitFor("QUIT", 5s);
    ASSERT_TRUE(quit.has_value());
    EXPECT_EQ(bot_->Wait(5s), Exited(0));
    const std::string log = bot_->Log();
    EXPECT_NE(log.find("SASL authentication succeeded"), std::string::npos) << log;
    EXPECT_EQ(log.find(Password), std::string::npos) << log;
    EXPECT_EQ(log.find(PlainPayload), std::string::npos) << log;
}

TEST_F(ScriptedServerTest, SaslPasswordFromAFile)
{
    WriteFile(dir_.path() / "password", Password + "\n");
    // The bot reads no password file that others may read.
    std::filesystem::permissions(dir_.path() / "password",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    LineSocket bot = Connect({"--sasl-user", "account", "--allow-plaintext-sasl", "--sasl-password-file",
                              (dir_.path() / "password").string()});
    SaslUpToCredentials(bot);
}

TEST_F(ScriptedServerTest, SaslFailureOrCapNakEndsTheConnection)
{
    struct Row {
        const char* name;
        bool nak;  // refuse the capability instead of the credentials
    };
    for (const Row row : {Row{"904", false}, Row{"CAP NAK", true}}) {
        SCOPED_TRACE(row.name);
        LineSocket bot = Connect({"--sasl-user", "account", "--allow-plaintext-sasl"},
                                 {"BIOCOMPAT_SASL_PASSWORD=" + Password});
        if (row.nak) {
            ExpectOpening(bot);
            bot.Send(":fake.test CAP * LS :sasl");
            EXPECT_EQ(bot.ReadLine(5s), "CAP REQ :sasl");
            bot.Send(":fake.test CAP * NAK :sasl");
        } else {
            SaslUpToCredentials(bot);
            bot.Send(":fake.test 904 cpbot :SASL authentication failed");
        }
        EXPECT_TRUE(bot.WaitFor("QUIT", 5s));  // a parting word, then the close
        EXPECT_TRUE(bot.WaitForClose(5s));
        EXPECT_TRUE(bot_->WaitForLog("SASL failed", 5s)) << bot_->Log();
        EXPECT_TRUE(bot_->WaitForLog("reconnecting in", 5s)) << bot_->Log();
        EXPECT_TRUE(bot_->running());
        bot_.reset();
    }
}

TEST_F(ScriptedServerTest, OptionalSaslGoesOnWithoutIt)
{
    LineSocket bot = Connect({"--sasl-user", "account", "--sasl-optional", "--allow-plaintext-sasl"},
                             {"BIOCOMPAT_SASL_PASSWORD=" + Password});
    ExpectOpening(bot);
    bot.Send(":fake.test CAP * LS :sasl");
    EXPECT_EQ(bot.ReadLine(5s), "CAP REQ :sasl");
    bot.Send(":fake.test CAP * NAK :sasl");
    EXPECT_EQ(bot.ReadLine(5s), "CAP END");
    bot.Send(":fake.test 001 cpbot :Welcome");
    EXPECT_TRUE(bot_->WaitForLog("registered as cpbot", 5s));
}

TEST_F(ScriptedServerTest, GarbageFromTheServerNeitherCrashesNorWedgesTheBot)
{
    LineSocket bot = Connect({"--channel", "#chan"});
    Register(bot);
    EXPECT_TRUE(bot.WaitFor("JOIN #chan", 5s));
    bot.Send(":cpbot!~cp@127.0.0.1 JOIN :#chan");
    const std::string garbage[] = {
        "PRIVMSG",                                               // no parameters
        "PRIVMSG #chan",                                         // no text
        ":alice!a@h PRIVMSG",                                    // prefix, no parameters
        ":nobang PRIVMSG #chan :hello",                          // prefix without '!'
        ":!@ PRIVMSG #chan :!cp 11.11.1981",                     // empty nick
        ":",                                                     // prefix only
        "@tags-only",                                            //
        "   ",                                                   //
        "KICK #chan",                                            // missing the nick
        "NICK",                                                  //
        ":alice!a@h PRIVMSG #chan :" + std::string(20000, 'x'),  // overlong
        std::string("PRIVMSG #chan :a\0b\0c", 21),               // NUL bytes
        std::string(":al\0ce!a@h PRIVMSG #chan :\0", 28),
        ":alice!a@h PRIVMSG #chan :\xff\xfe\xc3",  // invalid UTF-8
        ":alice!a@h PRIVMSG cpbot :\x01",          // a bare CTCP marker
        ":alice!a@h PRIVMSG cpbot :\x01PING",      // an unterminated CTCP
        "001",                                     // a second welcome
        ":fake.test 433",                          //
    };
    for (const std::string& line : garbage) bot.Send(line);
    bot.SendRaw(std::string(30000, 'y'));  // a line that never ends in time...
    bot.SendRaw("\r\n");                   // ...until here
    bot.Send("PING :still-there");
    EXPECT_TRUE(bot.WaitFor("PONG still-there", 10s)) << bot_->Log();

    // The plug-in still answers: a request without dates gets one line back.
    bot.Send(":alice!a@h PRIVMSG cpbot :!cp");
    const auto reply = bot.WaitFor("alice :", 10s);
    ASSERT_TRUE(reply.has_value()) << bot_->Log();
    EXPECT_EQ(reply->find('\0'), std::string::npos);
    EXPECT_TRUE(bot_->running());
}

TEST_F(ScriptedServerTest, AnswersNicksByTheirOwnNamesAndNamesThatAreNoNickNotAtAll)
{
    LineSocket bot = Connect({"--channel", "#chan"});
    Register(bot);
    EXPECT_TRUE(bot.WaitFor("JOIN #chan", 5s));
    bot.Send(":cpbot!~cp@127.0.0.1 JOIN :#chan");
    // Nicks that a server with PRECIS case mapping allows, and one in Cyrillic.
    for (const std::string nick : {"ünal", "日本", "Вася"}) {
        SCOPED_TRACE(nick);
        bot.Send(":" + nick + "!u@h PRIVMSG cpbot :!cp");
        const auto reply = bot.ReadLine(10s);
        ASSERT_TRUE(reply.has_value()) << bot_->Log();
        EXPECT_TRUE(reply->starts_with("PRIVMSG " + nick + " :")) << *reply;
    }
    for (const std::string sender : {"alice,#other", "#other", ":x"}) {
        bot.Send(":" + sender + "!u@h PRIVMSG cpbot :!cp");
        bot.Send(":" + sender + "!u@h PRIVMSG #chan :\x01VERSION\x01");
    }
    bot.Send("PING :after");
    EXPECT_EQ(bot.ReadLine(10s), "PONG after") << "no reply to a name that is no nick";
}

// The bot chooses each delay and logs it before it waits: the test holds
// the delays to its back-off and prints how long the reconnections took.
TEST_F(ScriptedServerTest, ServerErrorOrCloseLeadsToAReconnect)
{
    using Clock = std::chrono::steady_clock;
    LineSocket bot = Connect({});
    Register(bot);
    bot.Send("ERROR :Closing link (test)");
    const auto lost = Clock::now();
    // A registered connection comes back at once, with under half a second of jitter.
    auto again = listener_.Accept(10s);
    ASSERT_TRUE(again.has_value()) << bot_->Log();
    const double quick = Seconds(Clock::now() - lost).count();
    EXPECT_EQ(again->ReadLine(5s), "CAP LS 302");
    std::vector<double> delays = ReconnectDelays(bot_->Log());
    ASSERT_EQ(delays.size(), 1u) << "the delay is logged before the reconnection: " << bot_->Log();
    EXPECT_LE(delays[0], 0.5) << bot_->Log();

    // Thrown out again before registering: that is a failure, and waits
    // the first step of the back-off, 1 s less up to a fifth.
    again->Send("ERROR :Closing link (again)");
    const auto failed = Clock::now();
    auto third = listener_.Accept(10s);
    ASSERT_TRUE(third.has_value()) << bot_->Log();
    const double slow = Seconds(Clock::now() - failed).count();
    delays = ReconnectDelays(bot_->Log());
    ASSERT_EQ(delays.size(), 2u) << bot_->Log();
    EXPECT_GE(delays[1], 0.8) << bot_->Log();
    EXPECT_LE(delays[1], 1.0) << bot_->Log();
    std::cout << "reconnected after " << quick << " s (the bot's delay " << delays[0] << " s), then after "
              << slow << " s (its delay " << delays[1] << " s)\n";
}

// Six users flood the channel with CTCP VERSION and !cp, ten lines a second
// each, while a quiet user asks for a reading in private. Once the flooders
// have spent their budget (six lines in ten seconds) they are ignored; the
// reading a flooder started runs out; then, 12 s in, the quiet user's reading
// comes as in a quiet channel: the reading itself first (no notice to wait),
// its three lines one after another with nothing to anyone else between
// them. A PING during the flood gets its PONG before that reading begins
// (PONG never waits in the output queue: output_queue_test holds its lanes
// to a fake clock), SIGTERM its QUIT, and the log stays short. How long each
// took is printed.
TEST_F(ScriptedServerTest, AFloodSilencesNeitherTheBotNorAQuietUser)
{
    LineSocket bot = Connect({"--channel", "#chan"}, {}, false);
    Register(bot);
    bot.Send(":cpbot!~cp@bot.host JOIN :#chan");
    ASSERT_TRUE(bot_->WaitForLog("joined #chan", 5s)) << bot_->Log();

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto since = [&] { return Seconds(Clock::now() - start).count(); };
    std::atomic<double> pinged{-1}, asked{-1};
    std::jthread server([&](std::stop_token stop) {
        // The only thread that writes to the bot.
        for (int tick = 0; !stop.stop_requested(); ++tick) {
            for (int f = 0; f < 6; ++f) {
                const std::string from =
                    ":flood" + std::to_string(f) + "!~f@flood" + std::to_string(f) + ".example";
                bot.Send(from + (tick % 2 == 0 ? " PRIVMSG #chan :\x01VERSION\x01"
                                               : " PRIVMSG #chan :!cp 11.11.1981 12.12.1980"));
            }
            if (tick == 10) {
                pinged = since();
                bot.Send("PING :during-the-flood");
            }
            if (tick == 120) {
                asked = since();
                bot.Send(":amy!~a@quiet.example PRIVMSG cpbot :!cp 11.11.1981 12.12.1980");
            }
            std::this_thread::sleep_for(100ms);
        }
    });

    // Every line the bot sent, with when it came.
    std::vector<std::pair<std::string, double>> sent;
    std::optional<std::size_t> pong;
    std::vector<std::size_t> to_amy;
    while (to_amy.size() < 3) {
        const auto line = bot.ReadLine(60s);
        if (!line) break;
        sent.emplace_back(*line, since());
        if (*line == "PONG during-the-flood") pong = sent.size() - 1;
        if (line->find(" amy :") != std::string::npos) to_amy.push_back(sent.size() - 1);
    }
    ASSERT_TRUE(pong.has_value()) << bot_->Log();
    ASSERT_EQ(to_amy.size(), 3u) << bot_->Log();
    EXPECT_LT(*pong, to_amy[0]);
    for (std::size_t i = to_amy[0]; i <= to_amy[2]; ++i) {
        SCOPED_TRACE(sent[i].first);
        EXPECT_TRUE(sent[i].first.starts_with("PRIVMSG amy :") || sent[i].first.starts_with("PONG "));
    }
    std::cout << "PONG " << sent[*pong].second - pinged << " s after the PING; the reading's lines "
              << sent[to_amy[0]].second - asked << ", " << sent[to_amy[1]].second - asked << " and "
              << sent[to_amy[2]].second - asked << " s after asking\n";

    bot_->Signal(SIGTERM);
    EXPECT_TRUE(bot.WaitFor("QUIT", 5s).has_value()) << bot_->Log();
    server.request_stop();
    server.join();
    EXPECT_EQ(bot_->Wait(5s), Exited(0));
    const std::string log = bot_->Log();
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 30) << log;
}

// The resident memory of a process in kB, from /proc.
long ResidentKilobytes(pid_t pid)
{
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

TEST_F(ScriptedServerTest, AHostileServerCannotGrowTheBotAndTheNextConnectionWorks)
{
    // Not verbose: the log would hold every line of the floods. Under
    // AddressSanitizer freed memory is held back for a while unless told
    // otherwise, which would look like growth.
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    const std::string asan =
        "ASAN_OPTIONS=" + std::string(asan_options ? asan_options : "") + ":quarantine_size_mb=0";
    LineSocket first = Connect({"--channel", "#chan"}, {asan}, false);
    ExpectOpening(first);
    // CAP LS continuation lines without end, about 100 bytes each.
    bool closed = false;
    for (int batch = 0; batch < 200 && !closed; ++batch) {
        std::string lines;
        for (int i = 0; i < 100; ++i)
            lines += ":fake.test CAP * LS * :cap-" + std::to_string(batch) + "-" + std::to_string(i) + "=" +
                     std::string(80, 'v') + "\r\n";
        first.SendRaw(lines);
        closed = bot_->Log().find("dropping the connection") != std::string::npos;
    }
    EXPECT_TRUE(first.WaitForClose(10s)) << bot_->Log();
    EXPECT_TRUE(bot_->WaitForLog("capability list (CAP LS) is longer than", 5s)) << bot_->Log();

    // The first reconnection comes after 4 to 5 s.
    auto second = listener_.Accept(15s);
    ASSERT_TRUE(second.has_value()) << bot_->Log();
    LineSocket& bot = *second;
    Register(bot);
    EXPECT_TRUE(bot.WaitFor("JOIN #chan", 5s));
    bot.Send(":cpbot!~cp@127.0.0.1 JOIN :#chan");
    const long before = ResidentKilobytes(bot_->pid());
    // 200,000 echoed JOINs of channels the bot never asked for.
    for (int batch = 0; batch < 200; ++batch) {
        std::string lines;
        for (int i = 0; i < 1000; ++i)
            lines += ":cpbot!~cp@127.0.0.1 JOIN #flood-" + std::to_string(batch) + "-" + std::to_string(i) +
                     "\r\n";
        bot.SendRaw(lines);
    }
    bot.Send("PING :after-the-flood");
    EXPECT_TRUE(bot.WaitFor("PONG after-the-flood", 30s)) << bot_->Log();
    const long after = ResidentKilobytes(bot_->pid());
    EXPECT_LT(after - before, 4 * 1024) << before << " kB before the flood, " << after << " kB after";

    // Still answers in its channel, and in no other.
    bot.Send(":alice!a@h PRIVMSG #flood-1-1 :!cp");
    bot.Send(":alice!a@h PRIVMSG #chan :!cp");
    const auto reply = bot.WaitFor("PRIVMSG", 10s);
    ASSERT_TRUE(reply.has_value()) << bot_->Log();
    EXPECT_TRUE(reply->starts_with("PRIVMSG #chan :")) << *reply;
    EXPECT_LT(bot_->Log().size(), 64u * 1024) << "the log stays small";
}

TEST(BotServers, TriesTheNextServerWhenOneFails)
{
    TempDir dir;
    Listener listener;
    const std::uint16_t closed = FreePort();  // nothing listens there
    auto bot = StartBot(dir, {"--no-tls", "--server", "127.0.0.1:" + std::to_string(closed), "--server",
                              "127.0.0.1:" + std::to_string(listener.port())});
    ASSERT_TRUE(bot->WaitForLog("no connection to 127.0.0.1:" + std::to_string(closed), 5s)) << bot->Log();
    auto connection = listener.Accept(10s);
    ASSERT_TRUE(connection.has_value()) << bot->Log();
    EXPECT_EQ(connection->ReadLine(5s), "CAP LS 302");
}

// A hang-up reads the configuration again and does not end the bot: the
// same connection goes on (bot_service_test.cpp has what a reload changes).
TEST_F(ScriptedServerTest, SighupReloadsAndKeepsTheConnection)
{
    LineSocket bot = Connect({});
    Register(bot);
    bot_->Signal(SIGHUP);
    ASSERT_TRUE(bot_->WaitForLog("got SIGHUP, reading the configuration again", 5s)) << bot_->Log();
    bot.Send("PING :after-hup");
    EXPECT_EQ(bot.ReadLine(5s), "PONG after-hup") << bot_->Log();
    EXPECT_TRUE(bot_->running());
    bot_->Signal(SIGTERM);
    EXPECT_TRUE(bot.WaitFor("QUIT", 5s).has_value()) << bot_->Log();
    EXPECT_EQ(bot_->Wait(5s), Exited(0)) << bot_->Log();
}

// The user signals mean nothing to the bot: it logs them and carries on,
// on the same connection.
TEST_F(ScriptedServerTest, UserSignalsAreIgnored)
{
    LineSocket bot = Connect({});
    Register(bot);
    for (const int signal : {SIGUSR1, SIGUSR2}) {
        const std::string name = signal == SIGUSR1 ? "SIGUSR1" : "SIGUSR2";
        SCOPED_TRACE(name);
        bot_->Signal(signal);
        EXPECT_TRUE(bot_->WaitForLog("got " + name + ": ignored", 5s)) << bot_->Log();
        bot.Send("PING :after-" + name);
        EXPECT_TRUE(bot.WaitFor("PONG after-" + name, 5s)) << bot_->Log();
        EXPECT_TRUE(bot_->running());
    }
    bot_->Signal(SIGTERM);
    EXPECT_TRUE(bot.WaitFor("QUIT", 5s).has_value()) << bot_->Log();
    EXPECT_EQ(bot_->Wait(5s), Exited(0)) << bot_->Log();
}

TEST(BotSignals, SigtermWhileConnectingEndsTheBotAtOnce)
{
    // A server that takes the connection and never answers the TLS handshake.
    TempDir dir;
    Listener listener;
    auto bot = StartBot(dir, {"--server", "127.0.0.1:" + std::to_string(listener.port()), "--insecure"});
    auto connection = listener.Accept(10s);
    ASSERT_TRUE(connection.has_value()) << bot->Log();
    ASSERT_TRUE(bot->WaitForLog("connected to", 5s)) << bot->Log();
    bot->Signal(SIGTERM);
    EXPECT_EQ(bot->Wait(3s), Exited(0)) << bot->Log();
    EXPECT_EQ(bot->Log().find("reconnecting"), std::string::npos) << bot->Log();
}

TEST(BotTls, ClientHelloNamesTheServerButNotAnAddress)
{
    struct Row {
        const char* host;
        bool named;
    };
    for (const Row row : {Row{"localhost", true}, Row{"127.0.0.1", false}}) {
        SCOPED_TRACE(row.host);
        TempDir dir;
        Listener listener;
        auto bot = StartBot(dir, {"--server", std::string(row.host) + ":" + std::to_string(listener.port())});
        auto connection = listener.Accept(10s);
        ASSERT_TRUE(connection.has_value()) << bot->Log();
        const std::string hello = connection->ReadBytes(5s);
        ASSERT_FALSE(hello.empty());
        EXPECT_EQ(hello.front(), '\x16');  // a TLS handshake record
        EXPECT_EQ(hello.find(row.host) != std::string::npos, row.named);
    }
}

}  // namespace
}  // namespace biocompat::bot::testing
