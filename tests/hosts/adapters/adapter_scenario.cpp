#include "adapter_scenario.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/example_reading.h"

namespace biocompat::adapters::testing {
namespace {

using Clock = std::chrono::steady_clock;

const auto& Reading = biocompat::testing::ExampleReading;
const std::string SecondDateWrong =
    "\x03"
    "04Вторая дата не распознана!";
const std::string& Request = biocompat::testing::ExampleRequest;
const std::string BadDate = "!cp 11.11.1981 32.12.1980";

// The release log of the probe the program loads, once WithReleaseProbe has put it there.
std::optional<std::filesystem::path> ReleaseLog;

// The times of the plug-in's releases (queued lines given out on idle
// calls), on the steady clock (CLOCK_MONOTONIC, as the probe notes them).
std::vector<Clock::time_point> Releases()
{
    std::vector<Clock::time_point> releases;
    std::istringstream log(ReleaseLog ? ReadFile(*ReleaseLog) : std::string());
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        long long nanoseconds = 0;
        std::string what;
        if (fields >> nanoseconds >> what && what == "release")
            releases.emplace_back(std::chrono::nanoseconds(nanoseconds));
    }
    return releases;
}

// A reading asked for at asked (or, for one that waited, the moment the
// one before it ended): its lines whole and in order, each released by the
// plug-in more than 2 s after the one before and received at least min_gap
// after it; the times are printed.
void ExpectReading(const std::vector<Received>& lines, const std::string& nick, const std::string& target,
                   const Pace& pace, Clock::time_point asked)
{
    struct Line {
        std::string text;
        Clock::time_point at;
        bool after_notice;  // the busy notice, or the user's own request, came just before it
    };
    std::vector<Line> reading;
    bool notice = false;
    for (const Received& received : lines) {
        if (auto text = TextTo(received.line, nick, "PRIVMSG", target); text == Request) {
            notice = true;  // the program's user asked: a line of theirs in its queue
        } else if (text) {
            reading.push_back({*text, received.at, notice});
            notice = false;
        } else if (TextTo(received.line, nick, "NOTICE", "alice")) {
            notice = true;
        }
    }
    std::string all;
    for (const Received& received : lines) all += received.line + "\n";
    ASSERT_EQ(reading.size(), 3u) << all;
    // The plug-in's releases of these lines: the latest three before the
    // last of them came.
    ASSERT_TRUE(ReleaseLog.has_value()) << "the program runs no release probe";
    std::vector<Clock::time_point> released = Releases();
    std::erase_if(released, [&](Clock::time_point at) { return at > reading.back().at; });
    ASSERT_GE(released.size(), 3u) << "lines sent that the plug-in did not release\n" << all;
    released.erase(released.begin(), released.end() - 3);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reading[i].text, Reading[i]);
        EXPECT_LE(released[i], reading[i].at);
        const double sent_after = Seconds(reading[i].at - released[i]).count();
        if (i == 0) {
            std::printf(
                "first line of the reading to %s: %.3f s after the request (%.3f s after its release)\n",
                target.c_str(), Seconds(reading[0].at - asked).count(), sent_after);
        } else {
            const double gap = Seconds(reading[i].at - reading[i - 1].at).count(),
                         released_gap = Seconds(released[i] - released[i - 1]).count();
            std::printf("gap to line %zu of the reading to %s: %.3f s%s (released %.3f s apart)\n", i + 1,
                        target.c_str(), gap, reading[i].after_notice ? " (another line before it)" : "",
                        released_gap);
            EXPECT_GT(released_gap, 2.0);
            EXPECT_GT(gap, pace.min_gap.count());
        }
    }
}

bool InChannel(LineSocket& alice, const std::string& channel, const std::string& nick)
{
    alice.Send("NAMES " + channel);
    bool found = false;
    // Up to the end of this reply, so that the next one starts clean.
    while (auto line = alice.ReadLine(5s)) {
        if (line->find(" 353 alice ") != std::string::npos &&
            line->find(" " + channel + " :") != std::string::npos) {
            std::istringstream names(line->substr(line->find(" " + channel + " :") + channel.size() + 3));
            for (std::string name; names >> name;) {
                const auto start = name.find_first_not_of("~&@%+");
                if (start != std::string::npos && name.substr(start) == nick) found = true;
            }
        }
        if (line->find(" 366 alice " + channel + " ") != std::string::npos) return found;
    }
    return false;
}

void ExpectBadDateAnswered(LineSocket& alice, const std::string& nick, const ProgramLog& program,
                           Seconds timeout)
{
    alice.Send("PRIVMSG #test :" + BadDate);
    const auto lines = Collect(alice, nick, 1, timeout);
    ASSERT_EQ(lines.size(), 1u) << program();
    EXPECT_EQ(TextTo(lines[0].line, nick, "PRIVMSG", "#test"), SecondDateWrong);
}

}  // namespace

std::string PluginPath() { return BIOCOMPAT_PLUGIN; }

std::string CopyOfPlugin(const std::filesystem::path& path)
{
    std::filesystem::copy_file(PluginPath(), path);
    return path.string();
}

void CutShort(const std::filesystem::path& path)
{
    std::filesystem::resize_file(path, 0);  // truncate(2): the same inode
}

LineSocket AliceWithBotIn(const Ngircd& server, const std::string& nick, Seconds timeout,
                          const ProgramLog& program)
{
    return AliceWithBotIn(server.port(), nick, timeout, program);
}

LineSocket AliceWithBotIn(std::uint16_t port, const std::string& nick, Seconds timeout,
                          const ProgramLog& program)
{
    auto alice = ConnectClient(port, "alice");
    if (!alice) throw std::runtime_error("alice could not register");
    alice->Send("JOIN #test,#off");
    if (!alice->WaitFor("366 alice #off", 10s)) throw std::runtime_error("alice could not join");
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    while (Clock::now() < deadline) {
        if (InChannel(*alice, "#test", nick) && InChannel(*alice, "#off", nick)) return std::move(*alice);
        std::this_thread::sleep_for(300ms);
    }
    throw std::runtime_error(nick + " did not join #test and #off: " + program());
}

void ExpectAnswersAsTheBot(LineSocket& alice, const std::string& nick, const ProgramLog& program,
                           const Pace& pace)
{
    {
        // Also a wait until the program has sent what it sends after joining
        // (Eggdrop's queue takes a while), so that the timed steps are not
        // held up behind that.
        SCOPED_TRACE("a bad date");
        ExpectBadDateAnswered(alice, nick, program, 60s);
    }
    {
        SCOPED_TRACE("the example request in #test, and twice more while it is answered");
        // The program's flood queue may still hold a line for 2 s after the
        // answer to the bad date, or be sending what it sends after joining.
        EXPECT_TRUE(Collect(alice, nick, 1, 2.5s).empty());
        alice.Send("PRIVMSG #test :" + Request);
        const auto asked = Clock::now();
        int asked_again = 0;
        const auto lines =
            Collect(alice, nick, pace.answers_who_waited ? 7 : 4, 60s, [&](const std::string& line) {
                if (asked_again < 2 && TextTo(line, nick, "PRIVMSG", "#test")) {
                    alice.Send("PRIVMSG #test :" + Request);
                    ++asked_again;
                }
            });
        // The first reading, and what came after its last line.
        std::size_t split = 0;
        for (std::size_t i = 0, read = 0; i < lines.size() && split == 0; ++i)
            if (TextTo(lines[i].line, nick, "PRIVMSG", "#test") && ++read == 3) split = i + 1;
        ASSERT_GT(split, 0u) << program();
        const std::vector<Received> first(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(split));
        const std::vector<Received> after(lines.begin() + static_cast<std::ptrdiff_t>(split), lines.end());
        ExpectReading(first, nick, "#test", pace, asked);
        std::size_t notices = 0;
        for (const Received& received : lines)
            if (IsBusyText(TextTo(received.line, nick, "NOTICE", "alice"))) ++notices;
        EXPECT_EQ(notices, 1u) << program();
        if (pace.answers_who_waited) {
            // The latest request waited and is answered: its first line when
            // the plug-in lets a new reading begin, 2 s after the idle call
            // that found the first one over, about 4 s after its last line.
            ExpectReading(after, nick, "#test", pace, first.back().at);
        } else {
            EXPECT_TRUE(after.empty());
        }
        // Nothing more: one reading for the requests that waited.
        EXPECT_TRUE(Collect(alice, nick, 1, 3s).empty());
    }
    // The plug-in holds a new reading's first line until 2 s after the idle
    // call that found the last one over (about 2 s after its last line).
    EXPECT_TRUE(Collect(alice, nick, 1, 1.5s).empty());
    {
        // From a quiet start: the time to the first line is the adapter's.
        SCOPED_TRACE("a private request");
        alice.Send("PRIVMSG " + nick + " :" + Request);
        const auto asked = Clock::now();
        ExpectReading(Collect(alice, nick, 3, 30s), nick, "alice", pace, asked);
        EXPECT_TRUE(Collect(alice, nick, 1, 3s).empty());
    }
    {
        SCOPED_TRACE("a channel not enabled, then one that is, still answered");
        alice.Send("PRIVMSG #off :" + Request);
        EXPECT_TRUE(Collect(alice, nick, 1, 4s).empty());
        ExpectBadDateAnswered(alice, nick, program, 10s);
    }
}

void ExpectNothingAfterStop(LineSocket& alice, const std::string& nick, const ProgramLog& program,
                            const std::function<void()>& stop, const std::function<void()>& start,
                            const Pace& pace)
{
    alice.Send("PRIVMSG #test :" + Request);
    const auto first = Collect(alice, nick, 1, 30s);
    ASSERT_EQ(first.size(), 1u) << program();
    ASSERT_EQ(TextTo(first[0].line, nick, "PRIVMSG", "#test"), Reading[0]);
    stop();
    start();
    // The cut reading's lines would have come within 2 s each.
    std::string stray;
    for (const Received& received : Collect(alice, nick, 1, 7s)) stray += received.line + "\n";
    EXPECT_EQ(stray, "") << program();
    // The next request is answered whole, with no busy notice.
    alice.Send("PRIVMSG #test :" + Request);
    const auto asked = Clock::now();
    ExpectReading(Collect(alice, nick, 3, 30s), nick, "#test", pace, asked);
    EXPECT_TRUE(Collect(alice, nick, 1, 3s).empty());
}

void WaitUntilQuiet(LineSocket& alice, const std::string& nick, const ProgramLog& program)
{
    // A program's queue that still sends what it sends after joining (lines
    // alice does not see) holds an answer back: once one comes at once, after
    // a pause longer than any queue's spacing of lines, the queue was empty.
    for (int tries = 0; tries < 20; ++tries) {
        alice.Send("PRIVMSG #test :" + BadDate);
        const auto asked = Clock::now();
        const auto lines = Collect(alice, nick, 1, 60s);
        ASSERT_EQ(lines.size(), 1u) << program();
        ASSERT_EQ(TextTo(lines[0].line, nick, "PRIVMSG", "#test"), SecondDateWrong) << program();
        const bool at_once = lines[0].at - asked < 0.1s;
        while (!Collect(alice, nick, 1, 2.5s).empty()) {
        }
        if (at_once) return;
    }
    FAIL() << "the program never answered at once: " << program();
}

void ExpectFormattedRequestsAnswered(LineSocket& alice, const std::string& nick, const ProgramLog& program,
                                     const Pace& pace)
{
    const std::string dates = Request.substr(Request.find(' '));
    const std::string formatted[] = {
        "\x03"
        "04!cp\x03" +
            dates,
        "\x02!cp" + dates, "\x02\x1f!cp\x0f" + dates};
    for (const std::string& request : formatted) {
        SCOPED_TRACE(request);
        WaitUntilQuiet(alice, nick, program);
        alice.Send("PRIVMSG #test :" + request);
        const auto asked = Clock::now();
        ExpectReading(Collect(alice, nick, 3, 30s), nick, "#test", pace, asked);
        // The plug-in lets the next reading begin about 2 s after this one.
        EXPECT_TRUE(Collect(alice, nick, 1, 3s).empty()) << program();
    }
}

void ExpectOwnRequestAnswered(LineSocket& alice, const std::string& nick, const ProgramLog& program,
                              const std::function<void()>& send_own, const Pace& pace)
{
    send_own();
    const auto lines = Collect(alice, nick, 4, 30s);
    ASSERT_FALSE(lines.empty()) << program();
    ASSERT_EQ(TextTo(lines[0].line, nick, "PRIVMSG", "#test"), Request) << lines[0].line << "\n" << program();
    ExpectReading({lines.begin() + 1, lines.end()}, nick, "#test", pace, lines[0].at);
    EXPECT_TRUE(Collect(alice, nick, 1, 3s).empty()) << program();
}

void ExpectOwnRequestWhileBusy(LineSocket& alice, const std::string& nick, const ProgramLog& program,
                               const std::function<void()>& send_own, const Pace& pace)
{
    alice.Send("PRIVMSG #test :" + Request);
    const auto asked = Clock::now();
    bool sent = false;
    // alice's three lines, the user's request, and the three lines of its reading.
    const auto lines = Collect(alice, nick, 7, 60s, [&](const std::string& line) {
        if (!sent && TextTo(line, nick, "PRIVMSG", "#test")) {
            send_own();
            sent = true;
        }
    });
    // The first reading, with the user's request (a line of theirs in the
    // program's queue, which may hold the next line back a turn) where it
    // went out, and what came after its last line.
    std::size_t split = 0, own = 0;
    for (std::size_t i = 0, read = 0; i < lines.size(); ++i) {
        const auto text = TextTo(lines[i].line, nick, "PRIVMSG", "#test");
        if (text == Request)
            ++own;
        else if (text && ++read == 3)
            split = i + 1;
    }
    EXPECT_EQ(own, 1u) << program();
    ASSERT_GT(split, 0u) << program();
    const std::vector<Received> first(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(split));
    ExpectReading(first, nick, "#test", pace, asked);
    ExpectReading({lines.begin() + static_cast<std::ptrdiff_t>(split), lines.end()}, nick, "#test", pace,
                  first.back().at);
    EXPECT_TRUE(Collect(alice, nick, 1, 3s).empty()) << program();
}

void ExpectPreferredServedFirst(LineSocket& alice, const std::string& nick, const ProgramLog& program,
                                std::uint16_t port, const std::function<void(LineSocket& carl)>& prefer)
{
    const std::string other = "!cp 01.01.1990 02.02.1991";
    auto bob = ConnectClient(port, "bob"), carl = ConnectClient(port, "carl");
    ASSERT_TRUE(bob && carl);
    for (LineSocket* client : {&*bob, &*carl}) {
        client->Send("JOIN #test");
        ASSERT_TRUE(client->WaitFor(" 366 ", 10s));
    }
    ASSERT_NO_FATAL_FAILURE(prefer(*carl));
    WaitUntilQuiet(alice, nick, program);
    alice.Send("PRIVMSG #test :" + Request);
    const auto first = Collect(alice, nick, 1, 30s);
    ASSERT_EQ(first.size(), 1u) << program();
    bob->Send("PRIVMSG #test :" + other);
    ASSERT_TRUE(bob->WaitFor("NOTICE bob :", 10s)) << program();  // told to wait
    std::this_thread::sleep_for(0.5s);
    carl->Send("PRIVMSG #test :" + Request);
    ASSERT_TRUE(carl->WaitFor("NOTICE carl :", 10s)) << program();
    // The rest of alice's reading, carl's (the example's dates), then the
    // first line of bob's (other dates).
    std::vector<std::string> lines;
    for (const Received& received : Collect(alice, nick, 6, 90s))
        if (auto text = TextTo(received.line, nick, "PRIVMSG", "#test")) lines.push_back(*text);
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    ASSERT_EQ(lines.size(), 6u) << all << program();
    const std::vector<std::string> expected{Reading[1], Reading[2], Reading[0], Reading[1], Reading[2]};
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected) << all;
    EXPECT_NE(lines[5], Reading[0]) << all;
    while (!Collect(alice, nick, 1, 3s).empty()) {
    }
}

std::vector<std::string> WithReleaseProbe(const std::filesystem::path& prefix,
                                          const std::filesystem::path& log)
{
    const auto plugin = prefix / "lib" / "libbiocompat.so", real = prefix / "lib" / "libbiocompat-probed.so";
    std::filesystem::rename(plugin, real);
    std::filesystem::copy_file(BIOCOMPAT_RELEASE_PROBE, plugin);
    std::filesystem::permissions(
        plugin, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec);
    ReleaseLog = log;
    return {"BIOCOMPAT_PROBE_PLUGIN=" + real.string(), "BIOCOMPAT_PROBE_LOG=" + log.string()};
}

std::filesystem::path InstalledPrefix(const TempDir& dir)
{
    const auto prefix = dir.path() / "prefix";
    Process install({BIOCOMPAT_CMAKE, "--install", BIOCOMPAT_BINARY_DIR, "--prefix", prefix.string()},
                    dir.path() / "install.log");
    if (install.Wait(120s) != Exited(0)) throw std::runtime_error("cmake --install failed: " + install.Log());
    return prefix;
}

std::vector<std::string> AsNobodyWhenRoot(std::vector<std::string> argv, const std::filesystem::path& dir)
{
    if (::geteuid() != 0) return argv;
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) throw std::runtime_error("no user nobody to run " + argv.at(0) + " as");
    const auto give = [&](const std::filesystem::path& path) {
        if (::lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
            throw std::runtime_error("cannot give " + path.string() + " to nobody");
    };
    give(dir);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) give(entry.path());
    std::vector<std::string> full{"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                  "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

namespace {

constexpr const char* CarlsPassword = "pencil-1234";

}  // namespace

std::unique_ptr<ServicesStack> NetworkWithCarlsAccount(const TempDir& dir, const Certificates& certificates)
{
    auto stack = std::make_unique<ServicesStack>(dir, certificates, true);
    stack->RegisterAccount("carl", CarlsPassword);
    return stack;
}

void IdentifyAsCarl(LineSocket& carl)
{
    carl.Send(std::string("PRIVMSG NickServ :IDENTIFY ") + CarlsPassword);
    ASSERT_TRUE(carl.WaitFor("identified for", 10s));
}

}  // namespace biocompat::adapters::testing
