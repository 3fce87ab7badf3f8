#include "hosts/bot/service/bot_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include <toml++/toml.h>

#include "hosts/bot/service/bot_options.h"
#include "hosts/bot/service/config_reading.h"

namespace biocompat::bot {
namespace {

bool IsFlag(const CLI::Option& option) { return option.get_expected_min() == 0; }
bool IsList(const CLI::Option& option) { return option.get_expected_max() > 1; }
bool IsWholeNumber(const CLI::Option& option)
{
    const std::string type = option.get_type_name();
    return type.rfind("INT", 0) == 0 || type.rfind("UINT", 0) == 0;
}
// The keys whose values are files: a relative path is taken from the configuration file's folder.
bool IsFile(const std::string& key)
{
    static constexpr std::array<std::string_view, 6> Files = {
        "plugin", "ca_file", "sasl_password_file", "sasl_ecdsa_key", "client_cert", "client_key"};
    return std::find(Files.begin(), Files.end(), key) != Files.end();
}

// The structure TOML allows and the bot's keys never take.
std::optional<std::string> ShapeProblem(const toml::node& value)
{
    if (const toml::table* table = value.as_table())
        return table->is_inline() ? "inline tables are not used"
                                  : "tables ([...]) are not used: every key stands at the top of the file";
    if (const toml::array* array = value.as_array())
        for (const toml::node& element : *array) {
            if (element.is_array()) return "arrays of arrays are not used";
            if (element.is_table()) return "inline tables are not used";
        }
    return std::nullopt;
}

// The kind of value an option takes, or why the entry's is not it.
std::optional<std::string> KindProblem(const CLI::Option& option, const toml::node& value)
{
    const ValueKind kind = KindOf(value);
    if (IsFlag(option)) {
        if (kind == ValueKind::Flag) return std::nullopt;
        return "expected true or false, not " + KindName(kind);
    }
    const ValueKind wanted = IsWholeNumber(option) ? ValueKind::WholeNumber : ValueKind::Text;
    if (const toml::array* array = value.as_array()) {
        if (!IsList(option)) return "takes one value, not a list";
        for (const toml::node& element : *array)
            if (KindOf(element) != wanted)
                return "expected a list of " + KindName(wanted) + ", with " + KindName(KindOf(element)) +
                       " in it";
        return std::nullopt;
    }
    if (kind == wanted) return std::nullopt;
    return "expected " + KindName(wanted) + (IsList(option) ? " or a list of them" : "") + ", not " +
           KindName(kind);
}

// A scalar as CLI11 takes it from the command line.
std::string ValueText(const toml::node& value)
{
    if (const auto* text = value.as_string()) return text->get();
    if (const auto* number = value.as_integer()) return std::to_string(number->get());
    if (const auto* flag = value.as_boolean()) return flag->get() ? "true" : "false";
    return {};
}

std::vector<std::string> ValueTexts(const toml::node& value)
{
    std::vector<std::string> texts;
    if (const toml::array* array = value.as_array())
        for (const toml::node& element : *array) texts.push_back(ValueText(element));
    else
        texts.push_back(ValueText(value));
    return texts;
}

// The option a key names: "sasl_password_file" for --sasl-password-file.
std::string OptionName(const std::string& key)
{
    std::string name = key;
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// The edits (a letter added, taken out, changed, or two swapped) that
// make one word of the other.
std::size_t EditDistance(std::string_view a, std::string_view b)
{
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

constexpr std::string_view CommandLineOnly[] = {"config", "check_config", "help", "version"};

// The bot's options, to look keys up in: a copy of their own, so that
// checking a value leaves the real command line alone.
class OptionCatalogue {
public:
    OptionCatalogue() { AddBotOptions(app_, sink_); }

    const CLI::Option* Find(const std::string& key) const
    {
        const CLI::Option* option =
            key.size() > 1 ? app_.get_option_no_throw("--" + OptionName(key)) : nullptr;
        return option != nullptr && option->get_configurable() ? option : nullptr;
    }

    // Every key the file may hold.
    std::vector<std::string> Keys() const
    {
        std::vector<std::string> keys;
        for (const CLI::Option* option : app_.get_options()) {
            const std::string& name = option->get_name();
            const auto long_name = name.rfind("--");
            if (!option->get_configurable() || long_name == std::string::npos || name == "--help") continue;
            std::string key = name.substr(long_name + 2);
            std::replace(key.begin(), key.end(), '-', '_');
            keys.push_back(std::move(key));
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }

private:
    CLI::App app_;
    BotOptions sink_;
};

// Checks one entry as CLI11 would apply it; what is wrong, if anything is.
std::optional<std::string> EntryProblem(const OptionCatalogue& options, const ConfigEntry& entry)
{
    if (entry.key == "sasl_password")
        return std::string(
                   "the password never stands in the configuration: name a private file that holds it "
                   "with sasl_password_file, or set ") +
               SaslPasswordVariable;
    if (auto problem = ShapeProblem(*entry.value)) return problem;
    if (std::find(std::begin(CommandLineOnly), std::end(CommandLineOnly), entry.key) !=
        std::end(CommandLineOnly))
        return "only on the command line, not a configuration key";
    if (entry.key.find('-') != std::string::npos) {
        std::string suggestion = entry.key;
        std::replace(suggestion.begin(), suggestion.end(), '-', '_');
        return "unknown key (the keys are written with '_': " + suggestion + ")";
    }
    const CLI::Option* known = options.Find(entry.key);
    if (known == nullptr) {
        if (auto nearest = NearestKey(entry.key, options.Keys()))
            return "unknown key (did you mean " + *nearest + "?)";
        return "unknown key";
    }
    if (auto problem = KindProblem(*known, *entry.value)) return problem;
    const std::vector<std::string> values = ValueTexts(*entry.value);
    if (values.empty()) return std::nullopt;  // [] leaves the option as it is
    // A fresh option, whose results and checks start empty.
    CLI::App scratch;
    BotOptions sink;
    AddBotOptions(scratch, sink);
    CLI::Option* option = scratch.get_option("--" + OptionName(entry.key));
    try {
        option->add_result(values);
        option->run_callback();
    } catch (const CLI::Error& error) {
        // CLI11 names the option ("--nick: ..."); the key is named already.
        std::string message = error.what();
        const std::string prefix = "--" + OptionName(entry.key) + ": ";
        if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
        return message;
    }
    return std::nullopt;
}

// A syntax error that toml++ gives for a key defined before.
bool IsRedefinition(const ConfigProblem& problem)
{
    return problem.message.find("cannot redefine existing") != std::string::npos;
}

// CLI11's configuration support with toml++ as its reader.
class ConfigReader : public CLI::ConfigTOML {
public:
    explicit ConfigReader(ConfigFileState& state) : state_(state) {}

    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override
    {
        std::string text;
        text.resize(MaxConfigBytes + 1);
        input.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(input.gcount()));
        if (text.size() > MaxConfigBytes) {
            state_.problems.push_back({0, "",
                                       "larger than " + std::to_string(MaxConfigBytes / 1024) +
                                           " KiB; a configuration is a few dozen lines"});
            return {};
        }
        const TomlFile file = ReadToml(text);
        state_.parses += file.parses;
        std::vector<ConfigProblem> problems = file.problems;
        bool more = file.stopped;
        const OptionCatalogue options;
        const std::filesystem::path folder = std::filesystem::path(state_.path).parent_path();
        std::map<std::string, int> seen;
        std::vector<CLI::ConfigItem> items;
        std::size_t entry_problems = 0;
        for (const ConfigEntry& entry : EntriesByLine(file)) {
            if (entry_problems >= MaxConfigProblems) {
                more = true;
                break;
            }
            const auto [first, inserted] = seen.emplace(entry.key, entry.line);
            std::optional<std::string> problem;
            if (!inserted)
                problem = "given twice (first on line " + std::to_string(first->second) + ")";
            else
                problem = EntryProblem(options, entry);
            if (problem) {
                problems.push_back({entry.line, entry.key, *problem});
                ++entry_problems;
                continue;
            }
            CLI::ConfigItem item;
            item.name = OptionName(entry.key);
            item.inputs = ValueTexts(*entry.value);
            if (item.inputs.empty()) continue;
            if (IsFile(entry.key))
                for (std::string& value : item.inputs)
                    if (!value.empty() && std::filesystem::path(value).is_relative())
                        value = (folder / value).string();
            items.push_back(std::move(item));
        }
        for (ConfigProblem& problem : problems) {
            const auto first = seen.find(problem.key);
            if (IsRedefinition(problem) && first != seen.end())
                problem.message = "given twice (first on line " + std::to_string(first->second) + ")";
        }
        std::stable_sort(problems.begin(), problems.end(),
                         [](const ConfigProblem& a, const ConfigProblem& b) { return a.line < b.line; });
        if (problems.size() > MaxConfigProblems) {
            problems.resize(MaxConfigProblems);
            more = true;
        }
        state_.problems.insert(state_.problems.end(), problems.begin(), problems.end());
        state_.more_problems = state_.more_problems || more;
        return items;
    }

private:
    ConfigFileState& state_;
};

}  // namespace

std::optional<std::string> NearestKey(std::string_view key, const std::vector<std::string>& keys)
{
    // A long key may be two letters off, a short one only one: "nick" is
    // no slip of "v".
    const std::size_t allowed = key.size() >= 5 ? 2 : 1;
    std::optional<std::string> nearest;
    std::size_t best = allowed + 1;
    for (const std::string& known : keys) {
        if (key.size() > 200) break;  // no word of ours is that long
        const std::size_t distance = EditDistance(key, known);
        if (distance < best && distance < known.size()) {
            best = distance;
            nearest = known;
        }
    }
    return nearest;
}

std::string ShownConfigName(const std::string& path, const char* shown_as)
{
    return shown_as != nullptr && *shown_as != '\0' ? std::string(shown_as) : path;
}

void AddConfigOptions(CLI::App& app, ConfigFileState& state)
{
    app.config_formatter(std::make_shared<ConfigReader>(state));
    app.set_config("--config", "",
                   "read the options from this TOML file, one key per option; the command line "
                   "overrides it")
        ->type_name("FILE")
        ->check(CLI::Validator(
            [&state](std::string& path) {
                state.path = path;  // the reader needs its folder
                state.shown_as = ShownConfigName(path, std::getenv(ConfigNameVariable));
                // What the copy was made of is gone: the service manager
                // handed an empty file in its place.
                struct stat seen {};
                if (state.shown_as != path && ::stat(state.shown_as.c_str(), &seen) != 0 && errno == ENOENT)
                    return state.shown_as +
                           " does not exist: the bot's configuration is read from there (the example "
                           "/usr/share/doc/biocompat/examples/biocompat-bot.toml shows every key)";
                std::string problem = PrivateFileProblem(path).value_or(std::string());
                for (auto at = problem.find(path); !path.empty() && at != std::string::npos;
                     at = problem.find(path, at + state.shown_as.size()))
                    problem.replace(at, path.size(), state.shown_as);
                return problem;
            },
            ""));
    app.add_flag(
           "--check-config", state.check_only,
           "check the options, the configuration file and the plug-in file without running the plug-in, "
           "report each problem, and exit: 0 when all is well, 2 when not")
        ->configurable(false);
}

std::string DescribeProblem(const ConfigFileState& state, const ConfigProblem& problem)
{
    std::string text = state.name();
    if (problem.line > 0) text += ":" + std::to_string(problem.line);
    text += ": ";
    if (!problem.key.empty()) text += problem.key + ": ";
    return text + problem.message;
}

std::vector<std::string> DescribeProblems(const ConfigFileState& state)
{
    std::vector<std::string> lines;
    for (const ConfigProblem& problem : state.problems) lines.push_back(DescribeProblem(state, problem));
    if (state.more_problems) lines.push_back(state.name() + ": ... and more");
    return lines;
}

}  // namespace biocompat::bot
