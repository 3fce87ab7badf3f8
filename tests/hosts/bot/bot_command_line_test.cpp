// The built bot's command line: bad options and unusable plug-ins refused
// with status 2, --check-config running nothing of the plug-in, --help, and
// no run as root.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bot_harness.h"
#include "support/skip_policy.h"

namespace biocompat::bot::testing {
namespace {

// The C library by its path: a shared object without Answer.
std::string LibcPath()
{
    // RTLD_NOLOAD only hands back a library the process already has, as a dynamically linked test
    // has the C library, so nothing new is loaded. The handle serves to reach the link map, whose
    // l_name is the path the loader found the file at.
    void* handle = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    link_map* map = nullptr;
    // The fallback is a bare library name, which the bot answers with "No such file", so the row
    // that expects "has no function Answer" then fails instead of passing for another reason.
    if (handle == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return "libc.so.6";
    ::dlclose(handle);
    // The map outlives the dlclose, which gives back only the reference taken above: the process
    // itself keeps the C library loaded.
    return map->l_name;
}

TEST(BotCommandLine, BadOptionsAndAnUnusablePluginExitWithTwo)
{
    TempDir dir;
    // The first 5000 bytes of the plug-in, as a copy cut short leaves it.
    const std::string truncated = (dir.path() / "truncated.so").string();
    WriteFile(truncated, ReadFile(PluginPath()).substr(0, 5000));
    const std::string writable = (dir.path() / "writable.so").string();
    std::filesystem::copy_file(PluginPath(), writable);
    // Adding the bit leaves the other permissions as copied, so this file differs from the usable
    // plug-in only in who may write it.
    std::filesystem::permissions(writable, std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    struct Row {
        const char* name;
        std::vector<std::string> options;
        const char* message;
    };
    // Each row is meant to reach one check: 70000 is above the largest port, 65535; "ab:cd" is two
    // bytes where SHA-256 has 32; 64 times 'A' is a well-formed fingerprint, so that row gets as
    // far as the clash with --insecure.
    const Row rows[] = {
        {"unknown option", {"--server", "h", "--colour"}, "--colour"},
        {"no server", {}, "--server"},
        {"port out of range", {"--server", "h:70000"}, "HOST[:PORT]"},
        {"port missing", {"--server", "h:"}, "HOST[:PORT]"},
        {"bad channel", {"--server", "h", "--channel", "chan"}, "#CHANNEL"},
        {"bad fingerprint", {"--server", "h", "--fingerprint", "ab:cd"}, "SHA-256"},
        {"bad encoding", {"--server", "h", "--encoding", "koi8-r"}, "--encoding"},
        {"insecure with a pinned certificate",
         {"--server", "h", "--no-tls", "--insecure", "--fingerprint", std::string(64, 'A')},
         "--insecure turns off"},
        {"SASL without a password", {"--server", "h", "--sasl-user", "a"}, "BIOCOMPAT_SASL_PASSWORD"},
        {"missing password file",
         {"--server", "h", "--sasl-user", "a", "--sasl-password-file", "/nonexistent"},
         "/nonexistent"},
        {"missing CA file", {"--server", "h", "--ca-file", "/nonexistent/ca.pem"}, "--ca-file"},
        {"missing plug-in", {"--server", "h", "--plugin", "/nonexistent/libbiocompat.so"}, "plug-in"},
        {"plug-in without Answer", {"--server", "h", "--plugin", LibcPath()}, "has no function Answer"},
        {"plug-in by a library name", {"--server", "h", "--plugin", "libc.so.6"}, "libc.so.6: No such file"},
        {"plug-in cut short", {"--server", "h", "--plugin", truncated}, "ends past the end of the file"},
        {"plug-in others may write", {"--server", "h", "--plugin", writable}, "may be written by others"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without --allow-root, tests run as root would get status 2 for that reason, whatever the
        // row's options.
        std::vector<std::string> argv{BotProgram(), "--allow-root"};
        argv.insert(argv.end(), row.options.begin(), row.options.end());
        // Setting the variable here keeps a password exported in the tester's shell from reaching
        // the row that expects none.
        Process bot(argv, dir.path() / "out.log", {"BIOCOMPAT_SASL_PASSWORD="});
        EXPECT_EQ(bot.Wait(10s), Exited(2));
        EXPECT_NE(bot.Log().find(row.message), std::string::npos) << bot.Log();
        // The rows share one log path, and a message left by the row before could otherwise match.
        std::filesystem::remove(dir.path() / "out.log");
    }
}

// --check-config reads the plug-in file but runs none of its code; a run
// loads it.
TEST(BotCommandLine, CheckConfigRunsNothingOfThePlugin)
{
    TempDir dir;
    const std::filesystem::path mark = dir.path() / "mark";
    const std::string environment = "BIOCOMPAT_TEST_MARK=" + mark.string();
    Process check(
        {BotProgram(), "--server", "127.0.0.1", "--plugin", BIOCOMPAT_MARKING_PLUGIN, "--check-config"},
        dir.path() / "check.log", {environment});
    EXPECT_EQ(check.Wait(10s), Exited(0)) << check.Log();
    EXPECT_NE(check.Log().find("no problems"), std::string::npos) << check.Log();
    EXPECT_FALSE(std::filesystem::exists(mark));

    Listener listener;
    Process bot({BotProgram(), "--allow-root", "--plugin", BIOCOMPAT_MARKING_PLUGIN, "--no-tls", "--server",
                 "127.0.0.1:" + std::to_string(listener.port())},
                dir.path() / "bot.log", {environment});
    // The connection is the point to wait for: the mark is looked for right after it, so the
    // plug-in must be loaded before the bot connects.
    ASSERT_TRUE(listener.Accept(10s).has_value()) << bot.Log();
    // This is the control for the check above: it shows that the plug-in does leave its mark when
    // its code runs, so the missing mark meant something.
    EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST(BotCommandLine, HelpListsEveryOption)
{
    TempDir dir;
    Process bot({BotProgram(), "--help"}, dir.path() / "help.log");
    EXPECT_EQ(bot.Wait(10s), Exited(0));
    const std::string help = bot.Log();
    // The names are searched with both dashes, so "--user" is not found inside "--sasl-user". The
    // list is kept by hand: a new option needs its entry here.
    for (const char* option : {"--server",
                               "--nick",
                               "--alt-nick",
                               "--user",
                               "--realname",
                               "--channel",
                               "--plugin",
                               "--encoding",
                               "--no-tls",
                               "--insecure",
                               "--ca-file",
                               "--fingerprint",
                               "--sasl-user",
                               "--sasl-password-file",
                               "--sasl-optional",
                               "--connect-timeout",
                               "--allow-root",
                               "--verbose",
                               "--sasl-mechanism",
                               "--sasl-ecdsa-key",
                               "--allow-plaintext-sasl",
                               "--client-cert",
                               "--client-key",
                               "--state-dir"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(help.find(option), std::string::npos);
    }
}

TEST(BotCommandLine, RefusesToRunAsRoot)
{
    if (::geteuid() != 0) BIOCOMPAT_SKIP(biocompat::testing::NotRoot);
    TempDir dir;
    // Server and plug-in are both usable and --allow-root is left out, so being root is the one
    // reason left for status 2.
    Process bot({BotProgram(), "--server", "127.0.0.1", "--plugin", PluginPath()}, dir.path() / "out.log");
    EXPECT_EQ(bot.Wait(10s), Exited(2));
    EXPECT_NE(bot.Log().find("root"), std::string::npos) << bot.Log();
}

}  // namespace
}  // namespace biocompat::bot::testing
