// The Limnoria plugin inside supybot, installed into a prefix of the test's
// own and loaded from its plugin folder as docs/adapters.md says, from a
// plain configuration file of the test's own, on a local ngIRCd. "!" is a
// command character, as many bots have it, so "!cp" is also a command.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "adapter_scenario.h"

namespace biocompat::adapters::testing {
namespace {

class Limnoria : public ::testing::Test {
protected:
    // poll: supybot.drivers.poll, the longest Limnoria waits for input before
    // it runs its schedule.
    void Start(const std::string& poll)
    {
        const auto prefix = InstalledPrefix(dir_);
        std::string config =
            "supybot.nick: cplim\n"
            "supybot.ident: cplim\n"
            "supybot.networks: local\n"
            "supybot.networks.local.servers: 127.0.0.1:" +
            std::to_string(server_.port()) +
            "\n"
            "supybot.networks.local.ssl: False\n"
            "supybot.networks.local.channels: #test #off\n"
            "supybot.reply.whenAddressedBy.chars: !\n"
            "supybot.drivers.poll: " +
            poll +
            "\n"
            "supybot.plugins: Biocompat Misc\n"
            "supybot.plugins.Misc: True\n"
            "supybot.plugins.Biocompat: True\n"
            // What "config channel #test plugins.Biocompat.enabled True" sets on network local.
            "supybot.plugins.Biocompat.enabled.\\:local.#test: True\n"
            "supybot.log.stdout.level: INFO\n"
            "supybot.directories.plugins: " +
            (bot_ / "plugins").string() + ", " + (prefix / "share" / "biocompat" / "limnoria").string() +
            "\n";
        for (const char* directory : {"conf", "data", "data.tmp", "data.web", "backup", "log"}) {
            std::string place = directory;
            std::replace(place.begin(), place.end(), '.', '/');
            config += std::string("supybot.directories.") + directory + ": " + (bot_ / place).string() + "\n";
        }
        std::filesystem::create_directories(bot_ / "conf");
        std::filesystem::create_directories(bot_ / "plugins");
        WriteFile(bot_ / "bot.conf", config);
        // alice owns the bot, so that she may unload and load plugins.
        WriteFile(bot_ / "conf" / "users.conf",
                  "user 1\n name alice\n ignore False\n secure False\n"
                  " capability owner\n hostmask alice!*@*\n\n");
        limnoria_ = std::make_unique<Process>(
            std::vector<std::string>{"supybot", "--allow-root", (bot_ / "bot.conf").string()},
            dir_.path() / "limnoria.log", WithReleaseProbe(prefix, dir_.path() / "releases.log"));
        alice_ = std::make_unique<LineSocket>(AliceWithBotIn(server_, "cplim", 60s, log_));
    }

    // A command in private, and its answer.
    void Command(const std::string& command, const std::string& answer)
    {
        alice_->Send("PRIVMSG cplim :" + command);
        const auto lines = Collect(*alice_, "cplim", 1, 10s);
        ASSERT_EQ(lines.size(), 1u) << command << "\n" << log_();
        EXPECT_NE(lines[0].line.find(answer), std::string::npos) << command << "\n" << lines[0].line;
    }

    TempDir dir_;
    std::filesystem::path bot_ = dir_.path() / "limnoria";
    Ngircd server_{dir_};
    std::unique_ptr<Process> limnoria_;
    std::unique_ptr<LineSocket> alice_;
    ProgramLog log_ = [this] { return limnoria_ ? limnoria_->Log() : std::string(); };
};

TEST_F(Limnoria, AnswersAsTheBotInEnabledChannelsWithNoErrorForItsCommand)
{
    // By default Limnoria runs its schedule up to 1 s late: each later line
    // of a reading may wait that long.
    Start("1.0");
    // The plug-in file is cut short once it is loaded: the adapter runs its own copy.
    CutShort(dir_.path() / "prefix" / "lib" / "libbiocompat.so");
    ExpectAnswersAsTheBot(*alice_, "cplim", log_);
}

TEST_F(Limnoria, PacesTheReadingWithinItsScheduleAndListsItsCommands)
{
    Start("0.05");
    ExpectAnswersAsTheBot(*alice_, "cplim", log_);
    Command("list Biocompat", "compatibility and cp");
    Command("help Biocompat cp", "The compatibility of two people");
}

// Voice, as Limnoria's channel state keeps it, goes before who asked first.
TEST_F(Limnoria, ServesAVoicedUserBeforeOneWhoAskedFirst)
{
    Start("0.05");
    ExpectPreferredServedFirst(*alice_, "cplim", log_, server_.port(), [&](LineSocket&) {
        // Whoever of alice and the bot holds the channel's operator status
        // (alice owns the bot: Owner's ircquote).
        alice_->Send("MODE #test +v carl");
        alice_->Send("PRIVMSG cplim :ircquote MODE #test +v carl");
        ASSERT_TRUE(alice_->WaitFor("MODE #test +v carl", 10s)) << log_();
    });
}

TEST_F(Limnoria, UnloadAndLoadDuringAReadingEndsIt)
{
    Start("0.05");
    ExpectNothingAfterStop(
        *alice_, "cplim", log_, [&] { Command("unload Biocompat", "The operation succeeded."); },
        [&] { Command("load Biocompat", "The operation succeeded."); });
}

}  // namespace
}  // namespace biocompat::adapters::testing
