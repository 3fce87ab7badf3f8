// The built bot against a scripted server on loopback: registration, SASL,
// garbage from the server, signals, and how it refuses bad options.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bot_harness.h"

namespace biocompat::bot::testing {
namespace {

const std::string Password = "s3cret-Pass";
// base64("account\0account\0s3cret-Pass")
const std::string PlainPayload = "YWNjb3VudABhY2NvdW50AHMzY3JldC1QYXNz";

class ScriptedServerTest : public ::testing::Test {
protected:
    // Starts the bot against the listener and takes its connection.
    LineSocket Connect(std::vector<std::string> options, std::vector<std::string> environment = {})
    {
        options.insert(options.end(), {"--no-tls", "--server", "127.0.0.1:" + std::to_string(listener_.port()),
                                       "--nick", "cpbot", "-v"});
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
    LineSocket bot = Connect({"--sasl-user", "account", "--allow-plaintext-sasl"}, {"BIOCOMPAT_SASL_PASSWORD=" + Password});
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
    EXPECT_EQ(bot_->Wait(5s), 0);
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
        LineSocket bot = Connect({"--sasl-user", "account", "--allow-plaintext-sasl"}, {"BIOCOMPAT_SASL_PASSWORD=" + Password});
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
        "PRIVMSG",                                  // no parameters
        "PRIVMSG #chan",                            // no text
        ":alice!a@h PRIVMSG",                       // prefix, no parameters
        ":nobang PRIVMSG #chan :hello",             // prefix without '!'
        ":!@ PRIVMSG #chan :!cp 11.11.1981",        // empty nick
        ":",                                        // prefix only
        "@tags-only",                               //
        "   ",                                      //
        "KICK #chan",                               // missing the nick
        "NICK",                                     //
        ":alice!a@h PRIVMSG #chan :" + std::string(20000, 'x'),  // overlong
        std::string("PRIVMSG #chan :a\0b\0c", 21),  // NUL bytes
        std::string(":al\0ce!a@h PRIVMSG #chan :\0", 28),
        ":alice!a@h PRIVMSG #chan :\xff\xfe\xc3",   // invalid UTF-8
        ":alice!a@h PRIVMSG cpbot :\x01",           // a bare CTCP marker
        ":alice!a@h PRIVMSG cpbot :\x01PING",       // an unterminated CTCP
        "001",                                      // a second welcome
        ":fake.test 433",                           //
    };
    for (const std::string& line : garbage) bot.Send(line);
    bot.SendRaw(std::string(30000, 'y'));  // a line that never ends in time...
    bot.SendRaw("\r\n");                    // ...until here
    bot.Send("PING :still-there");
    EXPECT_TRUE(bot.WaitFor("PONG still-there", 10s)) << bot_->Log();

    // The plug-in still answers: a request without dates gets one line back.
    bot.Send(":alice!a@h PRIVMSG cpbot :!cp");
    const auto reply = bot.WaitFor("alice :", 10s);
    ASSERT_TRUE(reply.has_value()) << bot_->Log();
    EXPECT_EQ(reply->find('\0'), std::string::npos);
    EXPECT_TRUE(bot_->running());
}

TEST_F(ScriptedServerTest, ServerErrorOrCloseLeadsToAReconnect)
{
    LineSocket bot = Connect({});
    Register(bot);
    bot.Send("ERROR :Closing link (test)");
    EXPECT_TRUE(bot_->WaitForLog("reconnecting in", 5s)) << bot_->Log();
    // The first delay is 4 to 5 s.
    auto again = listener_.Accept(10s);
    ASSERT_TRUE(again.has_value()) << bot_->Log();
    EXPECT_EQ(again->ReadLine(5s), "CAP LS 302");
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
    EXPECT_EQ(bot->Wait(3s), 0) << bot->Log();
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

TEST(BotCommandLine, BadOptionsAndAnUnusablePluginExitWithTwo)
{
    TempDir dir;
    struct Row {
        const char* name;
        std::vector<std::string> options;
        const char* message;
    };
    const Row rows[] = {
        {"unknown option", {"--server", "h", "--colour"}, "--colour"},
        {"no server", {}, "--server"},
        {"port out of range", {"--server", "h:70000"}, "HOST[:PORT]"},
        {"port missing", {"--server", "h:"}, "HOST[:PORT]"},
        {"bad channel", {"--server", "h", "--channel", "chan"}, "#CHANNEL"},
        {"bad fingerprint", {"--server", "h", "--fingerprint", "ab:cd"}, "SHA-256"},
        {"bad encoding", {"--server", "h", "--encoding", "koi8-r"}, "--encoding"},
        {"insecure without TLS", {"--server", "h", "--no-tls", "--insecure"}, "--no-tls"},
        {"SASL without a password", {"--server", "h", "--sasl-user", "a"}, "BIOCOMPAT_SASL_PASSWORD"},
        {"missing password file", {"--server", "h", "--sasl-user", "a", "--sasl-password-file", "/nonexistent"},
         "/nonexistent"},
        {"missing CA file", {"--server", "h", "--ca-file", "/nonexistent/ca.pem"}, "--ca-file"},
        {"missing plug-in", {"--server", "h", "--plugin", "/nonexistent/libbiocompat.so"}, "plug-in"},
        {"plug-in without Answer", {"--server", "h", "--plugin", "libc.so.6"}, "Answer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> argv{BotProgram(), "--allow-root"};
        argv.insert(argv.end(), row.options.begin(), row.options.end());
        Process bot(argv, dir.path() / "out.log", {"BIOCOMPAT_SASL_PASSWORD="});
        EXPECT_EQ(bot.Wait(10s), 2);
        EXPECT_NE(bot.Log().find(row.message), std::string::npos) << bot.Log();
        std::filesystem::remove(dir.path() / "out.log");
    }
}

TEST(BotCommandLine, HelpListsEveryOption)
{
    TempDir dir;
    Process bot({BotProgram(), "--help"}, dir.path() / "help.log");
    EXPECT_EQ(bot.Wait(10s), 0);
    const std::string help = bot.Log();
    for (const char* option : {"--server", "--nick", "--alt-nick", "--user", "--realname", "--channel", "--plugin",
                               "--encoding", "--no-tls", "--insecure", "--ca-file", "--fingerprint", "--sasl-user",
                               "--sasl-password-file", "--sasl-optional", "--connect-timeout", "--allow-root",
                               "--verbose", "--sasl-mechanism", "--sasl-ecdsa-key", "--allow-plaintext-sasl",
                               "--client-cert", "--client-key", "--state-dir"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(help.find(option), std::string::npos);
    }
}

TEST(BotCommandLine, RefusesToRunAsRoot)
{
    if (::geteuid() != 0) GTEST_SKIP() << "not running as root";
    TempDir dir;
    Process bot({BotProgram(), "--server", "127.0.0.1", "--plugin", PluginPath()}, dir.path() / "out.log");
    EXPECT_EQ(bot.Wait(10s), 2);
    EXPECT_NE(bot.Log().find("root"), std::string::npos) << bot.Log();
}

}  // namespace
}  // namespace biocompat::bot::testing
