// The fixture of the configuration file's tests: files written to a scratch
// folder and read with the bot's command line, as the bot reads them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/bot/service/bot_config.h"
#include "hosts/bot/service/bot_options.h"

namespace biocompat::bot {

// A scratch folder for configuration files, removed afterwards.
class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "biocompat-config-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600)
    {
        const std::string path = (folder_ / name).string();
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }

    // The bot's command line with --config: what it parsed to, the problems
    // found in the file, and CLI11's error if parsing failed.
    struct Parsed {
        BotOptions options;
        ConfigFileState state;
        std::string error;
    };
    static Parsed Parse(std::vector<std::string> arguments)
    {
        Parsed parsed;
        CLI::App app;
        AddBotOptions(app, parsed.options);
        AddConfigOptions(app, parsed.state);
        std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them last first
        try {
            app.parse(arguments);
        } catch (const CLI::ParseError& error) {
            parsed.error = error.what();
        }
        return parsed;
    }
    Parsed ParseFile(const std::string& text, std::vector<std::string> more = {})
    {
        std::vector<std::string> arguments{"--config", Write("bot.toml", text)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return Parse(arguments);
    }

    std::filesystem::path folder_;
};

// The problems found, one a line: "LINE KEY: message".
inline std::string Problems(const ConfigFileState& state)
{
    std::string text;
    for (const ConfigProblem& problem : state.problems)
        text += std::to_string(problem.line) + " " + problem.key + ": " + problem.message + "\n";
    return text;
}

}  // namespace biocompat::bot
