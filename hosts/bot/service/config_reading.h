// The TOML reading of the bot's configuration file: every part of it that
// toml++ reads, every syntax error with its line, and the top-level entries
// in the order of their lines, for bot_config.cpp to check against the
// options.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "hosts/bot/service/bot_config.h"

namespace biocompat::bot {

// One part of the file that toml++ read without error; its lines are
// counted from first_line.
struct TomlPart {
    toml::table table;
    int first_line = 1;
};

// What toml++ made of the file: the parts it read, and its syntax errors.
struct TomlFile {
    std::vector<TomlPart> parts;
    std::vector<ConfigProblem> problems;
    bool stopped = false;  // at MaxConfigProblems, before the end
    std::size_t parses = 0;
};

// toml++ stops at the first error in a file. To report each problem of the
// file as a compiler does, the lines before an error are read again on their
// own, and the reading goes on after the error's line.
TomlFile ReadToml(std::string_view text);

enum class ValueKind { Text, WholeNumber, Flag, List, Fraction, DateOrTime, Table };

ValueKind KindOf(const toml::node& node);
// As problems name it: "a whole number", "text in quotes"...
std::string KindName(ValueKind kind);

// One top-level key of the file and its value.
struct ConfigEntry {
    int line = 0;
    std::string key;
    const toml::node* value = nullptr;
};

// The entries of every part, by line.
std::vector<ConfigEntry> EntriesByLine(const TomlFile& file);

}  // namespace biocompat::bot
