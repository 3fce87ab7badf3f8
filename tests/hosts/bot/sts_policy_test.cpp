/*
 * Checks a store that remembers, per host, which TLS port to use and until when, and the
 * connection plan drawn from it. State passes between runs through one text file, sts-policies, so
 * the tests stand in for a later run by building a second store on the same folder. The
 * constructor reads and judges the folder, TakeProblem then tells what it found, and Record
 * updates both memory and file. The folder tests build real directories, links, modes and owners
 * under a scratch directory, then compare what the store answers with what is on disk.
 */
#include "hosts/bot/policy/sts_policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

namespace biocompat::bot {
namespace {

// A fixed time passed in by the tests, so that expiry can be checked to the exact second without
// waiting.
const WallClock::time_point Now = WallClock::time_point(std::chrono::seconds(1'800'000'000));

// The folder's name carries the process id, which keeps test processes running at once apart. The
// folder is cleared but not created, so the first Record has to make it.
class StsPolicyTest : public ::testing::Test {
protected:
    StsPolicyTest()
        : folder_(std::filesystem::temp_directory_path() / ("biocompat-sts-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(folder_);
    }
    ~StsPolicyTest() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(StsPolicyTest, APolicyHoldsAcrossRunsUntilItExpiresOrIsRemoved)
{
    // This store is a temporary, gone at the end of the statement, so next_run can know the policy
    // from the folder alone. The host is recorded in mixed case and looked up in lower case: case
    // must not matter.
    StsPolicyStore(folder_).Record("IRC.Example.net", 6697, 3600, Now);
    const StsPolicyStore next_run(folder_);
    // The expiry second itself is already too late: recorded for 3600 s, the policy answers at Now
    // + 3599 and no longer at Now + 3600.
    EXPECT_EQ(next_run.PortFor("irc.example.net", Now + std::chrono::seconds(3599)), 6697);
    EXPECT_FALSE(next_run.PortFor("irc.example.net", Now + std::chrono::seconds(3600)).has_value());
    EXPECT_FALSE(next_run.PortFor("other.example.net", Now).has_value());

    // A duration of 0 removes the policy. Asking at Now, when the earlier 3600 s would still hold,
    // through a new store shows that the removal reached the file.
    StsPolicyStore(folder_).Record("irc.example.net", 6697, 0, Now);
    EXPECT_FALSE(StsPolicyStore(folder_).PortFor("irc.example.net", Now).has_value());
}

TEST_F(StsPolicyTest, AnUpgradeLastsForThisRunOnly)
{
    StsPolicyStore store(folder_);
    store.Upgrade("irc.example.net", 6697);
    EXPECT_EQ(store.PortFor("irc.example.net", Now), 6697);
    // A second store on the same folder finds nothing, since Upgrade keeps the port in memory and
    // does not write it.
    EXPECT_FALSE(StsPolicyStore(folder_).PortFor("irc.example.net", Now).has_value());
}

TEST_F(StsPolicyTest, PlanFollowsThePolicy)
{
    StsPolicyStore store(folder_);
    store.Record("irc.example.net", 6697, 3600, Now);
    struct Row {
        const char* name;
        ServerAddress configured;
        bool tls;
        std::uint16_t port;
        bool by_sts;
    };
    // The policy's port replaces a configured port meant for plain text (6667 becomes 6697), but a
    // port already configured for TLS stays (7000). by_sts is true in both cases, as it tells that
    // a policy covers the host, not that the plan was changed.
    const Row rows[] = {
        {"plain, upgraded to the policy's port", {"irc.example.net", 6667}, false, 6697, true},
        {"TLS already: its port", {"irc.example.net", 7000}, true, 7000, true},
        {"another host", {"other.example.net", 6667}, false, 6667, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ConnectionPlan plan = PlanConnection(row.configured, row.tls, store, Now);
        EXPECT_TRUE(plan.tls || !row.by_sts);
        EXPECT_EQ(plan.tls, row.tls || row.by_sts);
        EXPECT_EQ(plan.server.port, row.port);
        EXPECT_EQ(plan.by_sts, row.by_sts);
    }
}

// A state folder of the test's own: SCRATCH, closed to others, in /tmp
// (whose sticky bit keeps others from replacing what is ours in it).
class StsStateFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, hence a string of our own that can be written to,
        // and makes the directory with mode 0700.
        std::string pattern = (std::filesystem::temp_directory_path() / "biocompat-state-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(scratch_); }

    // The chmod gives exactly the mode asked for, because the umask would otherwise take bits such
    // as group and other write from a new directory. Parents that exist keep their mode, which
    // lets a test nest a closed folder in an open one.
    std::filesystem::path Folder(const std::string& name, mode_t mode) const
    {
        const auto path = scratch_ / name;
        std::filesystem::create_directories(path);
        ::chmod(path.c_str(), mode);
        return path;
    }
    static void Write(const std::filesystem::path& path, const std::string& text, mode_t mode = 0600)
    {
        // The stream is a temporary, so the text is flushed and the file closed before the mode
        // changes.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
    }
    // A file that cannot be opened reads as an empty string.
    static std::string Read(const std::filesystem::path& path)
    {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // lstat looks at a link itself, not at its target. The mask keeps the sticky, setuid and
    // setgid bits along with the permissions; a missing path gives 0, which fails a comparison
    // with a real mode.
    static mode_t Mode(const std::filesystem::path& path)
    {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    std::filesystem::path scratch_;
};

constexpr uid_t OtherUser = 65534;  // nobody
// What a stranger plants: TLS on port 1, until the year 5138.
const std::string Planted = "127.0.0.1 1 99999999999\n";

// Whoever else could have written the folder or the policy file could steer
// the bot: such a file is neither read nor written, and the bot says why.
TEST_F(StsStateFolderTest, RefusesAFolderOrFileOthersCouldHaveChanged)
{
    struct Row {
        const char* name;
        bool needs_root;                              // to give a file to another user
        // A function, so that each row's files are made when its turn comes, in an emptied scratch
        // directory; rows can then share names such as "state".
        std::function<std::filesystem::path()> make;  // the state folder as configured; plants the file
        const char* refusal;                          // nullptr: used
    };
    // Returns the folder by value, so a temporary path may be passed in.
    const auto plant_in = [&](const std::filesystem::path& folder, mode_t mode = 0600) {
        Write(folder / "sts-policies", Planted, mode);
        return folder;
    };
    const Row rows[] = {
        {"ours", false, [&] { return plant_in(Folder("state", 0700)); }, nullptr},
        {"a link to a folder of ours", false,
         [&] {
             plant_in(Folder("real", 0700));
             std::filesystem::create_symlink(scratch_ / "real", scratch_ / "link");
             return scratch_ / "link";
         },
         nullptr},
        {"a file others may write", false, [&] { return plant_in(Folder("state", 0700), 0666); },
         "sts-policies may be written by others than its owner (mode 0666)"},
        {"another user's file", true,
         [&] {
             // Mode 0644 gives others no write access, which leaves the owner as the sole ground
             // for refusal.
             const auto folder = plant_in(Folder("state", 0700), 0644);
             EXPECT_EQ(::chown((folder / "sts-policies").c_str(), OtherUser, OtherUser), 0);
             return folder;
         },
         "sts-policies is owned by uid 65534"},
        {"a link for the file", false,
         [&] {
             // The link's target is our own file with mode 0600, so being a link is reason enough
             // to refuse it.
             Write(scratch_ / "elsewhere", Planted);
             const auto folder = Folder("state", 0700);
             std::filesystem::create_symlink(scratch_ / "elsewhere", folder / "sts-policies");
             return folder;
         },
         "is a symbolic link"},
        {"a folder others may write", false, [&] { return plant_in(Folder("state", 0777)); },
         "may be written by others than its owner (mode 0777)"},
        {"a sticky folder others may write", false, [&] { return plant_in(Folder("state", 01777)); },
         "(mode 1777)"},
        {"a folder the group may write", false, [&] { return plant_in(Folder("state", 0770)); },
         "(mode 0770)"},
        {"a folder further up others may write", false,
         [&] {
             // The state folder itself is closed (0700); the refusal must come from the parent,
             // whose path the message names.
             Folder("open", 0777);
             return plant_in(Folder("open/state", 0700));
         },
         "/open may be written by others"},
        {"a link into another user's folder", true,
         [&] {
             // The modes are acceptable here too, and the message must name the folder the link
             // leads to, not the link.
             const auto theirs = plant_in(Folder("theirs", 0755), 0644);
             EXPECT_EQ(::chown(theirs.c_str(), OtherUser, OtherUser), 0);
             EXPECT_EQ(::chown((theirs / "sts-policies").c_str(), OtherUser, OtherUser), 0);
             std::filesystem::create_symlink(theirs, scratch_ / "link");
             return scratch_ / "link";
         },
         "/theirs) is owned by uid 65534"},
    };
    const WallClock::time_point now = WallClock::now();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without root such a row counts as a failure, not as a skip, and the remaining rows still
        // run. Nothing has been made for it yet, so there is nothing to clear away.
        if (row.needs_root && ::geteuid() != 0) {
            ADD_FAILURE() << "needs root to give a file to another user";
            continue;
        }
        const std::filesystem::path folder = row.make();
        // Resolves the rows whose folder is a link, so that the file checks below look into the
        // real folder.
        const std::filesystem::path real = std::filesystem::canonical(folder);
        const std::string before = Read(real / "sts-policies");
        StsPolicyStore store(folder);
        // Taken before Record, so the problem is one the constructor found.
        const auto problem = store.TakeProblem();
        EXPECT_EQ(store.PortFor("127.0.0.1", now).has_value(), row.refusal == nullptr);
        // Must be an ASSERT: the refusal checks below dereference problem.
        ASSERT_EQ(problem.has_value(), row.refusal != nullptr) << problem.value_or("");
        store.Record("irc.example.net", 6697, 3600, now);
        if (row.refusal) {
            EXPECT_NE(problem->find(row.refusal), std::string::npos) << *problem;
            EXPECT_NE(problem->find("they hold for this run only"), std::string::npos) << *problem;
            EXPECT_EQ(store.PortFor("irc.example.net", now), 6697);  // for this run
            // Read follows links, so for the row with a linked file this also shows that the
            // link's target was left alone.
            EXPECT_EQ(Read(real / "sts-policies"), before) << "the refused file was written";
            EXPECT_FALSE(std::filesystem::exists(real / "sts-policies.new"));
        } else {
            // A fresh store has to find the policy on disk, so an accepted file was written as
            // well as read.
            EXPECT_EQ(StsPolicyStore(folder).PortFor("irc.example.net", now), 6697);
        }
        // Empties the scratch directory for the next row and puts back the 0700 that mkdtemp gave
        // it, whatever the umask.
        std::filesystem::remove_all(scratch_);
        std::filesystem::create_directory(scratch_);
        ::chmod(scratch_.c_str(), 0700);
    }
}

// A link planted where the new file is written is taken away, not written
// through; the file is made afresh, for the bot's user alone.
TEST_F(StsStateFolderTest, APlantedLinkAtTheNewFileIsNotFollowed)
{
    const auto folder = Folder("state", 0700);
    Write(scratch_ / "victim", "precious\n", 0644);
    std::filesystem::create_symlink(scratch_ / "victim", folder / "sts-policies.new");
    StsPolicyStore store(folder);
    store.Record("irc.example.net", 6697, 3600, Now);
    EXPECT_FALSE(store.TakeProblem().has_value());
    EXPECT_EQ(Read(scratch_ / "victim"), "precious\n");
    EXPECT_EQ(Mode(folder / "sts-policies"), 0600u);
    // exists follows links and the victim is still there, so a link left behind would be noticed.
    EXPECT_FALSE(std::filesystem::exists(folder / "sts-policies.new"));
    EXPECT_EQ(StsPolicyStore(folder).PortFor("irc.example.net", Now), 6697);
}

// A missing state folder is made, closed to others, with the first policy.
TEST_F(StsStateFolderTest, AMissingFolderIsMadeForTheBotsUserAlone)
{
    const auto folder = scratch_ / "home" / ".local" / "state" / "biocompat";
    StsPolicyStore store(folder);
    EXPECT_FALSE(store.TakeProblem().has_value());
    EXPECT_FALSE(std::filesystem::exists(folder)) << "made before there was anything to keep";
    store.Record("irc.example.net", 6697, 3600, Now);
    EXPECT_FALSE(store.TakeProblem().has_value());
    // Goes up from biocompat through state and .local to home, stopping before scratch_: the
    // parents made on the way must be as closed as the folder itself.
    for (auto path = folder; path != scratch_; path = path.parent_path()) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Mode(path), 0700u);
    }
    EXPECT_EQ(Mode(folder / "sts-policies"), 0600u);
}

// Durations up to 2^63 - 1 s end at the last second of the year 9999, as
// kept in the file, and so does an expiry read from a file that says later.
// (The clock itself cannot tell times past the year 2262.)
TEST_F(StsStateFolderTest, ADurationPastTheYear9999IsCutThere)
{
    constexpr long long LastSecondOf9999 = 253'402'300'799;  // 9999-12-31T23:59:59Z
    const auto folder = Folder("state", 0700);
    const auto file = folder / "sts-policies";
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(Now.time_since_epoch()).count();
    struct Row {
        long long duration;
        long long expires;
    };
    // The second row ends exactly on the limit and the third would pass it by one second. With the
    // last, adding the duration to now would overflow a long long, so the cut cannot wait for the
    // sum.
    const Row rows[] = {
        {3600, now + 3600},
        {LastSecondOf9999 - now, LastSecondOf9999},
        {LastSecondOf9999 - now + 1, LastSecondOf9999},
        {1'000'000'000'000'000LL, LastSecondOf9999},
        {std::numeric_limits<long long>::max(), LastSecondOf9999},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.duration);
        StsPolicyStore(folder).Record("irc.example.net", 6697, row.duration, Now);
        // The newline in the searched text makes the expiry match as a whole number, not as the
        // start of a longer one.
        EXPECT_NE(Read(file).find("irc.example.net 6697 " + std::to_string(row.expires) + "\n"),
                  std::string::npos)
            << Read(file);
        // An end beyond the clock's range must not wrap round into the past. The shortest row
        // lasts 3600 s, so all of them still hold at 3599.
        EXPECT_EQ(StsPolicyStore(folder).PortFor("irc.example.net", Now + std::chrono::seconds(3599)), 6697);
    }
    Write(file, "irc.example.net 6697 99999999999999\n");
    // Recording another host rewrites the whole file, which shows how the late expiry was taken
    // in.
    StsPolicyStore(folder).Record("other.example.net", 6697, 60, Now);
    EXPECT_NE(Read(file).find("irc.example.net 6697 " + std::to_string(LastSecondOf9999) + "\n"),
              std::string::npos)
        << Read(file);
}

// A policy file past 1 MiB is refused unread, with a warning that names
// its size; a file within it, and policies recorded, keep at most 4,096,
// those that expire first going first.
TEST_F(StsStateFolderTest, ThePolicyFileAndItsPoliciesAreBounded)
{
    const auto folder = Folder("state", 0700);
    const auto file = folder / "sts-policies";
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(Now.time_since_epoch()).count();
    // Over 1 MiB of valid lines, the last of them the one that would count.
    std::string big;
    // Stops once the text is past the limit, so the irc line added next lies beyond it. A reader
    // that merely stopped at the limit would miss that line but still find host0; the checks below
    // want neither.
    for (int i = 0; big.size() <= MaxStsFileBytes; ++i)
        big += "host" + std::to_string(i) + ".example.net 6697 " + std::to_string(now + 1000 + i) + "\n";
    big += "irc.example.net 6697 " + std::to_string(now + 3600) + "\n";
    Write(file, big);
    {
        StsPolicyStore store(folder);
        const auto problem = store.TakeProblem();
        ASSERT_TRUE(problem.has_value());
        EXPECT_NE(problem->find("bytes, more than the 1048576"), std::string::npos) << *problem;
        EXPECT_FALSE(store.PortFor("irc.example.net", Now).has_value()) << "not read";
        EXPECT_FALSE(store.PortFor("host0.example.net", Now).has_value()) << "not read";
    }

    // 6,000 policies in a file under 1 MiB: the 4,096 that last longest stay.
    std::string many;
    // Host i expires at now + 1000 + i, so a lower number goes first. 6000 - 4096 = 1904 must go:
    // h0 to h1903, which makes h1904 the first to stay.
    for (int i = 0; i < 6000; ++i)
        many += "h" + std::to_string(i) + ".example.net 6697 " + std::to_string(now + 1000 + i) + "\n";
    ASSERT_LT(many.size(), MaxStsFileBytes);
    Write(file, many);
    StsPolicyStore store(folder);
    EXPECT_FALSE(store.TakeProblem().has_value());
    EXPECT_FALSE(store.PortFor("h0.example.net", Now).has_value()) << "expires first: forgotten";
    EXPECT_FALSE(store.PortFor("h1903.example.net", Now).has_value());
    EXPECT_TRUE(store.PortFor("h1904.example.net", Now).has_value());
    EXPECT_TRUE(store.PortFor("h5999.example.net", Now).has_value());
    // A new one goes in, the one that expires first goes out; the file stays bounded.
    store.Record("new.example.net", 6697, 60, Now);
    // With 60 s left it expires before all the others, yet the policy just recorded is spared and
    // h1904, next in order at now + 2904, goes instead.
    EXPECT_TRUE(store.PortFor("new.example.net", Now).has_value()) << "the one just recorded stays";
    EXPECT_FALSE(store.PortFor("h1904.example.net", Now).has_value());
    EXPECT_TRUE(store.PortFor("h1905.example.net", Now).has_value());
    const std::string written = Read(file);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1 + 4096) << "a comment and 4,096 policies";
}

// Each step takes away the source that won before, so the next in line shows. The option and the
// first entry of the colon-separated STATE_DIRECTORY are used as they stand, while biocompat is
// appended under XDG_STATE_HOME and under .local/state in HOME.
TEST(StsStateDirectory, OptionThenSystemdThenXdg)
{
    ::setenv("STATE_DIRECTORY", "/var/lib/biocompat-bot:/var/lib/other", 1);
    ::setenv("XDG_STATE_HOME", "/home/u/.state", 1);
    EXPECT_EQ(StateDirectory("/opt/state"), "/opt/state");
    EXPECT_EQ(StateDirectory(""), "/var/lib/biocompat-bot");
    ::unsetenv("STATE_DIRECTORY");
    EXPECT_EQ(StateDirectory(""), "/home/u/.state/biocompat");
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(StateDirectory(""), "/home/u/.local/state/biocompat");
}

}  // namespace
}  // namespace biocompat::bot
