// The Tcl extension inside Eggdrop, installed into a prefix of the test's own
// and sourced through its biocompat.tcl from the bot's configuration, on a
// local ngIRCd.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "adapter_scenario.h"

namespace biocompat::adapters::testing {
namespace {

class Eggdrop : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto prefix = InstalledPrefix(dir_);
        std::filesystem::create_directories(bot_);
        // The basic configuration's modules, without uptime, which reports to a public service.
        WriteFile(bot_ / "bot.conf",
                  "set mod-path /usr/lib/eggdrop/modules/\n"
                  "set help-path /usr/share/eggdrop/help/\n"
                  "set text-path /usr/share/eggdrop/text/\n"
                  "loadmodule blowfish\nloadmodule channels\nloadmodule server\nloadmodule irc\n"
                  "set nick cpegg\nset altnick cpegg_\nset realname test\nset username cpegg\n"
                  "set admin test\nset network local\n"
                  "set servers {127.0.0.1:" +
                      std::to_string(server_.port()) +
                      "}\n"
                      "set userfile cpegg.user\nset chanfile cpegg.chan\nset pidfile cpegg.pid\n"
                      "set net-type 5\n"
                      "logfile mcobxs * eggdrop.log\n"
                      "channel add #test\nchannel add #off\n"
                      "source " +
                      (prefix / "share" / "eggdrop" / "scripts" / "biocompat.tcl").string() +
                      "\n"
                      "channel set #test +biocompat\n");
        // What "eggdrop -m" would make: a user file with no users.
        WriteFile(bot_ / "cpegg.user", "#4v: eggdrop v1.8.4 -- cpegg -- written Thu Jan  1 00:00:00 2026\n");
        eggdrop_ = std::make_unique<Process>(
            AsNobodyWhenRoot({"sh", "-c", "cd \"$0\" && exec eggdrop -n bot.conf", bot_.string()},
                             dir_.path()),
            dir_.path() / "eggdrop.log", WithReleaseProbe(prefix, dir_.path() / "releases.log"));
        alice_ = std::make_unique<LineSocket>(AliceWithBotIn(server_, "cpegg", 60s, log_));
    }

    TempDir dir_;
    std::filesystem::path bot_ = dir_.path() / "eggdrop";
    Ngircd server_{dir_};
    std::unique_ptr<Process> eggdrop_;
    std::unique_ptr<LineSocket> alice_;
    ProgramLog log_ = [this] { return (eggdrop_ ? eggdrop_->Log() : "") + ReadFile(bot_ / "eggdrop.log"); };
};

TEST_F(Eggdrop, AnswersAsTheBotInFlaggedChannels)
{
    // The plug-in file is cut short once it is loaded: the adapter runs its own copy.
    CutShort(dir_.path() / "prefix" / "lib" / "libbiocompat.so");
    ExpectAnswersAsTheBot(*alice_, "cpegg", log_);
}

TEST_F(Eggdrop, RehashDuringAReadingEndsIt)
{
    // Also a wait until Eggdrop has sent what it sends after joining.
    alice_->Send("PRIVMSG #test :!cp");
    ASSERT_EQ(Collect(*alice_, "cpegg", 1, 60s).size(), 1u) << log_();
    ExpectNothingAfterStop(
        *alice_, "cpegg", log_,
        [&] {
            eggdrop_->Signal(SIGHUP);  // Eggdrop rehashes on a hang-up
            EXPECT_TRUE(eggdrop_->WaitForLog("rehashing", 10s)) << log_();
        },
        [] {});
}

// Voice, as Eggdrop's isvoice tells it, goes before who asked first.
TEST_F(Eggdrop, ServesAVoicedUserBeforeOneWhoAskedFirst)
{
    ExpectPreferredServedFirst(*alice_, "cpegg", log_, server_.port(), [&](LineSocket&) {
        // alice made #test (Eggdrop joins seconds after it starts), so she holds its operator status.
        alice_->Send("MODE #test +v carl");
        ASSERT_TRUE(alice_->WaitFor("MODE #test +v carl", 10s)) << log_();
    });
}

// The party line as its owner meets it: Eggdrop in its terminal mode (the
// console is the party line), with the script installed and sourced.
TEST(EggdropPartyLine, HelpTellsOfTheScript)
{
    TempDir dir;
    const auto prefix = InstalledPrefix(dir);
    const auto bot = dir.path() / "eggdrop";
    std::filesystem::create_directories(bot);
    WriteFile(bot / "bot.conf",
              "set mod-path /usr/lib/eggdrop/modules/\n"
              "set help-path /usr/share/eggdrop/help/\n"
              "set text-path /usr/share/eggdrop/text/\n"
              "loadmodule blowfish\nloadmodule channels\nloadmodule server\nloadmodule irc\n"
              "set nick cpegg\nset userfile cpegg.user\nset chanfile cpegg.chan\nset pidfile cpegg.pid\n"
              // Nothing listens there: the bot only tries.
              "set servers {127.0.0.1:1}\n"
              "source " +
                  (prefix / "share" / "eggdrop" / "scripts" / "biocompat.tcl").string() + "\n");
    WriteFile(bot / "cpegg.user", "#4v: eggdrop v1.8.4 -- cpegg -- written Thu Jan  1 00:00:00 2026\n");
    Process eggdrop(AsNobodyWhenRoot({"sh", "-c",
                                      "cd \"$0\" && printf '.help biocompat\\n.biocompat\\n.die\\n' | "
                                      "exec eggdrop -nt bot.conf",
                                      bot.string()},
                                     dir.path()),
                    dir.path() / "eggdrop.log");
    ASSERT_EQ(eggdrop.Wait(60s), Exited(0)) << eggdrop.Log();
    const std::string log = eggdrop.Log();
    EXPECT_EQ(log.find("No help available"), std::string::npos) << log;
    EXPECT_NE(log.find("Lists the channels where the bot answers"), std::string::npos) << log;
    EXPECT_NE(log.find(".chanset #channel +biocompat"), std::string::npos) << log;
    // And the command it tells of.
    EXPECT_NE(log.find("biocompat: no channel has +biocompat"), std::string::npos) << log;
}

}  // namespace
}  // namespace biocompat::adapters::testing
