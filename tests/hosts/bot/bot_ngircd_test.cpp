// The built bot on a real IRC server: a local ngIRCd that each test starts
// on free loopback ports, and a client of the test's own.
#include <gtest/gtest.h>

#include "bot_harness.h"
#include "hosts/common/text_encoding.h"
#include "support/example_reading.h"
#include "support/skip_policy.h"
#include "support/test_locales.h"

namespace biocompat::bot::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the bot against a live ngIRCd and checks both what a client receives and what the bot logs.
// The fixture gives each test a fresh directory and server, and its helpers start the bot, bring
// alice into the channel and compare a three-line reading with the expected text. Tests wait for a
// log line or a server reply before the next step, because a message sent before the bot is
// present would not reach it. The TLS test at the end does without the fixture and starts one
// server for each certificate it tries.
class NgircdTest : public ::testing::Test {
protected:
    std::unique_ptr<Process> StartBotOn(std::uint16_t port, std::vector<std::string> options = {},
                                        std::vector<std::string> environment = {})
    {
        std::vector<std::string> all{"--no-tls", "--server", "127.0.0.1:" + std::to_string(port),
                                     "--nick",   "cpbot",    "--channel",
                                     "#test"};
        // The test's options follow the common ones, so a further --channel adds to #test.
        all.insert(all.end(), options.begin(), options.end());
        return StartBot(dir_, all, std::move(environment));
    }

    // alice, in #test with the bot.
    LineSocket AliceInChannel(Process& bot)
    {
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void; the failures below throw for the same reason.
        EXPECT_TRUE(bot.WaitForLog("joined #test", 15s)) << bot.Log();
        auto alice = ConnectClient(server_.port(), "alice");
        if (!alice) throw std::runtime_error("alice could not register");
        alice->Send("JOIN #test");
        // 366 ends the list of names that a server sends after a JOIN, so alice is in the channel
        // by then. The lines before it are read and dropped.
        if (!alice->WaitFor(" 366 ", 10s)) throw std::runtime_error("alice could not join");
        // A LineSocket cannot be copied; moving it leaves -1 as the descriptor in the optional's
        // own.
        return std::move(*alice);
    }

    // Keeps only the bot's PRIVMSG lines to target, so a notice among the lines does not upset the
    // count or the spacing.
    void ExpectReading(const std::vector<Received>& lines, const std::string& target)
    {
        std::vector<Received> reading;
        for (const Received& received : lines)
            if (auto text = TextTo(received.line, Bot, "PRIVMSG", target))
                reading.push_back({*text, received.at});
        // Guards the indexing below. It leaves only this helper: the calling test goes on after
        // the failure.
        ASSERT_EQ(reading.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(reading[i].line, Reading[i]);
            EXPECT_TRUE(host::IsValidUtf8(reading[i].line));
            if (i > 0) {
                // The plug-in releases a line only when more than 2 s have
                // passed; what is left is the jitter of delivery.
                EXPECT_GT(Seconds(reading[i].at - reading[i - 1].at).count(), 1.9);
            }
        }
    }

    // Must stay before server_, which is built from it; destruction runs the other way, so the
    // server goes before its directory.
    TempDir dir_;
    Ngircd server_{dir_};
};

TEST_F(NgircdTest, AnswersInAChannelAndSendsTheBusyNotice)
{
    // With room for a single reading, the second request must meet a busy plug-in.
    auto bot = StartBotOn(server_.port(), {"--readings-at-once", "1"});
    LineSocket alice = AliceInChannel(*bot);
    alice.Send("PRIVMSG #test :" + Request);
    bool asked_again = false;
    // Four lines are the three of the reading and one notice. The flag lets only the first line
    // trigger a second request; without it each later line would ask again and bring more notices.
    const auto lines = Collect(alice, Bot, 4, 20s, [&](const std::string& line) {
        if (!asked_again && TextTo(line, Bot, "PRIVMSG", "#test")) {
            alice.Send("PRIVMSG #test :" + Request);  // while the reading is going out
            asked_again = true;
        }
    });
    ExpectReading(lines, "#test");
    std::size_t notices = 0;
    for (const Received& received : lines)
        if (IsBusyText(TextTo(received.line, Bot, "NOTICE", "alice"))) ++notices;
    EXPECT_EQ(notices, 1u) << bot->Log();
}

TEST_F(NgircdTest, AnswersAPrivateMessage)
{
    auto bot = StartBotOn(server_.port());
    // A private message needs no shared channel, only that the nick cpbot exists.
    ASSERT_TRUE(bot->WaitForLog("registered as cpbot", 15s)) << bot->Log();
    auto alice = ConnectClient(server_.port(), "alice");
    ASSERT_TRUE(alice.has_value());
    alice->Send("PRIVMSG cpbot :" + Request);
    ExpectReading(Collect(*alice, Bot, 3, 20s), "alice");
}

TEST_F(NgircdTest, TakesAWindows1251LineAsSuch)
{
    auto bot = StartBotOn(server_.port());
    LineSocket alice = AliceInChannel(*bot);
    const std::string cp1251 = host::Utf8ToCp1251("!СР 11.11.1981 12.12.1980");
    // The test proves something only if these bytes are not UTF-8. In Windows-1251 the two letters
    // are D1 D0, and in UTF-8 D1 must be followed by a byte from 80 to BF.
    ASSERT_FALSE(host::IsValidUtf8(cp1251));
    alice.Send("PRIVMSG #test :" + cp1251);
    const auto lines = Collect(alice, Bot, 1, 10s);
    ASSERT_EQ(lines.size(), 1u) << bot->Log();
    // The answer is still expected in UTF-8: the encoding of a request does not change that of the
    // reply.
    EXPECT_EQ(TextTo(lines[0].line, Bot, "PRIVMSG", "#test"), Reading[0]);
}

TEST_F(NgircdTest, SpeaksWindows1251WhenTold)
{
    auto bot = StartBotOn(server_.port(), {"--encoding", "cp1251"});
    LineSocket alice = AliceInChannel(*bot);
    alice.Send("PRIVMSG #test :" + host::Utf8ToCp1251("!СР 11.11.1981 12.12.1980"));
    const auto lines = Collect(alice, Bot, 1, 10s);
    ASSERT_EQ(lines.size(), 1u) << bot->Log();
    // Compared as Windows-1251 bytes, so a reply in UTF-8 would fail here.
    EXPECT_EQ(TextTo(lines[0].line, Bot, "PRIVMSG", "#test"), host::Utf8ToCp1251(Reading[0]));
}

// The locale the bot runs in is not the plug-in's: an English server reads the
// example request with Russian separators, unless --locale names English.
TEST_F(NgircdTest, ReadsRussianDatesUnderAnEnglishLocale)
{
    const auto locales = biocompat::testing::TestLocaleFolder();
    if (!locales) BIOCOMPAT_SKIP("localedef could not build the test locales");
    // LOCPATH is where glibc looks for compiled locales; LC_ALL outranks LANG and the other LC_
    // variables.
    const std::vector<std::string> english{"LOCPATH=" + locales->string(), "LANG=en_US.UTF-8",
                                           "LC_ALL=en_US.UTF-8"};
    auto bot = StartBotOn(server_.port(), {}, english);
    LineSocket alice = AliceInChannel(*bot);
    alice.Send("PRIVMSG #test :" + Request);
    ExpectReading(Collect(alice, Bot, 3, 20s), "#test");
}

TEST_F(NgircdTest, TakesTheSeparatorsOfTheLocaleItIsTold)
{
    const auto locales = biocompat::testing::TestLocaleFolder();
    if (!locales) BIOCOMPAT_SKIP("localedef could not build the test locales");
    // The environment only says where the locales are; English is chosen by the option alone.
    auto bot = StartBotOn(server_.port(), {"--locale", "en_US.UTF-8"}, {"LOCPATH=" + locales->string()});
    LineSocket alice = AliceInChannel(*bot);
    // Day and month are equal in both dates, so their order cannot matter and only the slashes are
    // tested.
    alice.Send("PRIVMSG #test :!cp 11/11/1981 12/12/1980");
    const auto lines = Collect(alice, Bot, 1, 10s);
    ASSERT_EQ(lines.size(), 1u) << bot->Log();
    const auto text = TextTo(lines[0].line, Bot, "PRIVMSG", "#test");
    ASSERT_TRUE(text);
    // The point in 80.06 is the English decimal mark; Russian writes a comma.
    EXPECT_NE(text->find("физическая=80.06%"), std::string::npos) << *text;
}

TEST_F(NgircdTest, AnswersInChannelsThatWindows1251CannotWrite)
{
    // ngIRCd takes such channel names, but no nick outside ASCII (432): the
    // scripted server tests the nicks.
    const std::string channels[] = {"#müller", "#日本", "#привет"};
    // These come on top of #test. Windows-1251 lacks letters of the first two names, while the
    // third is plain Cyrillic, which it has.
    auto bot = StartBotOn(
        server_.port(), {"--channel", channels[0], "--channel", channels[1], "--channel", channels[2], "-v"});
    for (const std::string& channel : channels)
        ASSERT_TRUE(bot->WaitForLog("joined " + channel, 15s)) << bot->Log();
    auto alice = ConnectClient(server_.port(), "alice");
    ASSERT_TRUE(alice.has_value());
    for (const std::string& channel : channels) {
        alice->Send("JOIN " + channel);
        // Waiting here on each turn uses up this channel's 366, so it cannot be taken for the next
        // one's.
        ASSERT_TRUE(alice->WaitFor(" 366 ", 10s)) << channel;
    }
    // A whole reading, its later lines released on idle ticks.
    alice->Send("PRIVMSG " + channels[1] + " :" + Request);
    ExpectReading(Collect(*alice, Bot, 3, 20s), channels[1]);
    // The usage line, one for each, once the reading is over: the plug-in is
    // busy until 2 s after its last line, and the bot says when it is idle.
    const std::string idle = "the plug-in is idle";
    const std::string log = bot->Log();
    int idle_before = 0;
    // WaitForLog counts from the start of the log, so the wait must be for one more than is there
    // now: with 1 found, it waits for 2.
    for (auto at = log.find(idle); at != std::string::npos; at = log.find(idle, at + 1)) ++idle_before;
    ASSERT_TRUE(bot->WaitForLog(idle, 10s, idle_before + 1)) << bot->Log();
    for (const std::string& channel : channels) {
        SCOPED_TRACE(channel);
        alice->Send("PRIVMSG " + channel + " :!cp");
        const auto lines = Collect(*alice, Bot, 1, 10s);
        ASSERT_EQ(lines.size(), 1u) << bot->Log();
        EXPECT_TRUE(TextTo(lines[0].line, Bot, "PRIVMSG", channel).has_value()) << lines[0].line;
    }
    // Checked last, when a reply has been seen in every channel.
    EXPECT_EQ(bot->Log().find("refused our reply"), std::string::npos) << bot->Log();
}

TEST_F(NgircdTest, LogsAReplyTheServerRefuses)
{
    // alice asks privately and leaves before the reading is out.
    auto bot = StartBotOn(server_.port());
    ASSERT_TRUE(bot->WaitForLog("registered as cpbot", 15s)) << bot->Log();
    auto alice = ConnectClient(server_.port(), "alice");
    ASSERT_TRUE(alice.has_value());
    alice->Send("PRIVMSG cpbot :" + Request);
    // One line received shows that the reading is under way; the other two are held back for about
    // 2 s each, which leaves time to quit before them.
    ASSERT_EQ(Collect(*alice, Bot, 1, 10s).size(), 1u) << bot->Log();
    alice->Send("QUIT :gone");
    // 401 is the server's answer for a nick that does not exist.
    EXPECT_TRUE(bot->WaitForLog("the server refused our reply to alice (401)", 10s)) << bot->Log();
}

TEST_F(NgircdTest, ReconnectsWhenTheServerComesBack)
{
    auto bot = StartBotOn(server_.port());
    ASSERT_TRUE(bot->WaitForLog("joined #test", 15s)) << bot->Log();
    server_.Stop();
    ASSERT_TRUE(bot->WaitForLog("reconnecting in", 10s)) << bot->Log();
    // The bot goes on trying the address it was given, so the server has to return on the same
    // port.
    server_.Start();
    // The first delay is 4 to 5 s; a second try 8 to 10 s later, should the first come too early.
    ASSERT_TRUE(bot->WaitForLog("joined #test", 30s, 2)) << bot->Log();
    auto alice = ConnectClient(server_.port(), "alice");
    ASSERT_TRUE(alice.has_value());
    alice->Send("PRIVMSG cpbot :!cp");
    const auto lines = Collect(*alice, Bot, 1, 10s);
    EXPECT_EQ(lines.size(), 1u) << bot->Log();
}

TEST_F(NgircdTest, TakesAnotherNickWhenItsOwnIsTakenAndGetsItBack)
{
    auto squatter = ConnectClient(server_.port(), "cpbot");
    ASSERT_TRUE(squatter.has_value());
    // A server tells a nick change to those who share a channel with the user, so being in #test
    // lets the bot see this one.
    squatter->Send("JOIN #test");
    ASSERT_TRUE(squatter->WaitFor(" 366 ", 10s));
    auto bot = StartBotOn(server_.port(), {"--alt-nick", "cpbot2"});
    ASSERT_TRUE(bot->WaitForLog("registered as cpbot2", 15s)) << bot->Log();
    ASSERT_TRUE(bot->WaitForLog("joined #test", 15s)) << bot->Log();
    squatter->Send("NICK alice");
    // The line end is part of the needle: without it "nick is now cpbot2" would match too.
    EXPECT_TRUE(bot->WaitForLog("nick is now cpbot\n", 10s)) << bot->Log();
}

// alice is first in #test, so its operator: she kicks the bot, which is back
// within seconds; banned and kicked, it is refused and waits.
TEST_F(NgircdTest, JoinsAgainSecondsAfterAKickAndBacksOffWhenBanned)
{
    auto alice = ConnectClient(server_.port(), "alice");
    ASSERT_TRUE(alice.has_value());
    // Alice stays connected through long waits, and a server drops a client that leaves its PING
    // unanswered.
    alice->set_answer_pings(true);
    alice->Send("JOIN #test");
    ASSERT_TRUE(alice->WaitFor(" 366 ", 10s));
    auto bot = StartBotOn(server_.port());
    ASSERT_TRUE(bot->WaitForLog("joined #test", 15s)) << bot->Log();
    // Alice's own JOIN came before the 366 and is already read, so this one is the bot's. Reading
    // it here also keeps the loop below from taking it for the return after the kick.
    ASSERT_TRUE(alice->WaitFor(" JOIN ", 5s));

    alice->Send("KICK #test cpbot :out");
    const auto kicked = Clock::now();
    std::optional<Clock::time_point> back;
    while (!back && Clock::now() - kicked < 30s) {
        // Reads in slices of one second; a slice without a line only leads to the next check of
        // the 30 s limit.
        const auto line = alice->ReadLine(1s);
        if (line && line->starts_with(":cpbot!") && line->find(" JOIN ") != std::string::npos)
            back = Clock::now();
    }
    ASSERT_TRUE(back.has_value()) << bot->Log();
    const double waited = Seconds(*back - kicked).count();
    // The bot waits 4 s; half a second less is allowed because the two ends are timed at alice's
    // side.
    EXPECT_GT(waited, 3.5) << "four seconds after the kick";
    EXPECT_LT(waited, 20.0) << bot->Log();
    EXPECT_TRUE(bot->WaitForLog("kicked from #test by alice; joining again in 4 s", 5s)) << bot->Log();

    // A ban does not remove someone already in the channel, so the kick must follow; the bot's
    // next JOIN is then refused with 474.
    alice->Send("MODE #test +b cpbot!*@*");
    alice->Send("KICK #test cpbot :banned");
    EXPECT_TRUE(bot->WaitForLog("(474); joining again in 30 s", 20s)) << bot->Log();
}

TEST(NgircdTls, VerifiesRefusesAndPins)
{
    TempDir dir;
    const Certificates certificates = MakeCertificates(dir.path());
    struct Row {
        const char* name;
        std::filesystem::path cert, key;
        std::string host;
        std::vector<std::string> options;
        bool accepted;
        const char* log;
    };
    // Rows differ in little on purpose. The third is the first without --ca-file; "another name"
    // has a good signature but the wrong host; "another pin" shows that a good signature does not
    // make up for a fingerprint that differs.
    const Row rows[] = {
        {"signed by the CA given",
         certificates.server_cert,
         certificates.server_key,
         "localhost",
         {"--ca-file", certificates.ca.string()},
         true,
         "verified: "},
        {"signed by the CA, by address",
         certificates.server_cert,
         certificates.server_key,
         "127.0.0.1",
         {"--ca-file", certificates.ca.string()},
         true,
         "verified: "},
        {"CA not trusted",
         certificates.server_cert,
         certificates.server_key,
         "localhost",
         {},
         false,
         "certificate not accepted: unable to get local issuer certificate (the server's certificate is not "
         "signed by an authority this system trusts: give its authority's certificate with --ca-file FILE, "
         "or "
         "accept this one certificate with --fingerprint SHA256)"},
        {"plain text to the TLS port",
         certificates.server_cert,
         certificates.server_key,
         "localhost",
         {"--no-tls"},
         false,
         "if this port speaks TLS, as 6697 usually does, leave out --no-tls"},
        {"another name",
         certificates.other_name_cert,
         certificates.other_name_key,
         "localhost",
         {"--ca-file", certificates.ca.string()},
         false,
         "certificate not accepted"},
        {"self-signed, pinned",
         certificates.self_signed_cert,
         certificates.self_signed_key,
         "localhost",
         {"--fingerprint", certificates.self_signed_fingerprint},
         true,
         "matches --fingerprint"},
        {"CA-signed but another pin",
         certificates.server_cert,
         certificates.server_key,
         "localhost",
         {"--ca-file", certificates.ca.string(), "--fingerprint", certificates.self_signed_fingerprint},
         false,
         "is not the one given with --fingerprint"},
        {"insecure",
         certificates.self_signed_cert,
         certificates.self_signed_key,
         "localhost",
         {"--insecure"},
         true,
         "NOT verified"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, since the certificate is fixed when the server is built. The bot
        // is declared later and so ends first.
        Ngircd server(dir, NgircdConfig().WithTls(row.cert, row.key, certificates.dh_params));
        std::vector<std::string> options{"--server", row.host + ":" + std::to_string(server.tls_port()),
                                         "--nick", "cpbot"};
        options.insert(options.end(), row.options.begin(), row.options.end());
        auto bot = StartBot(dir, options);
        EXPECT_TRUE(bot->WaitForLog(row.log, 15s)) << bot->Log();
        if (row.accepted) {
            EXPECT_TRUE(bot->WaitForLog("registered as cpbot", 15s)) << bot->Log();
        } else {
            // Waiting for this line means the attempt is over; only then does the absence of
            // "registered as" say that the bot was kept out and not merely slow.
            EXPECT_TRUE(bot->WaitForLog("reconnecting in", 5s)) << bot->Log();
            EXPECT_EQ(bot->Log().find("registered as"), std::string::npos) << bot->Log();
        }
    }
}

}  // namespace
}  // namespace biocompat::bot::testing
