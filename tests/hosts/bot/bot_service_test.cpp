// The built bot as a service manager sees it, against a scripted server:
// what it sends to NOTIFY_SOCKET (READY once it has connected or failed to, STATUS,
// watchdog pings, STOPPING), and a reload on SIGHUP that joins and parts
// channels and takes new flood limits on the same connection, or keeps the
// running configuration when the new one has problems.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bot_harness.h"

namespace biocompat::bot::testing {
namespace {

// The service manager's end of NOTIFY_SOCKET: a datagram socket the test binds.
class NotifySocket {
public:
    explicit NotifySocket(const std::filesystem::path& path) : path_(path.string())
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind " + path_);
    }
    ~NotifySocket() { ::close(fd_); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    std::string variable() const { return "NOTIFY_SOCKET=" + path_; }

    // The next message, or nothing within timeout.
    std::optional<std::string> Next(Seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
        if (PollFor(fd_, POLLIN, deadline) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0) return std::nullopt;
        std::string message(buffer, static_cast<std::size_t>(got));
        seen_.push_back(message);
        return message;
    }
    // Reads until a message holds needle; the messages before it go to seen().
    std::optional<std::string> WaitFor(std::string_view needle, Seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
        while (std::chrono::steady_clock::now() < deadline) {
            auto message = Next(Seconds(deadline - std::chrono::steady_clock::now()));
            if (!message) return std::nullopt;
            if (message->find(needle) != std::string::npos) return message;
        }
        return std::nullopt;
    }
    // Every message so far, one per line, for a failure's message.
    std::string Seen() const
    {
        std::string all;
        for (const std::string& message : seen_) all += message + "\n---\n";
        return all;
    }
    const std::vector<std::string>& seen() const { return seen_; }
    bool AnySeen(std::string_view needle) const
    {
        return std::any_of(seen_.begin(), seen_.end(), [&](const std::string& message) {
            return message.find(needle) != std::string::npos;
        });
    }

private:
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> seen_;
};

class ServiceTest : public ::testing::Test {
protected:
    LineSocket Connect(std::vector<std::string> options, std::vector<std::string> environment = {})
    {
        environment.push_back(notify_.variable());
        options.push_back("-v");
        bot_ = StartBot(dir_, options, environment);
        auto connection = listener_.Accept(10s);
        if (!connection) throw std::runtime_error("the bot did not connect: " + bot_->Log());
        return std::move(*connection);
    }
    std::vector<std::string> Server() const
    {
        return {"--no-tls", "--server", "127.0.0.1:" + std::to_string(listener_.port()), "--nick", "cpbot"};
    }
    // Takes the opening, answers it with a welcome and the end of the MOTD,
    // and returns the channels the bot then joins (count of them), however
    // many JOIN lines it puts them in.
    std::vector<std::string> Register(LineSocket& bot, std::size_t joins)
    {
        EXPECT_TRUE(bot.WaitFor("USER ", 5s)) << bot_->Log();
        bot.Send(":fake.test CAP * LS :multi-prefix");
        EXPECT_EQ(bot.ReadLine(5s), "CAP END");
        bot.Send(":fake.test 001 cpbot :Welcome");
        bot.Send(":fake.test 376 cpbot :End of MOTD");
        std::vector<std::string> channels;
        while (channels.size() < joins) {
            auto line = bot.WaitFor("JOIN", 5s);
            if (!line) break;
            std::string names = line->substr(line->find("JOIN ") + 5);
            names = names.substr(0, names.find(' '));
            for (std::size_t start = 0; start <= names.size();) {
                const auto comma = names.find(',', start);
                channels.push_back(names.substr(start, comma - start));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        return channels;
    }
    // The bot's config file, private as the bot wants it.
    std::string WriteConfig(const std::string& text)
    {
        const auto path = dir_.path() / "bot.toml";
        WriteFile(path, text);
        ::chmod(path.c_str(), 0600);
        return path.string();
    }
    std::string ConfigText(const std::string& channels, const std::string& more = {}) const
    {
        return "server = \"127.0.0.1:" + std::to_string(listener_.port()) +
               "\"\nno_tls = true\nnick = \"cpbot\"\nchannel = [" + channels + "]\n" + more;
    }

    TempDir dir_;
    Listener listener_;
    NotifySocket notify_{dir_.path() / "notify"};
    std::unique_ptr<Process> bot_;
};

// READY comes once the first connection is made, saying what the bot does;
// after it, STATUS follows the joins until every channel is joined or
// refused; the watchdog is pinged at half the interval systemd asks for; a
// lost connection shows the wait, SIGTERM says STOPPING and the last STATUS
// says the bot stopped.
TEST_F(ServiceTest, ReadyOnceConnectedWithStatusWatchdogAndStopping)
{
    std::vector<std::string> options = Server();
    options.insert(options.end(), {"--channel", "#one", "--channel", "#two", "--channel", "#banned"});
    LineSocket bot = Connect(options, {"WATCHDOG_USEC=400000"});
    const auto first = notify_.WaitFor("READY=1", 5s);
    ASSERT_TRUE(first) << notify_.Seen();
    EXPECT_NE(first->find("STATUS=registering on 127.0.0.1"), std::string::npos) << *first;
    const auto joins = Register(bot, 3);
    ASSERT_EQ(joins.size(), 3u) << bot_->Log();
    bot.Send(":cpbot!u@h JOIN #one");
    ASSERT_TRUE(notify_.WaitFor(
        "STATUS=connected to 127.0.0.1:" + std::to_string(listener_.port()) + ", in 1 of 3 channels, joining",
        5s))
        << notify_.Seen();
    bot.Send(":cpbot!u@h JOIN #two");
    ASSERT_TRUE(notify_.WaitFor("in 2 of 3 channels, joining", 5s)) << notify_.Seen();
    // A channel that will not have the bot counts as settled.
    bot.Send(":fake.test 474 cpbot #banned :Cannot join channel (+b)");
    const auto settled = notify_.WaitFor("in 2 of 3 channels", 5s);
    ASSERT_TRUE(settled) << notify_.Seen();
    EXPECT_EQ(*settled,
              "STATUS=connected to 127.0.0.1:" + std::to_string(listener_.port()) + ", in 2 of 3 channels");
    EXPECT_EQ(std::count_if(
                  notify_.seen().begin(), notify_.seen().end(),
                  [](const std::string& message) { return message.find("READY=1") != std::string::npos; }),
              1)
        << notify_.Seen();

    // At 200 ms apart, a few pings come within a second or two.
    for (int ping = 0; ping < 3; ++ping)
        ASSERT_TRUE(notify_.WaitFor("WATCHDOG=1", 2s)) << "ping " << ping << "\n" << notify_.Seen();

    bot.Send("ERROR :Closing link");
    ASSERT_TRUE(notify_.WaitFor("s to reconnect (lost 127.0.0.1", 5s)) << notify_.Seen() << bot_->Log();
    auto again = listener_.Accept(10s);
    ASSERT_TRUE(again) << bot_->Log();
    ASSERT_TRUE(notify_.WaitFor("STATUS=registering on", 5s)) << notify_.Seen();
    bot_->Signal(SIGTERM);
    EXPECT_TRUE(notify_.WaitFor("STOPPING=1", 5s)) << notify_.Seen();
    EXPECT_TRUE(notify_.WaitFor("STATUS=stopped", 5s)) << notify_.Seen();
    EXPECT_EQ(bot_->Wait(5s), Exited(0)) << bot_->Log();
}

// A server that cannot be reached does not hold the start: READY comes
// with the first failure, and STATUS says what the bot waits for.
TEST_F(ServiceTest, ReadyOnceTheFirstAttemptFailed)
{
    const std::string port = std::to_string(FreePort());
    bot_ = StartBot(dir_, {"--no-tls", "--server", "127.0.0.1:" + port, "--nick", "cpbot"},
                    {notify_.variable()});
    const auto ready = notify_.WaitFor("READY=1", 10s);
    ASSERT_TRUE(ready) << notify_.Seen() << bot_->Log();
    EXPECT_NE(ready->find("STATUS=waiting "), std::string::npos) << *ready;
    EXPECT_NE(ready->find(" s to reconnect (no connection to 127.0.0.1:" + port + ")"), std::string::npos)
        << *ready;
    // Two servers: the first failure hands over to the second at once, and says so.
    bot_->Signal(SIGTERM);
    EXPECT_EQ(bot_->Wait(5s), Exited(0)) << bot_->Log();
    bot_ = StartBot(dir_,
                    {"--no-tls", "--server", "127.0.0.1:" + port, "--server",
                     "127.0.0.1:" + std::to_string(listener_.port()), "--nick", "cpbot"},
                    {notify_.variable()});
    const auto handed_over = notify_.WaitFor("READY=1", 10s);
    ASSERT_TRUE(handed_over) << notify_.Seen() << bot_->Log();
    EXPECT_NE(handed_over->find("STATUS=connecting to 127.0.0.1:" + std::to_string(listener_.port()) +
                                " (no connection to 127.0.0.1:" + port + ")"),
              std::string::npos)
        << *handed_over;
    bot_->Signal(SIGTERM);
    EXPECT_EQ(bot_->Wait(5s), Exited(0)) << bot_->Log();
}

// Without WATCHDOG_USEC there is no watchdog timer: no pings at all.
TEST_F(ServiceTest, NoWatchdogPingsUnlessAsked)
{
    LineSocket bot = Connect(Server());
    Register(bot, 0);
    ASSERT_TRUE(notify_.WaitFor("READY=1", 5s)) << notify_.Seen();
    // What the loop sends by itself for a second: nothing of the watchdog.
    while (notify_.Next(1s)) {
    }
    EXPECT_FALSE(notify_.AnySeen("WATCHDOG=1")) << notify_.Seen();
    bot_->Signal(SIGTERM);
    EXPECT_EQ(bot_->Wait(5s), Exited(0)) << bot_->Log();
}

// A watchdog interval too short to serve, or too long for a timer, neither
// spins the loop nor keeps the bot from stopping: a ping a second at most,
// and SIGTERM ends it within the QUIT's grace and a second, though the
// server never closes the connection.
TEST_F(ServiceTest, NoWatchdogValueSpinsTheLoopOrOutlastsSigterm)
{
    for (const char* usec : {"1", "2", "4611686018427387904", "18446744073709551614"}) {
        SCOPED_TRACE(usec);
        LineSocket bot = Connect(Server(), {std::string("WATCHDOG_USEC=") + usec});
        Register(bot, 0);
        ASSERT_TRUE(notify_.WaitFor("READY=1", 5s)) << notify_.Seen() << bot_->Log();
        int pings = 0;
        const auto until = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < until)
            if (const auto message = notify_.Next(0.2s); message && *message == "WATCHDOG=1") ++pings;
        // One at the start and one a second after; a spinning loop sends thousands.
        EXPECT_LE(pings, 3);
        bot_->Signal(SIGTERM);
        // QUIT goes out; the server keeps the connection open regardless.
        EXPECT_TRUE(bot.WaitFor("QUIT", 5s)) << bot_->Log();
        EXPECT_EQ(bot_->Wait(10s), Exited(0)) << bot_->Log();
        if (bot_->running()) bot_->Signal(SIGKILL);
    }
}

// A reload joins the channel added, parts the one taken out and takes the
// new flood limit, on the same connection; what needs a restart is a
// warning. systemd hears RELOADING, then READY again.
TEST_F(ServiceTest, ReloadJoinsPartsAndTakesFloodLimitsWithoutReconnecting)
{
    const std::string config = WriteConfig(ConfigText("\"#keep\", \"#old\""));
    LineSocket bot = Connect({"--config", config});
    ASSERT_EQ(Register(bot, 2).size(), 2u) << bot_->Log();
    bot.Send(":cpbot!u@h JOIN #keep");
    bot.Send(":cpbot!u@h JOIN #old");
    ASSERT_TRUE(notify_.WaitFor("READY=1", 5s)) << notify_.Seen();

    WriteConfig(ConfigText("\"#keep\", \"#new\"", "flood_lines = 1\n") + "realname = \"another\"\n");
    bot_->Signal(SIGHUP);
    EXPECT_TRUE(bot.WaitFor("PART #old", 5s)) << bot_->Log();
    EXPECT_TRUE(bot.WaitFor("JOIN #new", 5s)) << bot_->Log();
    bot.Send(":cpbot!u@h PART #old");
    bot.Send(":cpbot!u@h JOIN #new");
    EXPECT_TRUE(notify_.WaitFor("RELOADING=1", 5s)) << notify_.Seen();
    EXPECT_TRUE(notify_.WaitFor("READY=1", 5s)) << notify_.Seen();
    EXPECT_TRUE(notify_.WaitFor("in 2 of 2 channels", 5s)) << notify_.Seen();
    EXPECT_TRUE(bot_->WaitForLog("reload: user and realname changed; that takes a restart", 5s))
        << bot_->Log();
    // The channel joined by the reload is one the bot answers in.
    bot.Send(":pal!p@pal.host PRIVMSG #new :!cp 01.02.1990 03.04.1985");
    EXPECT_TRUE(bot.WaitFor("PRIVMSG #new :", 10s)) << bot_->Log();

    // The new limit: a second line to the bot within the window is a flood
    // now (plain channel chat would count only toward the channel).
    bot.Send(":pal!p@pal.host PRIVMSG cpbot :hello");
    bot.Send(":pal!p@pal.host PRIVMSG cpbot :hello again");
    EXPECT_TRUE(bot_->WaitForLog("flood: ignoring pal@pal.host", 5s)) << bot_->Log();
    EXPECT_NE(bot_->Log().find("more than 1 lines"), std::string::npos) << bot_->Log();

    // Still the first connection: no second one was made, this one answers.
    EXPECT_FALSE(listener_.Accept(0.2s).has_value());
    bot.Send("PING :same");
    EXPECT_TRUE(bot.WaitFor("PONG same", 5s)) << bot_->Log();
    bot_->Signal(SIGTERM);
    EXPECT_EQ(bot_->Wait(5s), Exited(0)) << bot_->Log();
}

// Reloads in a row (a loop of systemctl reload) are one line each at first,
// then counted: every one applies, the log shows the first and, at debug
// level, each (the journal's priorities tell the two apart).
TEST_F(ServiceTest, ReloadsInARowAreLoggedOnceThenCounted)
{
    const std::string config = WriteConfig(ConfigText("\"#keep\""));
    LineSocket bot = Connect({"--config", config}, {"JOURNAL_STREAM=8:1"});
    ASSERT_EQ(Register(bot, 1).size(), 1u) << bot_->Log();
    bot.Send(":cpbot!u@h JOIN #keep");
    ASSERT_TRUE(notify_.WaitFor("READY=1", 5s)) << notify_.Seen();
    constexpr int Reloads = 6;
    for (int i = 0; i < Reloads; ++i) {
        SCOPED_TRACE(i);
        const bool add = i % 2 == 0;
        WriteConfig(ConfigText(add ? "\"#keep\", \"#extra\"" : "\"#keep\""));
        bot_->Signal(SIGHUP);
        // Each reload is seen applied before the next signal, which might
        // otherwise merge with it.
        ASSERT_TRUE(bot.WaitFor(add ? "JOIN #extra" : "PART #extra", 5s)) << bot_->Log();
        bot.Send(std::string(":cpbot!u@h ") + (add ? "JOIN" : "PART") + " #extra");
    }
    bot.Send("PING :done");
    ASSERT_TRUE(bot.WaitFor("PONG done", 5s)) << bot_->Log();
    const std::string log = bot_->Log();
    const auto count = [&](const std::string& needle) {
        std::size_t found = 0;
        for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(count("<6>got SIGHUP"), 1u) << log;
    EXPECT_EQ(count("<6>reload: "), 1u) << log;
    EXPECT_EQ(count("<7>got SIGHUP, reading the configuration again"), static_cast<std::size_t>(Reloads - 1))
        << log;
    bot_->Signal(SIGTERM);
    EXPECT_EQ(bot_->Wait(5s), Exited(0)) << bot_->Log();
    // The count is written at the latest as the bot stops.
    EXPECT_NE(bot_->Log().find("got SIGHUP: " + std::to_string(Reloads - 1) + " more"), std::string::npos)
        << bot_->Log();
}

// A configuration that cannot be used is logged with its problems and
// changes nothing: no PART, no JOIN, the same connection; a fixed one then
// applies.
TEST_F(ServiceTest, AnInvalidConfigurationOnReloadKeepsTheRunningOne)
{
    const std::string config = WriteConfig(ConfigText("\"#keep\", \"#old\""));
    LineSocket bot = Connect({"--config", config});
    ASSERT_EQ(Register(bot, 2).size(), 2u) << bot_->Log();
    bot.Send(":cpbot!u@h JOIN #keep");
    bot.Send(":cpbot!u@h JOIN #old");
    ASSERT_TRUE(notify_.WaitFor("READY=1", 5s)) << notify_.Seen();

    const struct {
        const char* name;
        std::string text;
        const char* problem;
    } cases[] = {
        {"unknown key", ConfigText("\"#keep\"", "flood_lins = 2\n"), "flood_lins"},
        {"bad channel", ConfigText("\"#keep\", \"nochannel\""), "bot.toml:4: channel: expected #CHANNEL"},
        {"bad syntax", ConfigText("\"#keep\"", "flood_lines = = 3\n"), "bot.toml:"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        WriteConfig(bad.text);
        const std::string before = bot_->Log();
        bot_->Signal(SIGHUP);
        ASSERT_TRUE(bot_->WaitForLog("the bot goes on as it was", 5s, 1 + static_cast<int>(&bad - cases)))
            << bot_->Log();
        EXPECT_NE(bot_->Log().find(bad.problem, before.size()), std::string::npos) << bot_->Log();
        bot.Send("PING :after");
        const auto pong = bot.ReadLine(5s);
        EXPECT_EQ(pong, "PONG after") << "a PART or JOIN went out: " << pong.value_or("nothing");
    }
    EXPECT_TRUE(bot_->running());
    WriteConfig(ConfigText("\"#keep\""));
    bot_->Signal(SIGHUP);
    EXPECT_TRUE(bot.WaitFor("PART #old", 5s)) << bot_->Log();
    EXPECT_FALSE(listener_.Accept(0.2s).has_value());
    bot_->Signal(SIGTERM);
    EXPECT_EQ(bot_->Wait(5s), Exited(0)) << bot_->Log();
}

}  // namespace
}  // namespace biocompat::bot::testing
