// The ZNC module inside znc, its network on a local ngIRCd, enabled for
// #test by its owner through *biocompat.
#include <gtest/gtest.h>

#include "adapter_scenario.h"

namespace biocompat::adapters::testing {
namespace {

// The test user's password, "secret", salted with "salt" as ZNC stores it.
constexpr const char* PasswordHash =
    "sha256#f84fa2149dbb62ed4e0cf1f550d2949b33a6513d3a7707e08502511c79ccb0ee#salt#";

// The plug-in file is cut short once it is loaded: the adapter runs a copy.
TEST(Znc, AnswersAsTheBotInEnabledChannels)
{
    TempDir dir;
    Ngircd server(dir);
    const auto data = dir.path() / "znc";
    std::filesystem::create_directories(data / "configs");
    std::filesystem::create_directories(data / "modules");
    const std::string plugin = CopyOfPlugin(data / "libbiocompat.so");
    // Where ZNC looks first for a module its user loads.
    std::filesystem::create_symlink(BIOCOMPAT_ZNC_MODULE, data / "modules" / "biocompat.so");
    const std::uint16_t listener = FreePort();
    WriteFile(data / "configs" / "znc.conf",
              "Version = 1.8.2\n"
              "<Listener local>\n"
              "  Host = 127.0.0.1\n  Port = " +
                  std::to_string(listener) +
                  "\n"
                  "  IPv4 = true\n  IPv6 = false\n  SSL = false\n"
                  "</Listener>\n"
                  "<User tester>\n"
                  "  Pass = " +
                  PasswordHash +
                  "\n"
                  "  Admin = true\n  Nick = cpznc\n  AltNick = cpznc_\n  Ident = cpznc\n  RealName = test\n"
                  "  <Network local>\n"
                  "    LoadModule = biocompat " +
                  plugin +
                  "\n"
                  "    Server = 127.0.0.1 " +
                  std::to_string(server.port()) +
                  "\n"
                  "    <Chan #test>\n    </Chan>\n"
                  "    <Chan #off>\n    </Chan>\n"
                  "  </Network>\n"
                  "</User>\n");
    // Started by root, ZNC waits 30 s before it starts, even when allowed to.
    Process znc(AsNobodyWhenRoot({"znc", "--foreground", "--no-color", "--datadir", data.string()}, data),
                dir.path() / "znc.log");
    const ProgramLog log = [&] { return znc.Log(); };

    // The owner enables #test, as a ZNC user does.
    auto owner = LineSocket::Connect(listener, 20s);
    ASSERT_TRUE(owner.has_value()) << log();
    owner->set_answer_pings(true);
    owner->Send("PASS tester/local:secret");
    owner->Send("NICK cpznc");
    owner->Send("USER tester 0 * :owner");
    ASSERT_TRUE(owner->WaitFor(" 001 ", 20s)) << log();
    owner->Send("PRIVMSG *biocompat :enable #test");
    EXPECT_TRUE(owner->WaitFor("!cp is answered in #test", 10s)) << log();

    LineSocket alice = AliceWithBotIn(server, "cpznc", 30s, log);
    CutShort(plugin);
    ExpectAnswersAsTheBot(alice, "cpznc", log);
}

}  // namespace
}  // namespace biocompat::adapters::testing
