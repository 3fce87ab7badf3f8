// The WeeChat plug-in inside weechat-headless, on a local ngIRCd.
#include <gtest/gtest.h>

#include "adapter_scenario.h"

namespace biocompat::adapters::testing {
namespace {

// The plug-in file is cut short once it is loaded: the adapter runs a copy.
TEST(WeeChat, AnswersAsTheBotInEnabledChannels)
{
    TempDir dir;
    Ngircd server(dir);
    const std::string plugin = CopyOfPlugin(dir.path() / "libbiocompat.so");
    const std::string commands =
        "/set plugins.var.biocompat.library " + plugin +
        ";/set plugins.var.biocompat.channels local.#test"
        ";/plugin load irc;/plugin load " BIOCOMPAT_WEECHAT_PLUGIN ";/server add local 127.0.0.1/" +
        std::to_string(server.port()) +
        ";/set irc.server.local.nicks cpwee;/set irc.server.local.autojoin #test,#off"
        ";/connect local";
    // -p: no plug-in but those loaded here, so the test does not depend on what else is installed.
    Process weechat({"weechat-headless", "--dir", (dir.path() / "weechat").string(), "-p", "-r", commands},
                    dir.path() / "weechat.log");
    const ProgramLog log = [&] { return ReadFile(dir.path() / "weechat" / "weechat.log"); };
    LineSocket alice = AliceWithBotIn(server, "cpwee", 30s, log);
    CutShort(plugin);
    ExpectAnswersAsTheBot(alice, "cpwee", log);
}

}  // namespace
}  // namespace biocompat::adapters::testing
