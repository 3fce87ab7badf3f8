// The configuration file of biocompat-bot: a small TOML file with one key
// per command-line option ("sasl_password_file" for --sasl-password-file),
// the command line overriding it. toml++ reads the file (TOML 1.0, UTF-8,
// the line of every value); CLI11 applies its values as it does with its own
// configuration support, whose reader cuts a value at its first '#' (every
// channel name) and keeps no line numbers to report problems with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "hosts/bot/base/trusted_file.h"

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
    std::string shown_as;                 // the name messages give it (ShownConfigName)
    bool check_only = false;              // --check-config: check, report, exit
    std::vector<ConfigProblem> problems;  // at most MaxConfigProblems, by line
    bool more_problems = false;           // and there were more
    // How often toml++ ran over the file or a part of it: at most twice per
    // problem and once more, however long the file.
    std::size_t parses = 0;

    const std::string& name() const { return shown_as.empty() ? path : shown_as; }
};

// The variable that names the file --config reads as its operator knows
// it. The systemd units hand the bot a copy of /etc/biocompat/NAME.toml
// under /run/credentials/...; with BIOCOMPAT_CONFIG_NAME set to the
// original, every message names the file the operator edits.
inline constexpr const char* ConfigNameVariable = "BIOCOMPAT_CONFIG_NAME";

// PATH as messages name it: SHOWN_AS (the variable's value) when set and
// not empty, else PATH.
std::string ShownConfigName(const std::string& path, const char* shown_as);

// The known key nearest to an unknown KEY: one or two letters off (one for
// a key of up to four letters), the first in KEYS' order when several are
// as near; nothing when none is that near.
std::optional<std::string> NearestKey(std::string_view key, const std::vector<std::string>& keys);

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
