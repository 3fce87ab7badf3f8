/*
 * Feeds LineReader byte chunks as a socket might deliver them and checks which whole lines come
 * out. Append takes chunks cut anywhere, Next hands out finished lines until none is left, and
 * dropped() counts the lines that were over the limit.
 */
#include "hosts/bot/irc/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace biocompat::bot {
namespace {

std::vector<std::string> Drain(LineReader& reader)
{
    std::vector<std::string> lines;
    while (auto line = reader.Next()) lines.push_back(*line);
    return lines;
}

TEST(LineReader, CutsAtLineFeedsWhateverTheChunks)
{
    struct Row {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    // A CR is removed only directly before the LF, even when the two arrive in different chunks.
    // Skipped empty lines do not count as dropped.
    const Row rows[] = {
        {"CR LF", {"PING :a\r\nPING :b\r\n"}, {"PING :a", "PING :b"}},
        {"bare LF", {"PING :a\nPING :b\n"}, {"PING :a", "PING :b"}},
        {"split across chunks", {"PI", "NG :a\r", "\nPING", " :b\r\n"}, {"PING :a", "PING :b"}},
        {"unfinished line held back", {"PING :a\r\nPING :b"}, {"PING :a"}},
        {"empty lines skipped", {"\r\n\n\r\nPING\r\n"}, {"PING"}},
        {"CR inside a line kept", {"PRIVMSG #c :a\rb\r\n"}, {"PRIVMSG #c :a\rb"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new reader for each row, since an unfinished line held back in one would run into the
        // next row's first chunk.
        LineReader reader;
        for (const std::string& chunk : row.chunks) reader.Append(chunk);
        EXPECT_EQ(Drain(reader), row.lines);
        EXPECT_EQ(reader.dropped(), 0u);
    }
}

TEST(LineReader, DropsOverlongLinesWholeAndCarriesOn)
{
    LineReader reader(16);
    reader.Append("PING :0123456789\r\n");  // 16 bytes: just fits
    reader.Append("PRIVMSG #c :" + std::string(100, 'x'));
    reader.Append(std::string(100, 'y'));  // still the same line
    // 'zz' is the tail of the overlong line and must not come out as a line of its own; reading
    // resumes after this LF.
    reader.Append("zz\r\nPING :after\r\n");
    reader.Append(std::string(17, 'w') + "\n");  // too long by one, ended in the same chunk
    reader.Append("PING :last\n");
    EXPECT_EQ(Drain(reader), (std::vector<std::string>{"PING :0123456789", "PING :after", "PING :last"}));
    // Lines are counted, not chunks: the first overlong line came in three appends and counts
    // once.
    EXPECT_EQ(reader.dropped(), 2u);
}

}  // namespace
}  // namespace biocompat::bot
