#include "hosts/bot/irc/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace biocompat::bot {
namespace {

const std::chrono::system_clock::time_point Noon =
    std::chrono::sys_days(std::chrono::year(2026) / 12 / 31) + std::chrono::hours(12);

// With the journal, each level has the priority systemd reads off the
// line's start, and no time of its own (the journal stamps each line);
// without it, the line is the time and the text alone.
TEST(FormatLogLine, JournalPrioritiesOrTheTimeAlone)
{
    struct Row {
        LogLevel level;
        bool journal;
        const char* line;
    };
    const Row rows[] = {
        {LogLevel::Error, true, "<3>text"},
        {LogLevel::Warning, true, "<4>text"},
        {LogLevel::Info, true, "<6>text"},
        {LogLevel::Debug, true, "<7>text"},
        {LogLevel::Error, false, "2026-12-31T12:00:00Z text"},
        {LogLevel::Debug, false, "2026-12-31T12:00:00Z text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(FormatLogLine(row.level, "text", row.journal, Noon), row.line);
    }
}

// What a StreamLog writes: every level but debug, and debug with verbose on.
TEST(StreamLog, DebugLinesOnlyWhenVerbose)
{
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
        ASSERT_NE(file, nullptr);
        StreamLog log(file.get(), verbose, true);
        log.Error("e");
        log.Warning("w");
        log.Info("i");
        log.Protocol(true, "AUTHENTICATE c2VjcmV0");
        std::rewind(file.get());
        std::string written;
        for (int c = std::fgetc(file.get()); c != EOF; c = std::fgetc(file.get()))
            written.push_back(static_cast<char>(c));
        // The journal's form: each line its priority and text, no time.
        EXPECT_EQ(written,
                  std::string("<3>e\n<4>w\n<6>i\n") + (verbose ? "<7>>> AUTHENTICATE <hidden>\n" : ""));
        EXPECT_EQ(written.find("c2VjcmV0"), std::string::npos) << "a SASL payload never: " << written;
    }
}

// Lines a part returned reach the log in their order, with their levels.
TEST(RecordingLog, ForwardKeepsOrderAndLevels)
{
    RecordingLog log;
    log.Info("first");
    log.Forward({{LogLevel::Warning, "second"}, {LogLevel::Debug, "third"}});
    const std::vector<LogLine> expected = {
        {LogLevel::Info, "first"}, {LogLevel::Warning, "second"}, {LogLevel::Debug, "third"}};
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(log.Text(LogLevel::Info), "first\nsecond\n");
}

}  // namespace
}  // namespace biocompat::bot
