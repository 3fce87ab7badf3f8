// biocompat-console end to end: the built program with real pipes, loading
// the built plug-in, on the plug-in's real clock.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "console_process.h"
#include "support/cp1251.h"
#include "support/skip_policy.h"
#include "support/test_locales.h"

namespace biocompat::testing {
namespace {

using namespace std::chrono_literals;
using Output = ProcessOptions::Output;

// The usage text as shown without colours; the raw and terminal rows spell out their own form with
// the codes in it.
const std::string Usage = "Пример: !CP 11.11.1981 12.12.1980 - расчет совместимости двух человек";
const std::string Request = "!cp 11.11.1981 12.12.1980\n";
// The decimal commas are part of the check: they show that the plug-in wrote the numbers by
// Russian conventions.
const std::string Reading[3] = {
    "[#console] <biocompat> Совместимость: физическая=80,06%, эмоциональная=49,95%, "
    "интеллектуальная=85,76%, интуитивная=62,46%",
    "[#console] <biocompat> Идеальная совместимость физических ритмов. "
    "Женщину мало привлекает этот мужчина в душевном плане.",
    "[#console] <biocompat> Мужчина использует максимум услилий, чтобы завоевать такую женщину, ее же может "
    "привлекать ум мужчины или его длинный язык. Существует понимание друг друга на бессознательном уровне.",
};

// The plug-in keeps its releases more than 2 s apart; the test sees each
// line a little after it was written, so it allows for that delay.
constexpr auto ReleaseGap = 1950ms;

// Stops at the first line that fails to come within 10 s and returns what it has, so a short
// reading shows up as a wrong count in ExpectReading.
std::vector<TimedLine> ReadReading(Process& console)
{
    std::vector<TimedLine> lines;
    for (int i = 0; i < 3; ++i) {
        auto line = console.ReadLine(10s);
        if (!line) break;
        lines.push_back(*line);
    }
    return lines;
}

// The assertion on the count guards the indexing below. It leaves this helper alone, not the test
// that called it, so a caller that goes on to use the lines must check the count again.
void ExpectReading(const std::vector<TimedLine>& lines)
{
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].text, Reading[i]);
        if (i > 0) {
            // The gap is measured between arrivals at the test, hence the margin below the
            // plug-in's own 2 s.
            EXPECT_GE(lines[i].arrived - lines[i - 1].arrived, ReleaseGap);
        }
    }
}

// Input that ends must not cut the reading short: the console goes on until the queued lines are
// out and the plug-in has been quiet for a while, then exits by itself.
TEST(ConsoleReading, ComesPacedFromAPipeAndTheConsoleEndsByItself)
{
    Process console = StartConsole({});
    ASSERT_TRUE(console.Write(Request));
    console.CloseInput();
    const auto lines = ReadReading(console);
    ExpectReading(lines);
    // Nothing returned is the expected result here, whether the output has ended or the wait ran
    // out; the exit status below tells that the console did end.
    EXPECT_FALSE(console.ReadLine(10s)) << "a line after the reading";
    EXPECT_EQ(console.Wait(10s), Exited(0));
    // Repeated because a failure inside ExpectReading does not stop this test, and back() on an
    // empty vector is undefined.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_GE(console.EndedAt() - lines.back().arrived, 3s) << "ended before the plug-in was quiet";
    EXPECT_EQ(console.Errors(), "");
}

// The input is never closed here, so the lines must be released by time and not by the end of the
// input. With the input open the console would go on waiting, which is why a signal ends it;
// status 0 means that it handled the signal instead of dying of it.
TEST(ConsoleReading, ComesWhileTheInputStaysOpen)
{
    Process console = StartConsole({});
    ASSERT_TRUE(console.Write(Request));
    ExpectReading(ReadReading(console));
    console.Signal(SIGINT);
    EXPECT_EQ(console.Wait(2s), Exited(0));
}

// The environment for a console that can find the English and Russian test
// locales, or nothing when they could not be built.
std::optional<std::vector<std::string>> WithTestLocales(std::vector<std::string> environment)
{
    const auto folder = TestLocaleFolder();
    if (!folder) return std::nullopt;
    environment.push_back("LOCPATH=" + folder->string());
    return environment;
}

// The host's English locale is not the plug-in's: the example request is read
// with Russian separators all the same.
TEST(ConsoleReading, ComesUnderAnEnglishLocale)
{
    const auto environment = WithTestLocales({"LANG=en_US.UTF-8", "LC_TIME=en_US.UTF-8"});
    if (!environment) BIOCOMPAT_SKIP("localedef could not build the test locales");
    Process console = StartConsole({}, Output::Pipe, *environment);
    ASSERT_TRUE(console.Write(Request));
    ExpectReading(ReadReading(console));
    console.Signal(SIGINT);
    EXPECT_EQ(console.Wait(2s), Exited(0));
}

// The first output line is enough to tell the conventions in use: it is either a refusal or the
// line with the percentages.
struct LocaleCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string input;
    std::string shown;  // the first line of output
};

// The same figures as Reading[0] with decimal points, so a row that expects one cannot pass with
// the other.
const std::string EnglishReading =
    "[#console] <biocompat> Совместимость: физическая=80.06%, эмоциональная=49.95%, "
    "интеллектуальная=85.76%, интуитивная=62.46%";
const std::string FirstDateRefused = "[#console] <biocompat> Первая дата не распознана!";

// Full stops in the dates and commas in the numbers mean Russian conventions, slashes and points
// mean English ones. LC_ALL and LANG leave the plug-in Russian; --locale and BIOCOMPAT_LOCALE
// change it, and --locale wins when both are set. A locale that cannot be found falls back to
// Russian, even under an English LANG. In both dates day and month are equal, so their order in a
// locale cannot affect the result.
const LocaleCase LocaleCases[] = {
    {"LC_ALL English", {}, {"LC_ALL=en_US.UTF-8"}, Request, Reading[0]},
    {"--locale English", {"--locale", "en_US.UTF-8"}, {}, "!cp 11/11/1981 12/12/1980\n", EnglishReading},
    {"--locale English refuses full stops", {"--locale", "en_US.UTF-8"}, {}, Request, FirstDateRefused},
    {"BIOCOMPAT_LOCALE English",
     {},
     {"BIOCOMPAT_LOCALE=en_US.UTF-8"},
     "!cp 11/11/1981 12/12/1980\n",
     EnglishReading},
    {"--locale before the environment",
     {"--locale", "ru_RU.UTF-8"},
     {"BIOCOMPAT_LOCALE=en_US.UTF-8"},
     Request,
     Reading[0]},
    {"a locale that is not installed",
     {"--locale", "xx_NOWHERE.UTF-8"},
     {"LANG=en_US.UTF-8"},
     Request,
     Reading[0]},
};

TEST(ConsoleLocale, OnlyTheNamedLocaleChangesTheSeparators)
{
    for (const auto& row : LocaleCases) {
        SCOPED_TRACE(row.name);
        const auto environment = WithTestLocales(row.environment);
        if (!environment) BIOCOMPAT_SKIP("localedef could not build the test locales");
        // A fresh process for each row keeps one row's locale and waiting lines out of the next.
        Process console = StartConsole(row.arguments, Output::Pipe, *environment);
        ASSERT_TRUE(console.Write(row.input));
        const auto line = console.ReadLine(5s);
        ASSERT_TRUE(line) << "no reply";
        EXPECT_EQ(line->text, row.shown);
        console.Signal(SIGTERM);
        EXPECT_EQ(console.Wait(2s), Exited(0));
    }
}

// close_input is set where the end of the input is what completes the line; in the other rows the
// input stays open and the reply has to come regardless.
struct ChatCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    bool close_input;
    std::string shown;  // the first line of output
};

// With two requests in one write the busy notice is the first line shown, ahead of the reading
// that still waits. In the row with Windows line ends "hello" draws no reply, so the first line
// belongs to the private message. The raw rows expect Windows-1251 bytes with the colour codes
// left in.
const ChatCase ChatCases[] = {
    {"usage reply in the channel", {}, "!cp\n", false, "[#console] <biocompat> " + Usage},
    {"own channel and nick",
     {"--channel", "#room", "--nick", "bob"},
     "!cp\n",
     false,
     "[#room] <biocompat> " + Usage},
    {"private message", {}, "/msg !cp\n", false, "[you] <biocompat> " + Usage},
    {"private message to another bot",
     {"--nick", "bob", "--bot-nick", "helper"},
     "/msg !cp\n",
     false,
     "[bob] <helper> " + Usage},
    {"invalid UTF-8 taken as Windows-1251",
     {},
     "!\xd1\xd0 1.1.1981 12.12.1980\n",
     false,
     "[#console] <biocompat> Даты должны быть в полном формате дд.мм.гггг, н-р, 11.11.1981"},
    {"character without a Windows-1251 form",
     {},
     "!cp 11.11.1981\xf0\x9f\x98\x80 12.12.1980\n",
     false,
     "[#console] <biocompat> Первая дата не распознана!"},
    {"busy notice while a reading waits",
     {},
     Request + Request,
     false,
     "-biocompat- Подождите, выполняется предыдущий запрос!"},
    {"last line without a line end", {}, "!cp", true, "[#console] <biocompat> " + Usage},
    {"Windows line ends", {}, "hello\r\n/msg !cp\r\n", false, "[you] <biocompat> " + Usage},
    {"raw channel line",
     {"--raw"},
     "!cp\n",
     false,
     "PRIVMSG #console :" + Cp1251("Пример: \x03"
                                   "13!CP 11.11.1981 12.12.1980\x03 - расчет совместимости двух человек")},
    {"raw private line",
     {"--raw"},
     "/msg !cp\n",
     false,
     "PRIVMSG you :" + Cp1251("Пример: \x03"
                              "13!CP 11.11.1981 12.12.1980\x03 - расчет совместимости двух человек")},
};

TEST(ConsoleChat, ShowsEachReplyAsAChatWindowDoes)
{
    for (const auto& row : ChatCases) {
        SCOPED_TRACE(row.name);
        Process console = StartConsole(row.arguments);
        ASSERT_TRUE(console.Write(row.input));
        if (row.close_input) console.CloseInput();
        const auto line = console.ReadLine(5s);
        ASSERT_TRUE(line) << "no reply";
        EXPECT_EQ(line->text, row.shown);
        // Ends the console without waiting for the plug-in to fall quiet, which keeps the rows
        // short and checks that a signal does not drain the queue.
        console.Signal(SIGTERM);
        EXPECT_EQ(console.Wait(2s), Exited(0)) << "SIGTERM did not end it at once";
    }
}

// These rows run with the output on a terminal, where colours are the default, so a plain result
// comes from the option or the variable.
struct TerminalCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string shown;
};

// Colour 13 of the reply becomes the escape 0;95, and the closing code becomes a reset. NO_COLOR
// counts when it has a value; set but empty, it is the same as not set.
const TerminalCase TerminalCases[] = {
    {"colours on a terminal",
     {},
     {},
     "[#console] <biocompat> Пример: \x1b[0;95m!CP 11.11.1981 12.12.1980\x1b[0m - расчет совместимости двух "
     "человек"},
    {"NO_COLOR set", {}, {"NO_COLOR=1"}, "[#console] <biocompat> " + Usage},
    {"NO_COLOR empty still colours",
     {},
     {"NO_COLOR="},
     "[#console] <biocompat> Пример: \x1b[0;95m!CP 11.11.1981 12.12.1980\x1b[0m - расчет совместимости двух "
     "человек"},
    {"--plain", {"--plain"}, {}, "[#console] <biocompat> " + Usage},
};

TEST(ConsoleChat, ColoursOnlyOnATerminalThatWantsThem)
{
    for (const auto& row : TerminalCases) {
        SCOPED_TRACE(row.name);
        Process console = StartConsole(row.arguments, Output::Terminal, row.environment);
        ASSERT_TRUE(console.Write("!cp\n"));
        const auto line = console.ReadLine(5s);
        ASSERT_TRUE(line) << "no reply";
        EXPECT_EQ(line->text, row.shown);
        console.Signal(SIGTERM);
        EXPECT_EQ(console.Wait(2s), Exited(0));
    }
}

TEST(ConsoleSignals, SigintEndsAtOnceWithLinesStillQueued)
{
    Process console = StartConsole({});
    ASSERT_TRUE(console.Write(Request));
    const auto line = console.ReadLine(5s);  // the plug-in's first release, as the queue is full
    ASSERT_TRUE(line);
    console.Signal(SIGINT);
    // The rest of the reading is still queued, and its next line is due about 2 s after the first.
    // An exit within 1 s therefore shows that the console dropped the queue instead of waiting for
    // it.
    EXPECT_EQ(console.Wait(1s), Exited(0));
    EXPECT_EQ(console.Errors(), "");
}

struct StartCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;  // a part of the one line on stderr
};

// The names are checked because they end up as words of a chat line: a blank would split one, and
// a leading ':' marks the start of the text in the IRC form.
const StartCase StartCases[] = {
    {"missing plug-in",
     {"--plugin", "/nonexistent/libbiocompat.so"},
     "cannot load the plug-in /nonexistent/libbiocompat.so"},
    {"library without Answer", {"--plugin", "libc.so.6"}, "the plug-in libc.so.6 has no function Answer"},
    {"channel without its prefix", {"--channel", "room"}, "--channel"},
    {"nick with a blank", {"--nick", "a b"}, "--nick"},
    {"nick beginning with ':'", {"--nick", ":you"}, "--nick"},
    {"bot nick like a channel", {"--bot-nick", "#bot"}, "--bot-nick"},
    {"--plain with --raw", {"--plain", "--raw"}, "--raw"},
    {"unknown option", {"--colour"}, "--colour"},
};

TEST(ConsoleStart, AMistakeIsOneClearMessageAndStatus2)
{
    for (const auto& row : StartCases) {
        SCOPED_TRACE(row.name);
        Process console = StartConsole(row.arguments);
        // Nothing is written and the input stays open, so the console has to find the mistake
        // before it waits for a line.
        EXPECT_EQ(console.Wait(5s), Exited(2));
        // Standard output stays empty, so a script that reads it never takes an error for a reply.
        EXPECT_EQ(console.ReadAll(1s), "");
        const std::string errors = console.Errors();
        EXPECT_TRUE(errors.starts_with("biocompat-console: ")) << errors;
        EXPECT_NE(errors.find(row.message), std::string::npos) << errors;
        // The plug-in's errors are one line; option mistakes add a pointer to --help.
        EXPECT_LE(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
    }
}

// A plug-in file cut short, as an interrupted copy leaves it, is refused
// before the system's loader maps it (which would die of SIGBUS).
TEST(ConsoleStart, APluginCutShortIsOneClearMessageAndStatus2)
{
    // The copy lies beside the built console, and its full path is part of the message expected
    // below.
    const std::filesystem::path copy =
        std::filesystem::path(BIOCOMPAT_CONSOLE).parent_path() / "truncated-plugin.so";
    {
        std::ifstream plugin(BIOCOMPAT_PLUGIN, std::ios::binary);
        // 5000 bytes keep the ELF header, which gives the place of the section header table, but
        // not the table itself.
        std::string start(5000, '\0');
        plugin.read(start.data(), static_cast<std::streamsize>(start.size()));
        // The temporary stream is flushed and closed at the end of this statement, so the console
        // finds the copy complete.
        std::ofstream(copy, std::ios::binary) << start;
    }
    Process console = StartConsole({"--plugin", copy.string()});
    EXPECT_EQ(console.Wait(5s), Exited(2));
    const std::string errors = console.Errors();
    // Comparing the whole text also proves that nothing else was written to stderr.
    EXPECT_EQ(errors, "biocompat-console: cannot load the plug-in " + copy.string() +
                          ": cut short: the section header table ends past the end of the file\n");
    // The checks above are EXPECTs, which let the test run on, so the copy is removed even when
    // one of them fails.
    std::filesystem::remove(copy);
}

// Reads the resident size from Linux's /proc. For "VmRSS:   5120 kB" the first 6 characters are
// cut off, and stol skips the blanks and stops before the unit, giving 5120. The result is -1 when
// the file or the line is not there, as for a process that has gone.
long ResidentKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

TEST(ConsoleInput, AnEndlessLineNeitherGrowsTheConsoleNorReachesThePluginWhole)
{
    Process console = StartConsole({"--raw"});
    // The plug-in's reply to a first request: the console is loaded and
    // reading, and has answered once, before its size is taken.
    ASSERT_TRUE(console.Write("!cp\n"));
    const auto first = console.ReadLine(10s);
    ASSERT_TRUE(first) << "no reply to the first request";
    const long before = ResidentKilobytes(console.pid());
    // 32 MB without a line end, as from /dev/zero; then a line the plug-in answers.
    const std::string chunk(1 << 16, 'x');
    // 512 chunks of 64 kB make the 32 MB. A pipe holds far less than that, so the writes get
    // through only because the console keeps reading and discarding.
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(console.Write(chunk));
    // The first newline ends the long line; the request after it must be read as a line of its
    // own.
    ASSERT_TRUE(console.Write("\n!cp\n"));
    const auto line = console.ReadLine(10s);
    ASSERT_TRUE(line) << "no reply";
    EXPECT_TRUE(line->text.starts_with("PRIVMSG #console :")) << line->text;
    const long after = ResidentKilobytes(console.pid());  // all of the input read by now
    // The limit is 4 MB for 32 MB of input: room for ordinary growth, but not for a console that
    // stores the line.
    EXPECT_LT(after - before, 4 * 1024) << before << " kB before, " << after << " kB after";
    console.Signal(SIGTERM);
    EXPECT_EQ(console.Wait(2s), Exited(0));
}

// A failed write must end the console with a message. Status 1 sets this apart from the mistakes
// at the start, which give 2, and from a death by SIGPIPE, which would not be an exit at all.
TEST(ConsoleOutput, AWriteErrorIsAnErrorMessageAndStatus1)
{
    struct Row {
        const char* name;
        Output output;
        const char* message;
    };
    const Row rows[] = {
        {"/dev/full", Output::Full, "cannot write to standard output: No space left on device"},
        {"a closed pipe", Output::Pipe, "cannot write to standard output: Broken pipe"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Process console = StartConsole({}, row.output);
        // Closed before the request is sent, so that the first reply already meets a pipe without
        // a reader.
        if (row.output == Output::Pipe) console.CloseOutput();
        ASSERT_TRUE(console.Write("!cp\n"));
        EXPECT_EQ(console.Wait(5s), Exited(1));
        EXPECT_NE(console.Errors().find(row.message), std::string::npos);
    }
}

TEST(ConsoleStart, HelpListsEveryOption)
{
    Process console = StartConsole({"--help"});
    // Read to the end before waiting for the exit: a child blocked on a full pipe would never get
    // there.
    const std::string help = console.ReadAll(5s);
    EXPECT_EQ(console.Wait(5s), Exited(0));
    for (const char* option : {"--help", "--version", "--plugin", "--channel", "--nick", "--bot-nick",
                               "--locale", "--plain", "--raw"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(help.find(option), std::string::npos) << help;
    }
}

}  // namespace
}  // namespace biocompat::testing
