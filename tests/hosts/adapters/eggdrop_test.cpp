// The Tcl extension inside Eggdrop, sourced through biocompat.tcl from the
// bot's configuration, on a local ngIRCd.
#include <gtest/gtest.h>

#include "adapter_scenario.h"

namespace biocompat::adapters::testing {
namespace {

// The plug-in file is cut short once it is loaded: the adapter runs a copy.
TEST(Eggdrop, AnswersAsTheBotInFlaggedChannels)
{
    TempDir dir;
    Ngircd server(dir);
    const auto bot = dir.path() / "eggdrop";
    std::filesystem::create_directories(bot);
    const std::string plugin = CopyOfPlugin(bot / "libbiocompat.so");
    // The basic configuration's modules, without uptime, which reports to a public service.
    WriteFile(bot / "bot.conf",
              "set mod-path /usr/lib/eggdrop/modules/\n"
              "set help-path /usr/share/eggdrop/help/\n"
              "set text-path /usr/share/eggdrop/text/\n"
              "loadmodule blowfish\nloadmodule channels\nloadmodule server\nloadmodule irc\n"
              "set nick cpegg\nset altnick cpegg_\nset realname test\nset username cpegg\nset admin test\n"
              "set network local\n"
              "set servers {127.0.0.1:" +
                  std::to_string(server.port()) +
                  "}\n"
                  "set userfile cpegg.user\nset chanfile cpegg.chan\nset pidfile cpegg.pid\n"
                  "set net-type 5\n"
                  "logfile mcobxs * eggdrop.log\n"
                  "channel add #test\nchannel add #off\n"
                  "set biocompat(library) " +
                  plugin +
                  "\n"
                  "set biocompat(extension) " BIOCOMPAT_TCL_EXTENSION
                  "\n"
                  "source " BIOCOMPAT_EGGDROP_SCRIPT
                  "\n"
                  "channel set #test +biocompat\n");
    // What "eggdrop -m" would make: a user file with no users.
    WriteFile(bot / "cpegg.user", "#4v: eggdrop v1.8.4 -- cpegg -- written Thu Jan  1 00:00:00 2026\n");
    Process eggdrop(
        AsNobodyWhenRoot({"sh", "-c", "cd \"$0\" && exec eggdrop -n bot.conf", bot.string()}, bot),
        dir.path() / "eggdrop.log");
    const ProgramLog log = [&] { return eggdrop.Log() + ReadFile(bot / "eggdrop.log"); };
    LineSocket alice = AliceWithBotIn(server, "cpegg", 60s, log);
    CutShort(plugin);
    ExpectAnswersAsTheBot(alice, "cpegg", log);
}

}  // namespace
}  // namespace biocompat::adapters::testing
