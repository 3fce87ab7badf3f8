// The transcript that the Wine tests expect from biocompat.dll is what the
// Linux library gives for the same request: both builds are held to one set
// of bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/cp1251.h"
#include "support/fake_clock.h"
#include "support/plugin_fixture.h"

namespace biocompat::testing {
namespace {

// The transcript's lines as the plug-in's bytes: comments dropped, \x03
// turned into the colour byte, UTF-8 into Windows-1251.
std::vector<std::string> ReadTranscript(const char* path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with('#')) continue;
        for (std::size_t mark; (mark = line.find("\\x03")) != std::string::npos;)
            line.replace(mark, 4, "\x03");
        lines.push_back(Cp1251(line));
    }
    return lines;
}

using ExampleRequest = PluginTest;

TEST_F(ExampleRequest, GivesTheLinesTheWindowsTestsExpect)
{
    const std::vector<std::string> expected = ReadTranscript(EXPECTED_TRANSCRIPT);
    ASSERT_EQ(expected.size(), 3u) << "cannot read " << EXPECTED_TRANSCRIPT;

    ASSERT_EQ(Say("!CP 11.11.1981 12.12.1980", "#chan", "bob", "bob@example.org"), "");
    std::vector<std::string> released;
    for (int tick = 0; tick < 200 && released.size() < 4; ++tick) {
        AdvanceClock(50);
        if (std::string line = Idle(); !line.empty()) released.push_back(line);
    }
    EXPECT_EQ(released, expected);
}

}  // namespace
}  // namespace biocompat::testing
