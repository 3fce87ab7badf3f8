// The configuration file of biocompat-bot: a small TOML file with one key
// per command-line option ("sasl_password_file" for --sasl-password-file),
// the command line overriding it. toml++ reads the file (TOML 1.0, UTF-8,
// the line of every value); CLI11 applies its values as it does with its own
// configuration support, whose reader cuts a value at its first '#' (every
// channel name) and keeps no line numbers to report problems with.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "hosts/bot/trusted_file.h"

namespace biocompat::bot {

// Something wrong with the file: where (line 0: the file as a whole), the
// key it concerns (may be empty), and what.
struct ConfigProblem {
    int line = 0;
    std::string key;
    std::string message;
};

// A file with more problems than this is refused after this many, so that a
// file of a million wrong lines costs no more than one of a few.
inline constexpr std::size_t MaxConfigProblems = 20;
// A configuration is a few dozen lines; a file larger than this is refused
// unread, which bounds the memory its reading takes.
inline constexpr std::size_t MaxConfigBytes = std::size_t{1024} * 1024;

// What --config and --check-config leave behind after parsing.
struct ConfigFileState {
    std::string path;                     // the configuration file read, if any
    bool check_only = false;              // --check-config: check, report, exit
    std::vector<ConfigProblem> problems;  // at most MaxConfigProblems, by line
    bool more_problems = false;           // and there were more
    // How often toml++ ran over the file or a part of it: at most twice per
    // problem and once more, however long the file.
    std::size_t parses = 0;
};

// Adds --config FILE and --check-config to APP, which AddBotOptions has
// filled. The file is refused unless trusted and private (trusted_file.h);
// each of its values is checked against the bot's options (a syntax error,
// an unknown key, a wrong kind of value, a value the option refuses, a key
// given twice, a password in the clear) and left out, with a problem in
// STATE, when it fails. A relative FILE value is taken from the
// configuration file's own folder.
void AddConfigOptions(CLI::App& app, ConfigFileState& state);

// "FILE:LINE: KEY: message", as compilers write theirs.
std::string DescribeProblem(const ConfigFileState& state, const ConfigProblem& problem);
// Each problem so, and a last line "FILE: ... and more" when some were left out.
std::vector<std::string> DescribeProblems(const ConfigFileState& state);

}  // namespace biocompat::bot
