// The child processes of the tests and benches: how they end, what they
// inherit, and where their output goes.
#include "support/process.h"

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace biocompat::testing {
namespace {

using namespace std::chrono_literals;

// Each call returns a fresh set of options with both streams on pipes of their own, so a test can
// change single fields without touching the others.
ProcessOptions Piped()
{
    ProcessOptions options;
    options.output = ProcessOptions::Output::Pipe;
    options.errors = ProcessOptions::Errors::Pipe;
    return options;
}

TEST(Process, TellsAnExitFromASignal)
{
    struct Row {
        const char* script;
        ExitStatus status;
    };
    // In sh -c, $$ is the pid of that very shell, so the two kill rows end the process that Wait
    // watches and not some child of it.
    const Row rows[] = {
        {"exit 0", Exited(0)},
        {"exit 3", Exited(3)},
        {"exit 143", Exited(143)},  // what a shell says for SIGTERM is still an exit
        {"kill -TERM $$", KilledBy(SIGTERM)},
        {"kill -KILL $$", KilledBy(SIGKILL)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        Process process({"sh", "-c", row.script}, Piped());
        EXPECT_EQ(process.Wait(60s), row.status);
        EXPECT_FALSE(process.running());
    }
}

TEST(Process, WaitGivesNothingWhileItRunsAndSignalEndsIt)
{
    Process process({"sleep", "600"}, Piped());
    // A timeout of zero makes Wait a poll; sleep runs far longer than the test, so the answer does
    // not depend on how fast the machine is.
    EXPECT_EQ(process.Wait(0s), std::nullopt);
    EXPECT_TRUE(process.running());
    process.Signal(SIGINT);
    // The Wait that gave up above must leave the process waitable, so the same object can still
    // report its end.
    EXPECT_EQ(process.Wait(60s), KilledBy(SIGINT));
    EXPECT_EQ(Describe(KilledBy(SIGINT)), "signal " + std::to_string(SIGINT));
    EXPECT_EQ(Describe(std::nullopt), "still running");
}

// The caller ignores SIGPIPE; a shell that inherited that could not be
// ended by it.
TEST(Process, StartsWithTheDefaultSignals)
{
    Process first({"true"}, Piped());  // the caller now ignores SIGPIPE
    ASSERT_EQ(first.Wait(60s), Exited(0));
    // Were SIGPIPE still ignored, the kill would do nothing and the shell would go on to exit 9,
    // so Exited(9) here means the ignored signal was inherited.
    Process process({"sh", "-c", "kill -PIPE $$; exit 9"}, Piped());
    EXPECT_EQ(process.Wait(60s), KilledBy(SIGPIPE));
}

TEST(Process, SetsAndLeavesOutEnvironmentEntries)
{
    ::setenv("BIOCOMPAT_SUPPORT_TEST_KEPT", "kept", 1);
    ::setenv("BIOCOMPAT_SUPPORT_TEST_GONE", "there", 1);
    ::setenv("BIOCOMPAT_SUPPORT_TEST_SET", "old", 1);
    ProcessOptions options = Piped();
    options.environment = {"BIOCOMPAT_SUPPORT_TEST_SET=first", "BIOCOMPAT_SUPPORT_TEST_SET=last",
                           "BIOCOMPAT_SUPPORT_TEST_NEW=new"};
    options.unset = {"BIOCOMPAT_SUPPORT_TEST_GONE"};
    // ${NAME-none} gives none only for a name that is not set at all, so the second word shows
    // that the entry is gone and not merely empty.
    Process process({"sh", "-c",
                     "echo \"${BIOCOMPAT_SUPPORT_TEST_KEPT-none} ${BIOCOMPAT_SUPPORT_TEST_GONE-none} "
                     "${BIOCOMPAT_SUPPORT_TEST_SET-none} ${BIOCOMPAT_SUPPORT_TEST_NEW-none}\"; env"},
                    options);
    const auto line = process.ReadLine(60s);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "kept none last new");
    const std::string env = process.ReadAll(60s);
    std::size_t settings = 0;
    for (auto at = env.find("BIOCOMPAT_SUPPORT_TEST_SET="); at != std::string::npos;
         at = env.find("BIOCOMPAT_SUPPORT_TEST_SET=", at + 1))
        ++settings;
    EXPECT_EQ(settings, 1u) << "each name once:\n" << env;
    EXPECT_EQ(process.Wait(60s), Exited(0));
}

TEST(Process, KeepsOutputAndErrorsApartOrTogether)
{
    const std::vector<std::string> script{"sh", "-c", "echo out; echo err >&2; echo more"};
    {
        Process process(script, Piped());
        // ReadAll comes before Wait because the output ends by itself once the shell has closed
        // it.
        EXPECT_EQ(process.ReadAll(60s), "out\nmore\n");
        ASSERT_EQ(process.Wait(60s), Exited(0));
        EXPECT_EQ(process.Errors(), "err\n");
    }
    {
        ProcessOptions options = Piped();
        options.errors = ProcessOptions::Errors::WithOutput;
        Process process(script, options);
        // Both streams now share one destination, so err must stand between the two lines of
        // standard output, in the order written.
        EXPECT_EQ(process.ReadAll(60s), "out\nerr\nmore\n");
        EXPECT_EQ(process.Wait(60s), Exited(0));
    }
}

TEST(Process, ReadsItsInputFromThePipe)
{
    ProcessOptions options = Piped();
    options.input = true;
    Process process({"cat"}, options);
    ASSERT_TRUE(process.Write("one\r\ntwo\n"));
    // cat ends only at the end of its input; without this the third ReadLine would sit out its 60
    // s.
    process.CloseInput();
    const auto one = process.ReadLine(60s);
    const auto two = process.ReadLine(60s);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->text, "one");
    EXPECT_EQ(two->text, "two");
    EXPECT_FALSE(process.ReadLine(60s)) << "the output ended";
    EXPECT_EQ(process.Wait(60s), Exited(0));
    EXPECT_FALSE(process.Write("late\n")) << "the input is closed";
}

TEST(Process, AProgramThatCannotStartThrows)
{
    // The slash makes it a path, so PATH is not searched, and the failure must surface in the
    // constructor and not as an exit code.
    EXPECT_THROW(Process({"/nonexistent/biocompat-support-test"}, Piped()), std::runtime_error);
}

}  // namespace
}  // namespace biocompat::testing
