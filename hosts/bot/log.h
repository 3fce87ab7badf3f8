// The bot's log. The socket-free core is handed one Log and writes every
// event to it with a level; pure parts return LogLines instead and their
// owner forwards them. The bot's own Log writes one line per event on
// standard error, with the time, and with the journal's priority prefix
// ("<3>" to "<7>") when systemd says standard error is the journal. Debug
// lines (the raw protocol, SASL data hidden) only with --verbose.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace biocompat::bot {

enum class LogLevel { Error, Warning, Info, Debug };

// A log line a part returns for its owner to write.
struct LogLine {
    LogLevel level = LogLevel::Info;
    std::string text;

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
    void Forward(const std::vector<LogLine>& lines);
    // A line as sent (out) or received (in), at debug level.
    void Protocol(bool out, std::string_view line);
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
