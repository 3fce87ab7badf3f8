// The Limnoria plugin inside supybot, from a plain configuration file of the
// test's own, on a local ngIRCd.
#include <gtest/gtest.h>

#include <algorithm>

#include "adapter_scenario.h"

namespace biocompat::adapters::testing {
namespace {

// The plug-in file is cut short once it is loaded: the plug-in runs a copy.
TEST(Limnoria, AnswersAsTheBotInEnabledChannels)
{
    TempDir dir;
    Ngircd server(dir);
    const auto bot = dir.path() / "limnoria";
    // A copy, so that Python writes no byte code into the source tree.
    std::filesystem::create_directories(bot / "plugins");
    const std::string plugin = CopyOfPlugin(bot / "libbiocompat.so");
    std::filesystem::copy(BIOCOMPAT_LIMNORIA_PLUGIN, bot / "plugins" / "Biocompat",
                          std::filesystem::copy_options::recursive);
    std::string config =
        "supybot.nick: cplim\n"
        "supybot.ident: cplim\n"
        "supybot.networks: local\n"
        "supybot.networks.local.servers: 127.0.0.1:" +
        std::to_string(server.port()) +
        "\n"
        "supybot.networks.local.ssl: False\n"
        "supybot.networks.local.channels: #test #off\n"
        "supybot.plugins: Biocompat\n"
        "supybot.plugins.Biocompat: True\n"
        "supybot.plugins.Biocompat.library: " +
        plugin +
        "\n"
        // What "config channel #test plugins.Biocompat.enabled True" sets on network local.
        "supybot.plugins.Biocompat.enabled.\\:local.#test: True\n"
        "supybot.log.stdout.level: INFO\n";
    for (const char* directory : {"conf", "data", "data.tmp", "data.web", "backup", "log", "plugins"}) {
        std::string place = directory;
        std::replace(place.begin(), place.end(), '.', '/');
        config += std::string("supybot.directories.") + directory + ": " + (bot / place).string() + "\n";
    }
    WriteFile(bot / "bot.conf", config);
    Process limnoria({"supybot", "--allow-root", (bot / "bot.conf").string()}, dir.path() / "limnoria.log");
    const ProgramLog log = [&] { return limnoria.Log(); };
    LineSocket alice = AliceWithBotIn(server, "cplim", 60s, log);
    CutShort(plugin);
    ExpectAnswersAsTheBot(alice, "cplim", log);
}

}  // namespace
}  // namespace biocompat::adapters::testing
