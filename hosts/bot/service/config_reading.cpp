/*
 * Reads a TOML text in rounds, because toml++ gives up at its first error: each round keeps what
 * parsed, records the error, drops the text up to and past it, and starts again on the rest. Line
 * numbers from toml++ count from the start of a round, so each part carries its first line to turn
 * them into lines of the file. The entries made at the end point into the parts' tables, so the
 * TomlFile must outlive them.
 */
#include "hosts/bot/service/config_reading.h"

#include <algorithm>
#include <optional>

namespace biocompat::bot {
namespace {

std::optional<toml::table> ParseWhole(std::string_view text)
{
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// Where line LINE (from 1) of TEXT begins; the end of TEXT past its last.
std::size_t LineStart(std::string_view text, int line)
{
    std::size_t position = 0;
    for (int i = 1; i < line && position < text.size(); ++i) {
        const std::size_t end = text.find('\n', position);
        position = end == std::string_view::npos ? text.size() : end + 1;
    }
    return position;
}

bool IsBareKeyCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string_view TrimmedStart(std::string_view line)
{
    const std::size_t start = line.find_first_not_of(" \t");
    // A blank line needs its own answer, since substr(npos) would throw.
    return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

// The key a line with a syntax error begins with, to name in its problem.
std::string LeadingKey(std::string_view line)
{
    line = TrimmedStart(line);
    std::size_t end = 0;
    while (end < line.size() && IsBareKeyCharacter(line[end])) ++end;
    return std::string(line.substr(0, end));
}

// The rest of a list or a string whose first line had an error is no
// "key = value" of its own; the reading goes on after it.
bool ContinuesAValue(std::string_view line)
{
    line = TrimmedStart(line);
    // A line such as "]" or "\"#b\"," counts as a continuation, so one bad list is reported once
    // and not line by line. A blank line ends the skipping.
    return !line.empty() && std::string_view("]\"',").find(line.front()) != std::string_view::npos;
}

}  // namespace

TomlFile ReadToml(std::string_view text)
{
    TomlFile file;
    int first_line = 1;
    while (!text.empty()) {
        // Tested only while text remains, so a file whose last allowed problem is also its end
        // does not count as stopped.
        if (file.problems.size() >= MaxConfigProblems) {
            file.stopped = true;
            break;
        }
        try {
            ++file.parses;
            file.parts.push_back({toml::parse(text), first_line});
            break;
        } catch (const toml::parse_error& error) {
            const int line = std::max<int>(1, static_cast<int>(error.source().begin.line));
            const std::size_t start = LineStart(text, line);
            ++file.parses;
            // The lines before the error can fail too, as when a list opened there is still
            // unclosed; they are then dropped without a second problem.
            if (auto before = ParseWhole(text.substr(0, start)))
                file.parts.push_back({std::move(*before), first_line});
            std::size_t end = LineStart(text, line + 1);
            file.problems.push_back({first_line + line - 1, LeadingKey(text.substr(start, end - start)),
                                     std::string(error.description())});
            int skipped = line;
            while (end < text.size()) {
                const std::size_t after = LineStart(text.substr(end), 2) + end;
                if (!ContinuesAValue(text.substr(end, after - end))) break;
                end = after;
                ++skipped;
            }
            text.remove_prefix(end);
            first_line += skipped;
        }
    }
    return file;
}

ValueKind KindOf(const toml::node& node)
{
    switch (node.type()) {
        case toml::node_type::string:
            return ValueKind::Text;
        case toml::node_type::integer:
            return ValueKind::WholeNumber;
        case toml::node_type::boolean:
            return ValueKind::Flag;
        case toml::node_type::array:
            return ValueKind::List;
        case toml::node_type::floating_point:
            return ValueKind::Fraction;
        case toml::node_type::table:
            return ValueKind::Table;
        default:
            return ValueKind::DateOrTime;
    }
}

std::string KindName(ValueKind kind)
{
    switch (kind) {
        case ValueKind::Text:
            return "text in quotes";
        case ValueKind::WholeNumber:
            return "a whole number";
        case ValueKind::Flag:
            return "true or false";
        case ValueKind::List:
            return "a list";
        case ValueKind::Fraction:
            return "a fraction";
        case ValueKind::DateOrTime:
            return "a date or time";
        case ValueKind::Table:
            return "a table";
    }
    return "a value";
}
std::vector<ConfigEntry> EntriesByLine(const TomlFile& file)
{
    std::vector<ConfigEntry> entries;
    // Parts are not merged, so a key given on both sides of a syntax error yields two entries.
    for (const TomlPart& part : file.parts)
        for (const auto& [key, value] : part.table)
            entries.push_back({part.first_line + static_cast<int>(value.source().begin.line) - 1,
                               std::string(key.str()), &value});
    // A toml++ table runs in the order of its keys, not of its lines, hence the sort.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ConfigEntry& a, const ConfigEntry& b) { return a.line < b.line; });
    return entries;
}

}  // namespace biocompat::bot
