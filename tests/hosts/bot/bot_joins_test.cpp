// The bot joining 500 channels on real servers: without being killed for
// flooding, each channel once, in time. InspIRCd with the threshold of
// Debian's shipped configuration (10) and fake lag off kills a client past
// its allowance; ngIRCd with its default penalty slows it down instead.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bot_harness.h"

namespace biocompat::bot::testing {
namespace {

// Gives the bot 500 channels on each of two real servers in turn and judges the outcome from the
// bot's own log. Each table row pairs a function that starts a server with a time limit. The loop
// starts that server, then the bot, and polls the log until every JOIN is echoed or time is up.
// The last copy read is then split into lines, and the channel counts and time stamps taken from
// them feed the checks.
constexpr int ChannelCount = 500;

// A server started for the test: what keeps it running, and its port.
struct Server {
    // Holds either a Process or an Ngircd: a shared_ptr<void> keeps the deleter of the type it was
    // made from, so dropping it destroys the right one.
    std::shared_ptr<void> running;
    std::uint16_t port;
};

Server StartInspircd(const TempDir& dir)
{
    const std::uint16_t port = FreePort();
    const std::string d = dir.path().string();
    // The limit of 1000 channels a user leaves room for the 500. The motd entry names this very
    // file, so no other has to be written.
    WriteFile(
        dir.path() / "inspircd.conf",
        "<server name=\"irc.test\" description=\"biocompat test server\" network=\"Test\" id=\"0AA\">\n"
        "<admin name=\"test\" nick=\"test\" email=\"test@irc.test\">\n"
        "<bind address=\"127.0.0.1\" port=\"" +
            std::to_string(port) +
            "\" type=\"clients\">\n"
            // Debian's shipped threshold, and a kill instead of fake lag.
            "<connect allow=\"*\" timeout=\"60\" pingfreq=\"120\" hardsendq=\"1048576\" "
            "softsendq=\"65536\" recvq=\"8192\" localmax=\"100\" globalmax=\"100\" threshold=\"10\" "
            "commandrate=\"1000\" fakelag=\"no\" resolvehostnames=\"no\">\n"
            "<channels users=\"1000\" opers=\"1000\">\n"
            "<pid file=\"" +
            d +
            "/inspircd.pid\">\n<log method=\"file\" type=\"* -USERINPUT -USEROUTPUT\" level=\"default\" "
            "target=\"" +
            d + "/inspircd.log\">\n<files motd=\"" + d + "/inspircd.conf\">\n");
    // With --nofork the server stays the direct child, so the process that Process holds is the
    // server itself.
    std::vector<std::string> argv{"inspircd", "--nofork", "--config=" + d + "/inspircd.conf"};
    // InspIRCd refuses to run as root without this option.
    if (::geteuid() == 0) argv.push_back("--runasroot");
    auto process = std::make_unique<Process>(argv, dir.path() / "inspircd.out");
    if (!process->WaitForLog("is now running", 20s))
        throw std::runtime_error("inspircd did not start: " + process->Log());
    return {std::move(process), port};
}

Server StartNgircd(const TempDir& dir)
{
    // The default penalty; only the limit of 10 channels a user is lifted.
    NgircdConfig config;
    // In ngIRCd a MaxJoins of 0 means no limit; with 10, the echoes would never reach the 500
    // waited for.
    config.limits = {{"MaxJoins", "0"}};
    auto server = std::make_shared<Ngircd>(dir, config);
    return {server, server->port()};
}

// The seconds of a log line's time stamp ("2026-12-31T03:08:16Z ...").
std::optional<std::time_t> StampOf(const std::string& line)
{
    // Zeroed first, because strptime sets only the fields its format names.
    std::tm tm{};
    // A stamp such as 2026-12-31T03:08:16Z is exactly 20 characters long; what follows it on the
    // line is ignored.
    if (line.size() < 20 || ::strptime(line.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr)
        return std::nullopt;
    // The Z means UTC, which timegm assumes; mktime would apply the machine's time zone.
    return ::timegm(&tm);
}

// The channels a JOIN line names ("JOIN #a,#b keys").
std::vector<std::string> JoinChannels(std::string_view line)
{
    std::vector<std::string> names;
    const auto at = line.find("JOIN ");
    if (at == std::string_view::npos) return names;
    std::string_view list = line.substr(at + 5);
    if (list.starts_with(':')) list.remove_prefix(1);
    // Cuts off the keys: "#a,#b k1" becomes "#a,#b", and the loop then yields "#a" and "#b".
    list = list.substr(0, list.find(' '));
    while (!list.empty()) {
        const auto comma = list.find(',');
        names.emplace_back(list.substr(0, comma));
        // Without a further comma the whole rest goes, which ends the loop.
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return names;
}

TEST(BotJoins, FiveHundredChannelsWithoutAKillEachOnceAndInTime)
{
    struct Row {
        const char* name;
        std::function<Server(const TempDir&)> start;
        long within;  // seconds from registering to the last JOIN answered
    };
    const Row rows[] = {
        {"InspIRCd, threshold 10, fake lag off", StartInspircd, 20},
        {"ngIRCd with its default penalty", StartNgircd, 30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const Server server = row.start(dir);
        std::vector<std::string> options{
            "--server", "127.0.0.1:" + std::to_string(server.port), "--no-tls", "--nick", "cpbot", "-v"};
        for (int i = 0; i < ChannelCount; ++i) {
            // "#chan" and five digits make 10 characters, 11 with the terminating zero, so 16 are
            // enough.
            char name[16];
            std::snprintf(name, sizeof name, "#chan%05d", i);  // 10 characters
            options.insert(options.end(), {"--channel", name});
        }
        const auto bot = StartBot(dir, options);
        ASSERT_TRUE(bot->WaitForLog("<< :cpbot!", 20s)) << bot->Log();
        // Every echo of the bot's own JOIN, or the time is up.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(row.within + 15);
        std::size_t echoes = 0;
        std::string log;
        while (std::chrono::steady_clock::now() < deadline) {
            log = bot->Log();
            // Counted afresh on each pass, since the whole log is read again.
            echoes = 0;
            for (std::size_t at = log.find("<< :cpbot!"); at != std::string::npos;
                 at = log.find("<< :cpbot!", at + 1))
                if (log.compare(log.find(' ', at + 3), 6, " JOIN ") == 0) ++echoes;
            if (echoes >= ChannelCount) break;
            std::this_thread::sleep_for(200ms);
        }
        // The first registration is kept, while last_echo is overwritten by each later echo.
        std::optional<std::time_t> registered, last_echo;
        std::map<std::string, int> sent;
        std::size_t join_lines = 0;
        for (std::size_t start = 0; start < log.size();) {
            const auto end = log.find('\n', start);
            const std::string line = log.substr(start, end - start);
            start = end == std::string::npos ? log.size() : end + 1;
            if (!registered && line.find("registered as cpbot") != std::string::npos)
                registered = StampOf(line);
            if (line.find(">> JOIN ") != std::string::npos) {
                ++join_lines;
                for (const std::string& name : JoinChannels(line)) ++sent[name];
            }
            if (line.find("<< :cpbot!") != std::string::npos && line.find(" JOIN ") != std::string::npos)
                last_echo = StampOf(line);
        }
        EXPECT_EQ(log.find("Excess Flood"), std::string::npos) << log.substr(log.size() - 2000);
        EXPECT_EQ(log.find("lost "), std::string::npos) << "never thrown out";
        // Together with the count of one for each name below, this means exactly 500 joins were
        // asked for.
        EXPECT_EQ(sent.size(), static_cast<std::size_t>(ChannelCount));
        for (const auto& [name, count] : sent) EXPECT_EQ(count, 1) << name << ": one JOIN per connection";
        // An IRC line holds 512 bytes with CR LF. After "JOIN " 505 remain, which is 46 names of
        // 10 with 45 commas, so 500 names need 11 lines; 12 allows one more.
        EXPECT_LE(join_lines, 12u) << "as few lines as fit";
        ASSERT_TRUE(registered && last_echo);
        // The stamps are whole seconds, so the difference can be almost a second off either way.
        EXPECT_LE(*last_echo - *registered, row.within) << "all joined in time";
        std::fprintf(stderr, "%s: %zu JOIN lines, the last answered %ld s after registering\n", row.name,
                     join_lines, static_cast<long>(*last_echo - *registered));
        bot->Signal(SIGTERM);
        bot->Wait(10s);
    }
}

}  // namespace
}  // namespace biocompat::bot::testing
