// The bot's log. The socket-free core is handed one Log and writes every
// event to it with a level; pure parts return LogLines instead and their
// owner forwards them. The bot's own Log writes one line per event on
// standard error, with the time, and with the journal's priority prefix
// ("<3>" to "<7>") when systemd says standard error is the journal. Debug
// lines (the raw protocol, SASL data hidden) only with --verbose.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/bot/base/log_summary.h"

namespace biocompat::bot {

enum class LogLevel { Error, Warning, Info, Debug };

// A log line a part returns for its owner to write; one with a kind is an
// event that may repeat, summarised as Log::Summarise does.
struct LogLine {
    LogLevel level = LogLevel::Info;
    std::string text;
    std::string kind = {};

    bool operator==(const LogLine&) const = default;
};

class Log {
public:
    virtual ~Log() = default;

    virtual void Write(LogLevel level, std::string_view text) = 0;
    // Whether lines of this level are kept: a line that would be dropped
    // need not be built.
    virtual bool Wants(LogLevel level) const = 0;

    void Error(std::string_view text) { Write(LogLevel::Error, text); }
    void Warning(std::string_view text) { Write(LogLevel::Warning, text); }
    void Info(std::string_view text) { Write(LogLevel::Info, text); }
    void Debug(std::string_view text) { Write(LogLevel::Debug, text); }
    // Lines with a kind are summarised, at now.
    void Forward(const std::vector<LogLine>& lines, TimePoint now = {});
    // A line as sent (out) or received (in), at debug level.
    void Protocol(bool out, std::string_view line);

    // What may repeat at a server's or a user's will, across connections:
    // the first event of a kind is written as it is, the others within a
    // minute are counted, and the count is written when the minute is up
    // ("no connection to irc.example.net:6697: 59 more in the last 60 s";
    // with_last adds "; the last: " and the latest text). A kind is the
    // bot's own words, never a server's, so there are few of them.
    void Summarise(LogLevel level, std::string_view kind, std::string text, TimePoint now,
                   bool with_last = false);
    // Writes the counts whose minute is up at now; the owner calls it at
    // NextSummaryDue(), so that a count never waits for the next event.
    void WriteDueSummaries(TimePoint now);
    // Writes every count not yet written (the bot stops).
    void FlushSummaries();
    std::optional<TimePoint> NextSummaryDue() const { return summary_.NextDue(); }
    // Called with the time a count is due whenever one starts waiting, for
    // the owner's timer.
    void set_summary_alarm(std::function<void(TimePoint)> alarm) { summary_alarm_ = std::move(alarm); }

private:
    LogLevel SummaryLevel(std::string_view count_line) const;

    LogSummary summary_;
    std::map<std::string, LogLevel, std::less<>> summary_levels_;
    std::function<void(TimePoint)> summary_alarm_;
};

// Lines on a stream (standard error), one per event, flushed as they come.
class StreamLog final : public Log {
public:
    // journal: prefix each line with its priority, for systemd's journal.
    StreamLog(std::FILE* out, bool verbose, bool journal);
    // On standard error, in the journal's form when $JOURNAL_STREAM is set.
    static StreamLog Stderr(bool verbose);

    void Write(LogLevel level, std::string_view text) override;
    bool Wants(LogLevel level) const override { return verbose_ || level != LogLevel::Debug; }

private:
    std::FILE* out_;
    bool verbose_;
    bool journal_;
};

// Keeps every line, for the tests and the fuzzers.
class RecordingLog final : public Log {
public:
    void Write(LogLevel level, std::string_view text) override
    {
        lines_.push_back({level, std::string(text)});
    }
    bool Wants(LogLevel) const override { return true; }

    const std::vector<LogLine>& lines() const { return lines_; }
    // The texts of the lines at level or above (more important), one per line.
    std::string Text(LogLevel level = LogLevel::Debug) const;
    void Clear() { lines_.clear(); }

private:
    std::vector<LogLine> lines_;
};

// One line as StreamLog writes it, without the line end: the time and the
// text, or for the journal (which stamps each line itself) its priority
// and the text.
std::string FormatLogLine(LogLevel level, std::string_view text, bool journal,
                          std::chrono::system_clock::time_point now);

// What Log::Protocol writes for a line: AUTHENTICATE data replaced, bytes
// below the space shown as \xNN.
std::string RedactedLine(std::string_view line);

}  // namespace biocompat::bot
