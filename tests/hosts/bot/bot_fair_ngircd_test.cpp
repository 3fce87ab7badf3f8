// The fair share of the plug-in with the built bot on a real ngIRCd, scaled
// for a small machine: a user who asks again and again cannot keep another
// out, and users who chat a lot are still heard when they ask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "bot_harness.h"
#include "support/example_reading.h"

namespace biocompat::bot::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reads what has come on each client for a moment, keeping the bot's lines.
void Drain(std::vector<LineSocket*> clients, std::vector<std::vector<Received>>& into, Seconds each = 20ms)
{
    for (std::size_t i = 0; i < clients.size(); ++i)
        while (auto line = clients[i]->ReadLine(each)) {
            if (line->starts_with(":" + Bot + "!")) into[i].push_back({*line, Clock::now()});
            each = 0ms;
        }
}

// Each clone's requests (1 to 3) at times spread over 40 s, the same for a
// seed: (when, which clone), in order.
std::vector<std::pair<Clock::duration, int>> ClonePlan(int clones, std::uint32_t seed)
{
    const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    std::vector<std::pair<Clock::duration, int>> plan;
    for (int i = 0; i < clones; ++i)
        for (int k = 0, asks = 1 + static_cast<int>(next() % 3); k < asks; ++k)
            plan.emplace_back(std::chrono::milliseconds(next() % 40000), i);
    std::sort(plan.begin(), plan.end());
    return plan;
}

class FairNgircdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bot_ = StartBot(dir_, {"--no-tls", "--server", "127.0.0.1:" + std::to_string(server_.port()),
                               "--nick", Bot, "--channel", "#test"});
        ASSERT_TRUE(bot_->WaitForLog("joined #test", 15s)) << bot_->Log();
    }

    LineSocket Joined(const std::string& nick)
    {
        auto client = ConnectClient(server_.port(), nick);
        if (!client) throw std::runtime_error(nick + " could not register");
        client->Send("JOIN #test");
        if (!client->WaitFor(" 366 ", 10s)) throw std::runtime_error(nick + " could not join");
        return std::move(*client);
    }

    TempDir dir_;
    Ngircd server_{dir_};
    std::unique_ptr<Process> bot_;
};

// A hog asks in the channel every 6.5 s, inside every flood limit; amy asks
// in private once the hog has had its readings. Her first line comes within
// 8 s and a little: at worst four of the plug-in's 2 s gaps (the rest of the
// hog's reading, its end, her first line) and delivery. While she waits the
// hog has at most the reading under way.
TEST_F(FairNgircdTest, AHogDoesNotKeepAGenuineUserWaiting)
{
    LineSocket hog = Joined("hog");
    auto amy = ConnectClient(server_.port(), "amy");
    ASSERT_TRUE(amy.has_value());
    std::vector<std::vector<Received>> heard(2);  // hog, amy
    const auto start = Clock::now();
    auto hog_next = start;
    std::optional<Clock::time_point> asked;
    const auto first_line = [](const std::vector<Received>& lines, const std::string& target,
                               Clock::time_point after) -> std::optional<Clock::time_point> {
        for (const Received& received : lines)
            if (received.at > after &&
                TextTo(received.line, Bot, "PRIVMSG", target) == biocompat::testing::ExampleReading[0])
                return received.at;
        return std::nullopt;
    };
    // The hog alone for 16 s (two readings, and one waiting), then amy.
    while (Clock::now() - start < 45s) {
        if (Clock::now() >= hog_next) {
            hog.Send("PRIVMSG #test :" + Request);
            hog_next += 6500ms;
        }
        if (!asked && Clock::now() - start >= 16s) {
            amy->Send("PRIVMSG cpbot :" + Request);
            asked = Clock::now();
        }
        Drain({&hog, &*amy}, heard);
        if (asked && first_line(heard[1], "amy", *asked)) break;
    }
    ASSERT_TRUE(asked.has_value());
    const auto served = first_line(heard[1], "amy", *asked);
    ASSERT_TRUE(served.has_value()) << bot_->Log();
    const double waited = Seconds(*served - *asked).count();
    RecordProperty("first_line_seconds", std::to_string(waited));
    EXPECT_LE(waited, 8.3) << bot_->Log();
    int hog_readings = 0, hog_while_waiting = 0;
    for (const Received& received : heard[0])
        if (TextTo(received.line, Bot, "PRIVMSG", "#test") == biocompat::testing::ExampleReading[0]) {
            ++hog_readings;
            hog_while_waiting += received.at > *asked && received.at < *served;
        }
    EXPECT_GE(hog_readings, 2) << "the hog is served too";
    EXPECT_LE(hog_while_waiting, 1) << "at most the one under way: the hog's share is at most half";
    const auto notices = std::count_if(heard[1].begin(), heard[1].end(), [](const Received& received) {
        return IsBusyText(TextTo(received.line, Bot, "NOTICE", "amy"));
    });
    EXPECT_LE(notices, 1);
}

// A troll asks in the channel 2.2 s after each of his readings ends and says
// a '!' word right after, which a host that guessed whose reading began by
// where its lines go took for a second asker, so that no reading was his.
// amy asks in private every 20 s: the reading under way is the troll's, the
// next is hers.
TEST_F(FairNgircdTest, ADecoyLineAfterEachRequestDoesNotKeepAnotherWaiting)
{
    LineSocket troll = Joined("troll");
    auto amy = ConnectClient(server_.port(), "amy");
    ASSERT_TRUE(amy.has_value());
    std::vector<std::vector<Received>> heard(2);  // troll, amy
    const auto start = Clock::now();
    std::optional<Clock::time_point> troll_next = start, amy_next = start + 3s, first_ask, served;
    std::size_t troll_lines_seen = 0;
    while (Clock::now() - start < 60s && !served) {
        const auto now = Clock::now();
        if (troll_next && now >= *troll_next) {
            troll.Send("PRIVMSG #test :" + Request);
            troll.Send("PRIVMSG #test :!x");
            troll_next.reset();
        }
        if (now >= *amy_next) {
            amy->Send("PRIVMSG cpbot :" + Request);
            if (!first_ask) first_ask = now;
            *amy_next += 20s;
        }
        Drain({&troll, &*amy}, heard);
        // The troll's reading ended with its last line: he asks again soon after.
        for (; troll_lines_seen < heard[0].size(); ++troll_lines_seen)
            if (TextTo(heard[0][troll_lines_seen].line, Bot, "PRIVMSG", "#test") ==
                biocompat::testing::ExampleReading[2])
                troll_next = heard[0][troll_lines_seen].at + 2200ms;
        if (!troll_next && heard[0].empty() && now - start > 10s) troll_next = now;
        for (const Received& received : heard[1])
            if (TextTo(received.line, Bot, "PRIVMSG", "amy") == biocompat::testing::ExampleReading[0])
                served = received.at;
    }
    ASSERT_TRUE(first_ask.has_value());
    ASSERT_TRUE(served.has_value()) << bot_->Log();
    const double waited = Seconds(*served - *first_ask).count();
    RecordProperty("first_line_seconds", std::to_string(waited));
    std::printf("amy's first line %.3f s after her first ask\n", waited);
    EXPECT_LE(waited, 20.0) << bot_->Log();
}

// Four users, all from the same host (as every client of this server is),
// chat a line every 2 s each for 12 s, then each asks in private: none is
// ignored, each is answered in turn, told to wait at most once.
TEST_F(FairNgircdTest, UsersWhoChatAreStillHeardWhenTheyAsk)
{
    constexpr std::size_t Users = 4;
    std::vector<LineSocket> users;
    for (std::size_t i = 0; i < Users; ++i) users.push_back(Joined("chat" + std::to_string(i)));
    std::vector<LineSocket*> clients;
    for (LineSocket& user : users) clients.push_back(&user);
    std::vector<std::vector<Received>> heard(Users);
    for (int round = 0; round < 6; ++round) {
        for (LineSocket& user : users) user.Send("PRIVMSG #test :round " + std::to_string(round) + ", hello");
        const auto until = Clock::now() + 2s;
        while (Clock::now() < until) Drain(clients, heard);
    }
    const auto asked = Clock::now();
    for (LineSocket& user : users) user.Send("PRIVMSG cpbot :" + Request);
    const auto reading_of = [&](std::size_t i) -> std::optional<double> {
        for (const Received& received : heard[i])
            if (TextTo(received.line, Bot, "PRIVMSG", "chat" + std::to_string(i)) ==
                biocompat::testing::ExampleReading[0])
                return Seconds(received.at - asked).count();
        return std::nullopt;
    };
    const auto all_read = [&] {
        for (std::size_t i = 0; i < Users; ++i)
            if (!reading_of(i)) return false;
        return true;
    };
    // One reading after another: three lines, the end and 2 s, each.
    while (Clock::now() - asked < 40s && !all_read()) Drain(clients, heard);
    std::vector<double> served;
    for (std::size_t i = 0; i < Users; ++i) {
        SCOPED_TRACE(i);
        const auto at = reading_of(i);
        ASSERT_TRUE(at.has_value()) << bot_->Log();
        served.push_back(*at);
        const auto notices = std::count_if(heard[i].begin(), heard[i].end(), [&](const Received& received) {
            return IsBusyText(TextTo(received.line, Bot, "NOTICE", "chat" + std::to_string(i)));
        });
        EXPECT_LE(notices, 1);
    }
    std::sort(served.begin(), served.end());
    EXPECT_LT(served.front(), 3.0);
    EXPECT_LT(served.back(), 3.0 + 3 * 8.5) << "each in turn, with no time lost between";
    EXPECT_EQ(bot_->Log().find("flood: ignoring"), std::string::npos) << bot_->Log();
}

// A flood of clones, each its own nick, user and host (a loopback address of
// its own), none logged in, each asking 1 to 3 times over 40 s in the
// channel: gina, who was in the channel before the bot came and never spoke,
// asks 5 s into it and gets her first line within 20 s, told to wait at most
// once. Clones that join after the bot cannot buy her rank with a line.
// (Scaled for a small machine from 200 clones over 60 s; bench/ has the full
// figures.)
TEST_F(FairNgircdTest, ACloneFloodDoesNotKeepOutOneSettledInTheChannel)
{
    constexpr int Clones = 40;
    const auto joined_from = [&](const std::string& nick, const std::string& source) {
        auto client = ConnectClient(server_.port(), nick, source);
        if (!client) throw std::runtime_error(nick + " could not register");
        client->Send("JOIN #test");
        if (!client->WaitFor(" 366 ", 10s)) throw std::runtime_error(nick + " could not join");
        return std::move(*client);
    };
    // She is there before the bot joins; the clones come after it.
    bot_.reset();
    LineSocket gina = joined_from("gina", "127.0.2.1");
    bot_ = StartBot(dir_, {"--no-tls", "--server", "127.0.0.1:" + std::to_string(server_.port()), "--nick",
                           Bot, "--channel", "#test"});
    ASSERT_TRUE(bot_->WaitForLog("joined #test", 15s)) << bot_->Log();
    std::vector<LineSocket> clones;
    for (int i = 0; i < Clones; ++i)
        clones.push_back(joined_from("clone" + std::to_string(i), "127.0.1." + std::to_string(i + 1)));
    const auto plan = ClonePlan(Clones, 12345);
    // Her own dates: her reading's first line differs from the clones'.
    const std::string mine = "!cp 01.02.1990 03.04.1991";
    std::vector<Received> heard;
    const auto start = Clock::now();
    std::optional<Clock::time_point> asked, served;
    std::size_t planned = 0;
    while (Clock::now() - start < 60s && !served) {
        const auto now = Clock::now();
        while (planned < plan.size() && now - start >= plan[planned].first)
            clones[static_cast<std::size_t>(plan[planned++].second)].Send("PRIVMSG #test :" + Request);
        if (!asked && now - start >= 5s) {
            gina.Send("PRIVMSG #test :" + mine);
            asked = now;
        }
        while (auto line = gina.ReadLine(20ms)) {
            if (!line->starts_with(":" + Bot + "!")) continue;
            heard.push_back({*line, Clock::now()});
            const auto text = TextTo(*line, Bot, "PRIVMSG", "#test");
            if (asked && text && text->find("Совместимость") != std::string::npos &&
                *text != biocompat::testing::ExampleReading[0])
                served = heard.back().at;
        }
        for (LineSocket& clone : clones)
            while (clone.ReadLine(0ms)) {
            }
    }
    ASSERT_TRUE(asked.has_value());
    ASSERT_TRUE(served.has_value()) << bot_->Log();
    const double waited = Seconds(*served - *asked).count();
    RecordProperty("first_line_seconds", std::to_string(waited));
    std::printf("gina's first line %.3f s after she asked, among %zu requests of %d clones\n", waited,
                plan.size(), Clones);
    EXPECT_LE(waited, 20.0) << bot_->Log();
    const auto notices = std::count_if(heard.begin(), heard.end(), [](const Received& received) {
        return IsBusyText(TextTo(received.line, Bot, "NOTICE", "gina"));
    });
    EXPECT_LE(notices, 1);
    EXPECT_EQ(bot_->Log().find("flood: ignoring"), std::string::npos) << bot_->Log();
}

// A soak, scaled: ten users, each on a host of its own, ask in private one
// after another 6 to 11 s apart, so that most come while a reading goes out
// (the lines of readings and notices together within the bot's budget of one
// line per 2 s). Every one gets a reading in the end, and whoever is told to
// wait gets that notice within 3 s of asking.
TEST_F(FairNgircdTest, InASoakEveryRequestIsAnsweredAndEveryNoticeIsPrompt)
{
    constexpr int Users = 10;
    std::vector<LineSocket> users;
    std::vector<LineSocket*> clients;
    for (int i = 0; i < Users; ++i) {
        auto user =
            ConnectClient(server_.port(), "soak" + std::to_string(i), "127.0.3." + std::to_string(i + 1));
        ASSERT_TRUE(user.has_value());
        users.push_back(std::move(*user));
    }
    for (LineSocket& user : users) clients.push_back(&user);
    std::uint32_t seed = 777;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    std::vector<Clock::duration> at;
    Clock::duration when{};
    for (int i = 0; i < Users; ++i) at.push_back(when += std::chrono::milliseconds(6000 + next() % 5000));
    std::vector<std::vector<Received>> heard(Users);
    std::vector<Clock::time_point> asked(Users);
    const auto start = Clock::now();
    int sent = 0;
    const auto reading_of = [&](int i) -> std::optional<Clock::time_point> {
        for (const Received& received : heard[static_cast<std::size_t>(i)])
            if (TextTo(received.line, Bot, "PRIVMSG", "soak" + std::to_string(i)) ==
                biocompat::testing::ExampleReading[0])
                return received.at;
        return std::nullopt;
    };
    const auto all_read = [&] {
        for (int i = 0; i < Users; ++i)
            if (!reading_of(i)) return false;
        return true;
    };
    while (Clock::now() - start < at.back() + 90s && !(sent == Users && all_read())) {
        if (sent < Users && Clock::now() - start >= at[static_cast<std::size_t>(sent)]) {
            users[static_cast<std::size_t>(sent)].Send("PRIVMSG cpbot :" + Request);
            asked[static_cast<std::size_t>(sent++)] = Clock::now();
        }
        Drain(clients, heard, 5ms);
    }
    double longest_notice = 0;
    int notices = 0;
    for (int i = 0; i < Users; ++i) {
        SCOPED_TRACE("soak" + std::to_string(i));
        const auto& lines = heard[static_cast<std::size_t>(i)];
        ASSERT_TRUE(reading_of(i).has_value()) << bot_->Log();
        const auto notice = std::find_if(lines.begin(), lines.end(), [&](const Received& received) {
            return IsBusyText(TextTo(received.line, Bot, "NOTICE", "soak" + std::to_string(i)));
        });
        if (notice == lines.end()) continue;
        ++notices;
        const double late = Seconds(notice->at - asked[static_cast<std::size_t>(i)]).count();
        longest_notice = std::max(longest_notice, late);
        EXPECT_LE(late, 3.0);
    }
    std::printf("%d of %d told to wait, the notice at most %.3f s after the request\n", notices, Users,
                longest_notice);
    RecordProperty("longest_notice_seconds", std::to_string(longest_notice));
    // How many ask during a reading depends on how the machine keeps time
    // (from none to most of them): the notice's own timing is the output
    // queue's unit tests' to pin down; here every request must be answered,
    // and every notice that went out must have been prompt.
}

// The same flood on a scripted server that offers account-tag: alice, logged
// in to an account and never seen before, asks 5 s into it, and hers is the
// next reading: before her first line the channel gets at most the rest of
// the reading under way (three lines, one first line among them). The time
// she waited is printed.
TEST(FairAccountsTest, ACloneFloodDoesNotKeepOutOneLoggedIn)
{
    TempDir dir;
    Listener listener;
    auto bot = StartBot(dir, {"--no-tls", "--server", "127.0.0.1:" + std::to_string(listener.port()),
                              "--nick", Bot, "--channel", "#test"});
    auto accepted = listener.Accept(10s);
    ASSERT_TRUE(accepted.has_value()) << bot->Log();
    LineSocket& server = *accepted;
    const auto welcomed = WelcomeBot(server, *bot, "multi-prefix account-tag", "account-tag", "#test");
    ASSERT_FALSE(welcomed.has_value()) << *welcomed;

    constexpr int Clones = 40;
    const auto plan = ClonePlan(Clones, 54321);
    const std::string mine = "!cp 01.02.1990 03.04.1991";
    const auto start = Clock::now();
    std::optional<Clock::time_point> asked, served;
    std::size_t planned = 0;
    int notices = 0, lines_before = 0, first_lines_before = 0;
    while (Clock::now() - start < 60s && !served) {
        const auto now = Clock::now();
        while (planned < plan.size() && now - start >= plan[planned].first) {
            const std::string clone = "clone" + std::to_string(plan[planned++].second);
            server.Send(":" + clone + "!~c@" + clone + ".example PRIVMSG #test :" + Request);
        }
        if (!asked && now - start >= 5s) {
            server.Send("@account=alice :alice!~a@alice.example PRIVMSG #test :" + mine);
            asked = now;
        }
        while (auto line = server.ReadLine(20ms)) {
            const bool first =
                line->starts_with("PRIVMSG #test :") && line->find("Совместимость") != std::string::npos;
            if (first && line->substr(15) != biocompat::testing::ExampleReading[0] && asked) {
                served = Clock::now();
                break;
            }
            if (asked && line->starts_with("PRIVMSG #test :")) {
                ++lines_before;
                first_lines_before += first;
            }
            notices += line->starts_with("NOTICE alice :" + Busy);
        }
    }
    ASSERT_TRUE(asked.has_value());
    ASSERT_TRUE(served.has_value()) << bot->Log();
    const double waited = Seconds(*served - *asked).count();
    RecordProperty("first_line_seconds", std::to_string(waited));
    std::printf(
        "alice's first line %.3f s after she asked, among %zu requests of %d clones; %d lines to the "
        "channel between\n",
        waited, plan.size(), Clones, lines_before);
    EXPECT_LE(lines_before, 3) << "hers is the next reading";
    EXPECT_LE(first_lines_before, 1) << "no reading began after hers was due" << bot->Log();
    EXPECT_LE(notices, 1);
}

}  // namespace
}  // namespace biocompat::bot::testing
