/*
 * Turns events into levelled text lines and keeps repeated ones from flooding the output. Events
 * without a kind go straight to the virtual Write; the others pass through Summarise, which shares
 * summary_ and the level map with the two functions that write the counts later. Those counts come
 * back as bare text, so their level is looked up again from the words they start with. Protocol
 * lines are redacted before Write sees them.
 */
#include "hosts/bot/irc/log.h"

#include <cstdlib>
#include <ctime>

#include "hosts/bot/irc/sasl_mechanism.h"

namespace biocompat::bot {
namespace {

// The syslog priorities the journal reads from a line's "<N>" prefix.
const char* JournalPriority(LogLevel level)
{
    switch (level) {
        case LogLevel::Error:
            return "<3>";
        case LogLevel::Warning:
            return "<4>";
        case LogLevel::Info:
            return "<6>";
        case LogLevel::Debug:
            break;
    }
    return "<7>";
}

}  // namespace

void Log::Forward(const std::vector<LogLine>& lines, TimePoint now)
{
    for (const LogLine& line : lines) {
        if (line.kind.empty())
            Write(line.level, line.text);
        else
            Summarise(line.level, line.kind, line.text, now);
    }
}

void Log::Summarise(LogLevel level, std::string_view kind, std::string text, TimePoint now, bool with_last)
{
    // Read before Note can change it, so that the end of the function can tell whether this event
    // brought the earliest deadline forward.
    const auto due_before = summary_.NextDue();
    auto found = summary_levels_.find(kind);
    if (found == summary_levels_.end()) found = summary_levels_.emplace(std::string(kind), level).first;
    // A kind keeps the level of its latest event: seen as Info and then as Warning, its count is
    // written as Warning.
    found->second = level;
    // Counted, the event is still written at debug level (-v shows each one).
    if (Wants(LogLevel::Debug) && level != LogLevel::Debug) {
        // No move here: the debug write below still needs the text.
        if (auto line = summary_.Note(kind, text, now, with_last)) {
            Write(level, *line);
            return;
        }
        Write(LogLevel::Debug, text);
    } else if (auto line = summary_.Note(kind, std::move(text), now, with_last)) {
        Write(level, *line);
        return;
    }
    const auto due = summary_.NextDue();
    // Called only when the earliest deadline appears or moves forward. With one count due at 60 s,
    // a second due at 75 s calls nothing, so the owner must ask NextSummaryDue() again after
    // WriteDueSummaries.
    if (summary_alarm_ && due && (!due_before || *due < *due_before)) summary_alarm_(*due);
}

LogLevel Log::SummaryLevel(std::string_view count_line) const
{
    // A count line starts with its kind: it has the kind's level.
    LogLevel level = LogLevel::Info;
    // The longest kind wins where one starts another: with kinds "a" and "a: b", the line "a: b: 3
    // more" matches both and takes the level of "a: b". Without a match it stays Info.
    std::size_t longest = 0;
    for (const auto& [kind, kind_level] : summary_levels_)
        if (kind.size() >= longest && count_line.starts_with(kind) &&
            count_line.substr(kind.size()).starts_with(": ")) {
            longest = kind.size();
            level = kind_level;
        }
    return level;
}

void Log::WriteDueSummaries(TimePoint now)
{
    for (const std::string& line : summary_.Take(now)) Write(SummaryLevel(line), line);
}

void Log::FlushSummaries()
{
    for (const std::string& line : summary_.Flush()) Write(SummaryLevel(line), line);
}

void Log::Protocol(bool out, std::string_view line)
{
    if (!Wants(LogLevel::Debug)) return;
    Debug(std::string(out ? ">> " : "<< ") + RedactedLine(line));
}

StreamLog::StreamLog(std::FILE* out, bool verbose, bool journal)
    : out_(out), verbose_(verbose), journal_(journal)
{
}

StreamLog StreamLog::Stderr(bool verbose)
{
    // systemd sets JOURNAL_STREAM when it connects standard error to the journal.
    const char* journal = std::getenv("JOURNAL_STREAM");
    return StreamLog(stderr, verbose, journal != nullptr && *journal != '\0');
}

void StreamLog::Write(LogLevel level, std::string_view text)
{
    if (!Wants(level)) return;
    const std::string line = FormatLogLine(level, text, journal_, std::chrono::system_clock::now()) + "\n";
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

std::string RecordingLog::Text(LogLevel level) const
{
    // Levels compare in declaration order, Error lowest, so Text(LogLevel::Warning) gives errors
    // and warnings.
    std::string text;
    for (const LogLine& line : lines_)
        if (line.level <= level) text += line.text + "\n";
    return text;
}

std::string FormatLogLine(LogLevel level, std::string_view text, bool journal,
                          std::chrono::system_clock::time_point now)
{
    // The journal stamps each line itself: a second time would only crowd it.
    if (journal) return std::string(JournalPriority(level)) + std::string(text);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return stamp + (" " + std::string(text));
}

std::string RedactedLine(std::string_view line)
{
    std::string shown;
    constexpr std::string_view authenticate = "AUTHENTICATE ";
    // A mechanism's name, "+" and the "*" that aborts are no secret; the data is.
    if (line.starts_with(authenticate)) {
        const std::string_view data = line.substr(authenticate.size());
        if (data != "+" && data != "*" && !IsKnownSaslMechanism(data)) line = "AUTHENTICATE <hidden>";
    }
    for (const char c : line) {
        // char may be signed: without the cast, UTF-8 bytes from 0x80 up could be negative and be
        // escaped as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace biocompat::bot
