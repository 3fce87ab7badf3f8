// What TOML the configuration file may use, its syntax errors each named on
// their line, and the bounds on a file of many problems.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_file_fixture.h"
#include "hosts/bot/service/bot_config.h"

namespace biocompat::bot {
namespace {

// What TOML the file may use, and how its values reach the options.
TEST_F(ConfigFileTest, ReadsTheTomlItUses)
{
    struct Row {
        const char* name;
        const char* text;
        std::vector<std::string> channels;
    };
    const Row rows[] = {
        {"comments and blank lines", "# bots\n\n  channel = \"#a\"  # the first\n", {"#a"}},
        {"'#' in a string", "channel = \"#a#b,k#y\"\n", {"#a#b,k#y"}},
        {"literal string", "channel = '#a\\b'\n", {"#a\\b"}},
        {"escapes", "channel = \"#\\u0430\\t\\\"\\\\\\U0001F600\"\n", {"#\xD0\xB0\t\"\\\xF0\x9F\x98\x80"}},
        {"array over lines", "channel = [\n  \"#a\",  # one\n\n  \"#b\", # two\n]\n", {"#a", "#b"}},
        {"empty array", "channel = []\n", {}},
        {"multi-line string", "channel = \"\"\"#a\"\"\"\n", {"#a"}},
        {"CR LF line ends", "channel = \"#a\"\r\nnick = \"r\"\r\n", {"#a"}},
        {"no line end at the end", "channel = \"#a\"", {"#a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Parsed parsed = ParseFile(std::string("server = \"irc.example.net\"\n") + row.text);
        EXPECT_EQ(parsed.error, "");
        EXPECT_EQ(Problems(parsed.state), "");
        EXPECT_EQ(parsed.options.channels, row.channels);
    }
}

// Each syntax error is one problem on its line, and the reading goes on
// after it, as it does after any other problem.
TEST_F(ConfigFileTest, EachSyntaxErrorIsOneProblem)
{
    struct Row {
        const char* name;
        const char* text;
        const char* problems;
        std::vector<std::string> servers;
    };
    const Row rows[] = {
        {"values after a list over lines keep their lines",
         "server = [\n \"a\",\n \"b\"\n]\nno_tls = 1\n\nnick = 3\n",
         "5 no_tls: expected true or false, not a whole number\n7 nick: expected text in quotes, not a whole "
         "number\n",
         {"a", "b"}},
        {"a list left open",
         "server = \"a\"\nchannel = [\"#a\",\n",
         "2 channel: Error while parsing array: encountered end-of-file\n",
         {"a"}},
        {"an error inside a list over lines",
         "channel = [\n \"#a\",\n x,\n \"#b\",\n]\nserver = \"a\"\n",
         "3 x: Error while parsing value: could not determine value type\n",
         {"a"}},
        {"two errors",
         "nick = reader\nserver = \"a\"\nuser = two words\n",
         "1 nick: Error while parsing value: could not determine value type\n"
         "3 user: Error while parsing boolean: expected 'true', saw 'tw'\n",
         {"a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Parsed parsed = ParseFile(row.text);
        EXPECT_EQ(Problems(parsed.state), row.problems);
        EXPECT_EQ(parsed.options.servers, row.servers);
    }
}

// A file of many problems is refused after the first few, quickly, and a
// file too large for a configuration unread.
TEST_F(ConfigFileTest, ManyProblemsAreCutShort)
{
    const auto unknown_keys = [](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += "key_" + std::to_string(i) + " = true\n";
        return text;
    };
    std::string syntax_errors;
    for (int i = 0; i < 50000; ++i) syntax_errors += "= 1\n";
    struct Row {
        const char* name;
        std::string text;
        std::size_t problems;
        const char* first;
    };
    const Row rows[] = {
        {"just within the bound", unknown_keys(MaxConfigProblems), MaxConfigProblems, "1 key_0: unknown key"},
        {"unknown keys up to the size bound", unknown_keys(MaxConfigBytes / 18), MaxConfigProblems,
         "1 key_0: unknown key"},
        {"syntax errors", syntax_errors, MaxConfigProblems, "1 : Error while parsing root table"},
        {"900,000 keys", unknown_keys(900000), 1,
         "0 : larger than 1024 KiB; a configuration is a few dozen lines"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Parsed parsed = ParseFile(row.text);
        // What is read is bounded, not the time (a loaded machine is slow).
        EXPECT_LE(parsed.state.parses, 2 * MaxConfigProblems + 1);
        ASSERT_EQ(parsed.state.problems.size(), row.problems) << Problems(parsed.state);
        EXPECT_EQ(Problems(parsed.state).substr(0, std::string(row.first).size()), row.first);
        const std::vector<std::string> lines = DescribeProblems(parsed.state);
        const bool cut =
            row.problems == MaxConfigProblems && std::string(row.name) != "just within the bound";
        EXPECT_EQ(parsed.state.more_problems, cut);
        EXPECT_EQ(lines.back() == parsed.state.path + ": ... and more", cut) << lines.back();
    }
}

}  // namespace
}  // namespace biocompat::bot
