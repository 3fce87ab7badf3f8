// The WeeChat plug-in inside weechat-headless, installed into a prefix of the
// test's own and linked into the user's plug-in folder as docs/adapters.md
// says, on a local ngIRCd; driven as its user through the fifo plug-in.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "adapter_scenario.h"
#include "services_stack.h"
#include "support/example_reading.h"

namespace biocompat::adapters::testing {
namespace {

class WeeChat : public ::testing::Test {
protected:
    void SetUp() override { Start(server_.port()); }

    // WeeChat on the server at port, alice there too.
    void Start(std::uint16_t port)
    {
        const auto prefix = InstalledPrefix(dir_);
        std::filesystem::create_directories(home_ / "plugins");
        std::filesystem::create_symlink(prefix / BIOCOMPAT_WEECHAT_PLUGIN_DIR / "biocompat.so",
                                        home_ / "plugins" / "biocompat.so");
        // A plug-in's options exist once it is loaded.
        const std::string commands =
            "/plugin load irc;/plugin load fifo;/plugin load logger;/set fifo.file.path " + fifo_.string() +
            ";/set logger.file.flush_delay 0;/set plugins.var.biocompat.channels local.#test"
            ";/plugin load biocompat"
            ";/server add local 127.0.0.1/" +
            std::to_string(port) +
            ";/set irc.server.local.nicks cpwee;/set irc.server.local.autojoin #test,#off"
            ";/connect local";
        // -p: no plug-in but those loaded here, so the test does not depend on what else is installed.
        weechat_ = std::make_unique<Process>(
            std::vector<std::string>{"weechat-headless", "--dir", home_.string(), "-p", "-r", commands},
            dir_.path() / "weechat.log",
            // WeeChat shows text in the locale's character set: without a
            // UTF-8 one (LANG unset, say) the Cyrillic of the buffer's log
            // would be question marks. C.UTF-8 is in every glibc.
            Environment(prefix));
        alice_ = std::make_unique<LineSocket>(AliceWithBotIn(port, "cpwee", 30s, log_));
    }

    std::vector<std::string> Environment(const std::filesystem::path& prefix)
    {
        auto environment = WithReleaseProbe(prefix, dir_.path() / "releases.log");
        environment.emplace_back("LC_ALL=C.UTF-8");
        return environment;
    }

    // What the user types into a buffer ("irc.local.#test").
    void Type(const std::string& buffer, const std::string& text)
    {
        ASSERT_TRUE(std::filesystem::is_fifo(fifo_)) << log_();
        std::ofstream(fifo_) << buffer << " *" << text << "\n";
    }

    std::string BufferLog(const std::string& buffer) const
    {
        return ReadFile(home_ / "logs" / ("irc.local." + buffer + ".weechatlog"));
    }

    TempDir dir_;
    std::filesystem::path home_ = dir_.path() / "weechat", fifo_ = dir_.path() / "weechat_fifo";
    Ngircd server_{dir_};
    std::unique_ptr<Process> weechat_;
    std::unique_ptr<LineSocket> alice_;
    ProgramLog log_ = [this] { return ReadFile(home_ / "weechat.log"); };
};

TEST_F(WeeChat, AnswersAsTheBotInEnabledChannelsAndShowsTheLinesInTheBuffer)
{
    // The plug-in file is cut short once it is loaded: the adapter runs its own copy.
    CutShort(dir_.path() / "prefix" / "lib" / "libbiocompat.so");
    ExpectAnswersAsTheBot(*alice_, "cpwee", log_);
    const std::string logged = BufferLog("#test");
    for (const std::string& line : biocompat::testing::ExampleReading) {
        // Shown as the user's own message: "date\tcpwee\ttext", colours stripped.
        std::string plain;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\x03') {
                while (i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]))) ++i;
                continue;
            }
            plain += line[i];
        }
        EXPECT_NE(logged.find("\tcpwee\t" + plain.substr(0, 20)), std::string::npos) << plain << "\n"
                                                                                     << logged;
    }
}

TEST_F(WeeChat, AnswersTheUsersOwnRequestAndEnablesChannelsByCommand)
{
    Type("irc.local.#test", biocompat::testing::ExampleRequest);
    auto seen = Collect(*alice_, "cpwee", 4, 20s);
    ASSERT_EQ(seen.size(), 4u) << log_();
    EXPECT_EQ(TextTo(seen[0].line, "cpwee", "PRIVMSG", "#test"), biocompat::testing::ExampleRequest);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(TextTo(seen[i + 1].line, "cpwee", "PRIVMSG", "#test"),
                  biocompat::testing::ExampleReading[i]);
    // Nothing more, and the reading over before the next request.
    EXPECT_TRUE(Collect(*alice_, "cpwee", 1, 3s).empty()) << log_();

    Type("irc.local.#off", "/biocompat enable");
    Type("irc.local.#off", "/biocompat list");
    alice_->Send("PRIVMSG #off :" + biocompat::testing::ExampleRequest);
    seen = Collect(*alice_, "cpwee", 1, 10s);
    ASSERT_EQ(seen.size(), 1u) << log_();
    EXPECT_EQ(TextTo(seen[0].line, "cpwee", "PRIVMSG", "#off"), biocompat::testing::ExampleReading[0])
        << seen[0].line;
    EXPECT_TRUE(Collect(*alice_, "cpwee", 2, 10s).size() == 2u);
    const std::string core = ReadFile(home_ / "logs" / "core.weechat.weechatlog");
    EXPECT_NE(core.find("answered in: local.#test, local.#off"), std::string::npos) << core;
}

TEST_F(WeeChat, AnswersRequestsThatBeginWithFormatting)
{
    ExpectFormattedRequestsAnswered(*alice_, "cpwee", log_);
}

// WeeChat sends a line at once when its queue is empty, from inside the
// signal that reports it sent: the answer must not be sent from there.
TEST_F(WeeChat, AnswersTheUsersOwnRequestFromAQuietChannel)
{
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        WaitUntilQuiet(*alice_, "cpwee", log_);
        ExpectOwnRequestAnswered(*alice_, "cpwee", log_,
                                 [&] { Type("irc.local.#test", biocompat::testing::ExampleRequest); });
    }
}

// The busy notice to the user's own request is shown in the channel's
// buffer, once, and never waits in WeeChat's queue between two lines.
TEST_F(WeeChat, TellsTheUserToWaitInTheChannelWithoutHoldingTheReading)
{
    WaitUntilQuiet(*alice_, "cpwee", log_);
    ExpectOwnRequestWhileBusy(*alice_, "cpwee", log_,
                              [&] { Type("irc.local.#test", biocompat::testing::ExampleRequest); });
    const auto count = [](const std::string& text, const std::string& needle) {
        std::size_t found = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++found;
        return found;
    };
    const std::string channel = BufferLog("#test"),
                      server = ReadFile(home_ / "logs" / "irc.server.local.weechatlog");
    EXPECT_EQ(count(channel, biocompat::testing::BusyNotice), 1u) << channel;
    EXPECT_EQ(count(server, biocompat::testing::BusyNotice), 0u) << server;
}

// Voice, as WeeChat's nicklist shows it, goes before who asked first.
TEST_F(WeeChat, ServesAVoicedUserBeforeOneWhoAskedFirst)
{
    ExpectPreferredServedFirst(*alice_, "cpwee", log_, server_.port(), [&](LineSocket&) {
        // Whoever of alice and the user holds the channel's operator status.
        alice_->Send("MODE #test +v carl");
        Type("irc.local.#test", "/mode #test +v carl");
        ASSERT_TRUE(alice_->WaitFor("MODE #test +v carl", 10s)) << log_();
    });
}

// On a network with accounts (InspIRCd with Atheme's services, which
// announce them with account-notify, extended-join and account-tag).
class WeeChatWithAccounts : public WeeChat {
protected:
    void SetUp() override
    {
        stack_ = NetworkWithCarlsAccount(dir_, certificates_);
        Start(stack_->port());
    }

    Certificates certificates_ = MakeCertificates(dir_.path());
    std::unique_ptr<ServicesStack> stack_;
};

// One logged in to an account goes before one who is not and asked first.
TEST_F(WeeChatWithAccounts, ServesALoggedInUserBeforeOneWhoAskedFirst)
{
    ExpectPreferredServedFirst(*alice_, "cpwee", log_, stack_->port(), IdentifyAsCarl);
}

TEST_F(WeeChat, ReloadDuringAReadingEndsIt)
{
    ExpectNothingAfterStop(
        *alice_, "cpwee", log_, [&] { Type("core.weechat", "/plugin reload biocompat"); }, [] {});
}

}  // namespace
}  // namespace biocompat::adapters::testing
