// The configuration file of biocompat-bot: a small TOML file with one key
// per command-line option ("sasl_password_file" for --sasl-password-file),
// the command line overriding it. CLI11 applies the file's values as it does
// with its own configuration support; the file itself is read here, because
// CLI11's reader cuts a value at its first '#' (every channel name) and
// keeps no line numbers to report problems with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace biocompat::bot {

// Something wrong with the file: where (line 0: the file as a whole), the
// key it concerns (may be empty), and what.
struct ConfigProblem {
    int line = 0;
    std::string key;
    std::string message;
};

enum class TomlKind { String, Integer, Boolean, Array };

// One "key = value" line (an array may span several lines).
struct ConfigEntry {
    int line = 0;
    std::string key;
    TomlKind kind = TomlKind::String;
    // The value as CLI11 takes it: one text, or the array's elements.
    std::vector<std::string> values;
    // For an array: the kind of each element.
    std::vector<TomlKind> element_kinds;
};

struct ParsedConfig {
    std::vector<ConfigEntry> entries;
    std::vector<ConfigProblem> problems;
};

// The part of TOML a configuration needs: comments, blank lines and
// "key = value" with a bare key and a string ("..." or '...'), a whole
// number, true or false, or an array of these (over several lines if need
// be). Everything else, tables included, is a problem on its line.
ParsedConfig ParseConfigText(std::string_view text);

// Why a file that holds settings or a secret must not be used: it cannot be
// read, is not a regular file, or others than its owner may read it.
std::optional<std::string> PrivateFileProblem(const std::string& path);

// What --config and --check-config leave behind after parsing.
struct ConfigFileState {
    std::string path;           // the configuration file read, if any
    bool check_only = false;    // --check-config: check, report, exit
    std::vector<ConfigProblem> problems;
};

// Adds --config FILE and --check-config to APP, which AddBotOptions has
// filled. The file is refused unless private; each of its entries is checked
// against the bot's options (unknown key, wrong kind of value, a value the
// option refuses, a key given twice, a password in the clear) and left out,
// with a problem in STATE, when it fails. A relative FILE value is taken
// from the configuration file's own folder.
void AddConfigOptions(CLI::App& app, ConfigFileState& state);

// "FILE:LINE: KEY: message", as compilers write theirs.
std::string DescribeProblem(const ConfigFileState& state, const ConfigProblem& problem);

}  // namespace biocompat::bot
