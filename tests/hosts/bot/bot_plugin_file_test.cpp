// The bot on a local ngIRCd while its plug-in file is rewritten under it:
// the reading in progress completes, and the bot goes on answering.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "bot_harness.h"
#include "support/example_reading.h"

namespace biocompat::bot::testing {
namespace {

// Writes BYTES over PATH in place (the same inode), cutting it to them
// first when TRUNCATE: what `cp` over a running plug-in does.
void Overwrite(const std::filesystem::path& path, const std::string& bytes, bool truncate)
{
    const int fd = ::open(path.c_str(), O_WRONLY | (truncate ? O_TRUNC : 0));
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST(BotPluginFile, AReadingCompletesWhileThePluginFileIsCutAndZeroed)
{
    TempDir dir;
    Ngircd server(dir);
    const std::filesystem::path plugin = dir.path() / "libbiocompat.so";
    std::filesystem::copy_file(PluginPath(), plugin);
    const auto size = std::filesystem::file_size(plugin);
    Process bot({BotProgram(), "--allow-root", "--plugin", plugin.string(), "--no-tls", "--server",
                 "127.0.0.1:" + std::to_string(server.port()), "--nick", Bot},
                dir.path() / "bot.log", {"LC_ALL=C"});
    ASSERT_TRUE(bot.WaitForLog("registered as cpbot", 15s)) << bot.Log();
    auto alice = ConnectClient(server.port(), "alice");
    ASSERT_TRUE(alice.has_value());

    alice->Send("PRIVMSG cpbot :" + Request);
    int seen = 0;
    const auto lines = Collect(*alice, Bot, 3, 20s, [&](const std::string& line) {
        if (!TextTo(line, Bot, "PRIVMSG", "alice")) return;
        // After the first line the file is cut to nothing, after the second
        // its old size of zeros is written over it.
        if (++seen == 1) Overwrite(plugin, "", true);
        if (seen == 2) Overwrite(plugin, std::string(size, '\0'), false);
    });
    ASSERT_EQ(lines.size(), 3u) << bot.Log();
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(TextTo(lines[i].line, Bot, "PRIVMSG", "alice"), Reading[i]);
    }

    // Still running, and still answering from the code it loaded: a
    // request just after the last line gets the busy notice, or, from the
    // bot's other copy of the plug-in, its reading.
    alice->Send("PRIVMSG cpbot :" + Request);
    const auto again = Collect(*alice, Bot, 1, 10s);
    ASSERT_EQ(again.size(), 1u) << bot.Log();
    EXPECT_TRUE(IsBusyText(TextTo(again[0].line, Bot, "NOTICE", "alice")) ||
                TextTo(again[0].line, Bot, "PRIVMSG", "alice") == Reading[0])
        << again[0].line;
    EXPECT_TRUE(bot.running());
}

}  // namespace
}  // namespace biocompat::bot::testing
