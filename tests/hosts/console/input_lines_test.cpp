/*
 * Checks how the console turns raw input into lines short enough for the plug-in. InputLines
 * collects chunks, hands out the finished lines and keeps the unfinished rest for the next Feed or
 * for Finish. CutForPlugin limits a line to 255 bytes, counted in Windows-1251, without splitting
 * a character.
 */
#include "hosts/console/input_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/common/text_encoding.h"

namespace biocompat::console {
namespace {

const std::string Zhe = "ж";                   // two bytes of UTF-8, one of Windows-1251
const std::string Emoji = "\xF0\x9F\x98\x80";  // four bytes, '?' for the plug-in

std::string Repeat(const std::string& text, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

TEST(CutForPlugin, KeepsAtMost255Windows1251BytesCutBetweenCharacters)
{
    struct Row {
        const char* name;
        std::string line;
        bool truncated;
        std::string expected;
    };
    // 300 Cyrillic letters keep 255, which is 510 bytes of UTF-8, and 255 emoji take 1020, as each
    // counts as one '?'. The truncated flag says that the line's end was already thrown away, so
    // an incomplete last character is dropped; left in, it would make the whole line invalid
    // UTF-8.
    const Row rows[] = {
        {"short", "!cp 11.11.1981 12.12.1980", false, "!cp 11.11.1981 12.12.1980"},
        {"255 ASCII characters", std::string(255, 'a'), false, std::string(255, 'a')},
        {"256 ASCII characters", std::string(256, 'a'), false, std::string(255, 'a')},
        {"Cyrillic counts characters, not bytes", Repeat(Zhe, 300), false, Repeat(Zhe, 255)},
        {"four-byte characters", Repeat(Emoji, 300), false, Repeat(Emoji, 255)},
        {"Windows-1251 bytes count as they are", std::string(300, '\xE6'), false, std::string(255, '\xE6')},
        {"a character split where the kept bytes end", std::string(10, 'a') + "\xD0", true,
         std::string(10, 'a')},
        {"a split four-byte character", "ab" + Emoji.substr(0, 3), true, "ab"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string cut = CutForPlugin(row.line, row.truncated);
        EXPECT_EQ(cut, row.expected);
        EXPECT_LE(host::Utf8ToCp1251(cut).size(), 255u);
    }
}

TEST(InputLines, SplitsAtNewlinesAndKeepsTheLastLineForTheEnd)
{
    InputLines input;
    EXPECT_EQ(input.Feed("one\r\ntw"), std::vector<std::string>{"one"});
    // "tw" from the first chunk is joined with "o", and an empty line is handed out as an empty
    // string.
    EXPECT_EQ(input.Feed("o\n\nthree"), (std::vector<std::string>{"two", ""}));
    EXPECT_EQ(input.Finish(), "three");
    // Finish gives the rest away once; after that there is nothing left.
    EXPECT_EQ(input.Finish(), std::nullopt);
}

TEST(InputLines, DiscardsTheRestOfALongLineUpToItsNewline)
{
    InputLines input;
    // Ten megabytes without a line end, fed as a pipe would.
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 2560; ++i) EXPECT_TRUE(input.Feed(chunk).empty());
    EXPECT_EQ(input.Feed(chunk + "\r\n!cp\n"), (std::vector<std::string>{std::string(255, 'x'), "!cp"}));
    // The same with Cyrillic, split in the middle of a letter by the reads.
    const std::string letters = Repeat(Zhe, 2000);
    // 1021 is odd, so the first part holds 510 whole letters and one byte of the next.
    EXPECT_TRUE(input.Feed(letters.substr(0, 1021)).empty());
    EXPECT_EQ(input.Feed(letters.substr(1021) + "\n"), std::vector<std::string>{Repeat(Zhe, 255)});
}

}  // namespace
}  // namespace biocompat::console
