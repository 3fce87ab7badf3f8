#include "hosts/bot/bot_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <istream>
#include <iterator>
#include <map>
#include <memory>

#include "hosts/bot/bot_options.h"

namespace biocompat::bot {
namespace {

// A failure to read one value; the reader goes on at the next line.
struct TomlError {
    std::string message;
};

class TomlReader {
public:
    explicit TomlReader(std::string_view text) : text_(text) {}

    ParsedConfig Read()
    {
        std::map<std::string, int> seen;
        while (SkipBlankAndComments(), !AtEnd()) {
            const int line = line_;
            std::string key;
            try {
                if (Peek() == '[')
                    throw TomlError{"tables ([...]) are not used: every key stands at the top of the file"};
                key = ReadKey();
                SkipSpaces();
                if (AtEnd() || Peek() != '=') throw TomlError{"expected '=' after the key"};
                ++pos_;
                SkipSpaces();
                ConfigEntry entry = ReadValue();
                entry.line = line;
                entry.key = key;
                SkipSpaces();
                SkipComment();
                if (!AtEnd() && Peek() != '\n') throw TomlError{"unexpected text after the value"};
                const auto [first, inserted] = seen.emplace(key, line);
                if (!inserted)
                    result_.problems.push_back(
                        {line, key, "given twice (first on line " + std::to_string(first->second) + ")"});
                else
                    result_.entries.push_back(std::move(entry));
            } catch (const TomlError& error) {
                result_.problems.push_back({line, key, error.message});
                SkipRestOfLine();
            }
        }
        return std::move(result_);
    }

private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return text_[pos_]; }

    void SkipSpaces()
    {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r')) ++pos_;
    }
    void SkipComment()
    {
        if (!AtEnd() && Peek() == '#')
            while (!AtEnd() && Peek() != '\n') ++pos_;
    }
    void SkipNewline()
    {
        if (!AtEnd() && Peek() == '\n') {
            ++pos_;
            ++line_;
        }
    }
    void SkipBlankAndComments()
    {
        for (std::size_t before = pos_ + 1; before != pos_;) {
            before = pos_;
            SkipSpaces();
            SkipComment();
            SkipNewline();
        }
    }
    void SkipRestOfLine()
    {
        while (!AtEnd() && Peek() != '\n') ++pos_;
    }

    static bool IsBareKeyCharacter(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    }

    std::string ReadKey()
    {
        const std::size_t start = pos_;
        while (!AtEnd() && IsBareKeyCharacter(Peek())) ++pos_;
        if (pos_ == start) throw TomlError{"expected a key: KEY = VALUE"};
        return std::string(text_.substr(start, pos_ - start));
    }

    // Ends a bare token (a number, true, false).
    bool AtTokenEnd() const
    {
        return AtEnd() || std::string_view(" \t\r\n#,]").find(Peek()) != std::string_view::npos;
    }

    ConfigEntry ReadValue()
    {
        ConfigEntry entry;
        if (AtEnd() || Peek() == '\n') throw TomlError{"a value is missing after '='"};
        if (Peek() == '[') {
            entry.kind = TomlKind::Array;
            ReadArray(entry);
        } else {
            auto [kind, value] = ReadScalar();
            entry.kind = kind;
            entry.values.push_back(std::move(value));
        }
        return entry;
    }

    void ReadArray(ConfigEntry& entry)
    {
        ++pos_;  // '['
        for (;;) {
            SkipBlankAndComments();
            if (AtEnd()) throw TomlError{"the array is not closed with ']'"};
            if (Peek() == ']') break;
            if (Peek() == '[') throw TomlError{"arrays of arrays are not used"};
            auto [kind, value] = ReadScalar();
            entry.values.push_back(std::move(value));
            entry.element_kinds.push_back(kind);
            SkipBlankAndComments();
            if (AtEnd()) throw TomlError{"the array is not closed with ']'"};
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() != ']') throw TomlError{"expected ',' or ']' in the array"};
        }
        ++pos_;  // ']'
    }

    std::pair<TomlKind, std::string> ReadScalar()
    {
        const char c = Peek();
        if (c == '"' || c == '\'') {
            if (text_.substr(pos_, 3) == std::string(3, c)) throw TomlError{"multi-line strings are not used"};
            return {TomlKind::String, c == '"' ? ReadBasicString() : ReadLiteralString()};
        }
        if (c == 't' || c == 'f') {
            for (const std::string_view word : {"true", "false"})
                if (text_.substr(pos_, word.size()) == word) {
                    pos_ += word.size();
                    if (AtTokenEnd()) return {TomlKind::Boolean, std::string(word)};
                }
        }
        if (c == '+' || c == '-' || (c >= '0' && c <= '9')) return {TomlKind::Integer, ReadInteger()};
        if (c == '{') throw TomlError{"inline tables are not used"};
        throw TomlError{"not a value: text is quoted (\"...\"), numbers are whole, and flags are true or false"};
    }

    std::string ReadInteger()
    {
        std::string digits;
        if (Peek() == '+' || Peek() == '-') {
            if (Peek() == '-') digits.push_back('-');
            ++pos_;
        }
        const std::size_t start = pos_;
        bool previous_was_digit = false;
        while (!AtTokenEnd()) {
            const char c = Peek();
            if (c >= '0' && c <= '9') {
                digits.push_back(c);
                previous_was_digit = true;
            } else if (c == '_' && previous_was_digit) {
                previous_was_digit = false;  // one underscore between two digits
            } else {
                throw TomlError{"not a whole number"};
            }
            ++pos_;
        }
        if (pos_ == start || !previous_was_digit) throw TomlError{"not a whole number"};
        if (text_[start] == '0' && pos_ - start > 1) throw TomlError{"a whole number has no leading zero"};
        return digits;
    }

    std::string ReadLiteralString()
    {
        const std::size_t start = ++pos_;
        while (!AtEnd() && Peek() != '\'' && Peek() != '\n') ++pos_;
        if (AtEnd() || Peek() != '\'') throw TomlError{"the string is not closed on its line"};
        return std::string(text_.substr(start, pos_++ - start));
    }

    std::string ReadBasicString()
    {
        std::string value;
        ++pos_;
        for (;;) {
            if (AtEnd() || Peek() == '\n') throw TomlError{"the string is not closed on its line"};
            const char c = text_[pos_++];
            if (c == '"') return value;
            if (c != '\\') {
                value.push_back(c);
                continue;
            }
            if (AtEnd()) throw TomlError{"the string is not closed on its line"};
            const char escape = text_[pos_++];
            switch (escape) {
            case 'b': value.push_back('\b'); break;
            case 't': value.push_back('\t'); break;
            case 'n': value.push_back('\n'); break;
            case 'f': value.push_back('\f'); break;
            case 'r': value.push_back('\r'); break;
            case '"': value.push_back('"'); break;
            case '\\': value.push_back('\\'); break;
            case 'u': AppendUtf8(value, ReadHex(4)); break;
            case 'U': AppendUtf8(value, ReadHex(8)); break;
            default: throw TomlError{std::string("unknown escape \\") + escape + " in the string"};
            }
        }
    }

    char32_t ReadHex(std::size_t count)
    {
        char32_t code = 0;
        for (std::size_t i = 0; i < count; ++i, ++pos_) {
            const char c = AtEnd() ? '\0' : Peek();
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) throw TomlError{"\\u and \\U take 4 and 8 hexadecimal digits"};
            code = code * 16 + static_cast<char32_t>(digit);
        }
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            throw TomlError{"the escape names no Unicode character"};
        return code;
    }

    static void AppendUtf8(std::string& out, char32_t code)
    {
        const auto byte = [&out](char32_t value) { out.push_back(static_cast<char>(value)); };
        if (code < 0x80) {
            byte(code);
        } else if (code < 0x800) {
            byte(0xC0 | (code >> 6));
            byte(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            byte(0xE0 | (code >> 12));
            byte(0x80 | ((code >> 6) & 0x3F));
            byte(0x80 | (code & 0x3F));
        } else {
            byte(0xF0 | (code >> 18));
            byte(0x80 | ((code >> 12) & 0x3F));
            byte(0x80 | ((code >> 6) & 0x3F));
            byte(0x80 | (code & 0x3F));
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    ParsedConfig result_;
};

std::string KindName(TomlKind kind)
{
    switch (kind) {
    case TomlKind::String: return "text in quotes";
    case TomlKind::Integer: return "a whole number";
    case TomlKind::Boolean: return "true or false";
    case TomlKind::Array: return "a list";
    }
    return "a value";
}

bool IsFlag(const CLI::Option& option) { return option.get_expected_min() == 0; }
bool IsList(const CLI::Option& option) { return option.get_expected_max() > 1; }
bool IsWholeNumber(const CLI::Option& option)
{
    const std::string type = option.get_type_name();
    return type.rfind("INT", 0) == 0 || type.rfind("UINT", 0) == 0;
}
bool IsFile(const CLI::Option& option) { return option.get_type_name().rfind("FILE", 0) == 0; }

// The kind of value an option takes, or why the entry's is not it.
std::optional<std::string> KindProblem(const CLI::Option& option, const ConfigEntry& entry)
{
    if (IsFlag(option)) {
        if (entry.kind == TomlKind::Boolean) return std::nullopt;
        return "expected true or false, not " + KindName(entry.kind);
    }
    const TomlKind wanted = IsWholeNumber(option) ? TomlKind::Integer : TomlKind::String;
    if (entry.kind == TomlKind::Array) {
        if (!IsList(option)) return "takes one value, not a list";
        for (const TomlKind kind : entry.element_kinds)
            if (kind != wanted) return "expected a list of " + KindName(wanted) + ", with " + KindName(kind) + " in it";
        return std::nullopt;
    }
    if (entry.kind == wanted) return std::nullopt;
    return "expected " + KindName(wanted) + (IsList(option) ? " or a list of them" : "") + ", not " +
           KindName(entry.kind);
}

// The option a key names: "sasl_password_file" for --sasl-password-file.
std::string OptionName(const std::string& key)
{
    std::string name = key;
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

constexpr std::string_view CommandLineOnly[] = {"config", "check_config", "help", "version"};

// Checks one entry against a fresh copy of the bot's options, as CLI11
// would apply it; the message of what is wrong, if anything is.
std::optional<std::string> EntryProblem(const ConfigEntry& entry)
{
    if (entry.key == "sasl_password")
        return std::string("the password never stands in the configuration: name a private file that holds it "
                           "with sasl_password_file, or set ") +
               SaslPasswordVariable;
    if (std::find(std::begin(CommandLineOnly), std::end(CommandLineOnly), entry.key) != std::end(CommandLineOnly))
        return "only on the command line, not a configuration key";
    if (entry.key.find('-') != std::string::npos) {
        std::string suggestion = entry.key;
        std::replace(suggestion.begin(), suggestion.end(), '-', '_');
        return "unknown key (the keys are written with '_': " + suggestion + ")";
    }
    CLI::App scratch;
    BotOptions sink;
    AddBotOptions(scratch, sink);
    CLI::Option* option = entry.key.size() > 1 ? scratch.get_option_no_throw("--" + OptionName(entry.key)) : nullptr;
    if (option == nullptr || !option->get_configurable()) return "unknown key";
    if (auto problem = KindProblem(*option, entry)) return problem;
    if (entry.values.empty()) return std::nullopt;  // [] leaves the option as it is
    try {
        option->add_result(entry.values);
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

bool IsFileOption(const std::string& key)
{
    CLI::App scratch;
    BotOptions sink;
    AddBotOptions(scratch, sink);
    const CLI::Option* option = scratch.get_option_no_throw("--" + OptionName(key));
    return option != nullptr && IsFile(*option);
}

// CLI11's configuration support with this file's reader.
class ConfigReader : public CLI::ConfigTOML {
public:
    explicit ConfigReader(ConfigFileState& state) : state_(state) {}

    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override
    {
        const std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
        ParsedConfig parsed = ParseConfigText(text);
        state_.problems.insert(state_.problems.end(), parsed.problems.begin(), parsed.problems.end());
        const std::filesystem::path folder = std::filesystem::path(state_.path).parent_path();
        std::vector<CLI::ConfigItem> items;
        for (ConfigEntry& entry : parsed.entries) {
            if (auto problem = EntryProblem(entry)) {
                state_.problems.push_back({entry.line, entry.key, *problem});
                continue;
            }
            if (entry.values.empty()) continue;
            if (IsFileOption(entry.key))
                for (std::string& value : entry.values)
                    if (!value.empty() && std::filesystem::path(value).is_relative())
                        value = (folder / value).string();
            CLI::ConfigItem item;
            item.name = OptionName(entry.key);
            item.inputs = std::move(entry.values);
            items.push_back(std::move(item));
        }
        std::stable_sort(state_.problems.begin(), state_.problems.end(),
                         [](const ConfigProblem& a, const ConfigProblem& b) { return a.line < b.line; });
        return items;
    }

private:
    ConfigFileState& state_;
};

}  // namespace

ParsedConfig ParseConfigText(std::string_view text) { return TomlReader(text).Read(); }

std::optional<std::string> PrivateFileProblem(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return path + ": " + std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return path + " is not a regular file";
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return path + " may be read by others than its owner (mode " + mode +
               "); it holds settings or a secret: chmod 600 " + path;
    }
    return std::nullopt;
}

void AddConfigOptions(CLI::App& app, ConfigFileState& state)
{
    app.config_formatter(std::make_shared<ConfigReader>(state));
    app.set_config("--config", "", "read the options from this TOML file, one key per option; the command line "
                                   "overrides it")
        ->type_name("FILE")
        ->check(CLI::Validator(
            [&state](std::string& path) {
                state.path = path;  // the reader needs its folder
                return PrivateFileProblem(path).value_or(std::string());
            },
            ""));
    app.add_flag("--check-config", state.check_only,
                 "check the options and the configuration file, report each problem, and exit: 0 when all is "
                 "well, 2 when not")
        ->configurable(false);
}

std::string DescribeProblem(const ConfigFileState& state, const ConfigProblem& problem)
{
    std::string text = state.path;
    if (problem.line > 0) text += ":" + std::to_string(problem.line);
    text += ": ";
    if (!problem.key.empty()) text += problem.key + ": ";
    return text + problem.message;
}

}  // namespace biocompat::bot
