// Readings under steady load in a session with two copies of a model of the
// plug-in, on one fake clock: a crowd in one channel, each asking for a
// reading of three lines every 10 s (±20 %), as the load benchmark does on a
// real server. The send budget goes to readings first, every asker hears
// something, and no channel or person gets two lines within 2 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hosts/bot/core/session.h"
#include "hosts/common/reply_line.h"
#include "support/fake_clock.h"
#include "support/model_plugin.h"

namespace biocompat::bot {
namespace {

using biocompat::testing::Start;

using biocompat::testing::ModelPlugin;

struct LoadCase {
    const char* name;
    int users;
    Duration interval;
    bool busy_notices;
    // Readings a minute, at least: what the budget leaves once every
    // request kept is told so, or what one channel takes (a line per 2 s,
    // so 10 a minute at most), whichever is less.
    double readings_a_minute;
    int channels = 1;  // every other user asks in the second
};

struct Sent {
    TimePoint at;
    std::string target, text;
};

// "PRIVMSG target :text" or "NOTICE target :text".
std::optional<Sent> Parse(const std::string& line, TimePoint at)
{
    const auto space = line.find(' ');
    const auto colon = line.find(" :");
    if (space == std::string::npos || colon == std::string::npos || colon < space) return std::nullopt;
    const std::string command = line.substr(0, space);
    if (command != "PRIVMSG" && command != "NOTICE") return std::nullopt;
    return Sent{at, line.substr(space + 1, colon - space - 1), line.substr(colon + 2)};
}

class ReadingsAtOnce : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ReadingsAtOnce, TheBudgetGoesToReadingsAndEveryAskerHearsSomething)
{
    const LoadCase& c = GetParam();
    TimePoint now = Start - seconds(60);
    ModelPlugin first(now), second(now);
    RecordingLog log;
    const std::size_t streams = static_cast<std::size_t>(
        std::max<long long>(1, 2000 / std::chrono::duration_cast<milliseconds>(c.interval).count()));
    PluginBridge bridge({first.Answer(), second.Answer()}, Encoding::Cp1251, log, now, {}, c.busy_notices,
                        streams);
    SessionSettings settings;
    settings.registration.nick = "cpbot";
    settings.registration.user = "cp";
    settings.registration.realname = "Compat";
    const std::vector<std::string> channels =
        c.channels == 1 ? std::vector<std::string>{"#load"} : std::vector<std::string>{"#load", "#load2"};
    for (const std::string& channel : channels) settings.channels.push_back({channel, ""});
    settings.output.interval = c.interval;
    now = Start;
    Session session(settings, bridge, log, now);
    std::vector<Sent> sent;
    const auto run_until = [&](TimePoint end) {
        for (;;) {
            session.OnTick(now);
            while (auto line = session.NextLine(now))
                if (auto parsed = Parse(*line, now)) sent.push_back(*parsed);
            const TimePoint wake = session.NextWake(now);
            if (wake > end) break;
            now = std::max(wake, now + milliseconds(1));
        }
        now = end;
    };
    session.OnLine(":irc.test CAP * LS :multi-prefix", now);
    session.OnLine(":irc.test 001 cpbot :Welcome", now);
    // The crowd was in the channels when the bot joined.
    for (const std::string& channel : channels) {
        session.OnLine(":cpbot!~cp@127.0.0.1 JOIN :" + channel, now);
        std::string names = ":irc.test 353 cpbot = " + channel + " :cpbot";
        for (int u = 0; u < c.users; ++u) names += " u" + std::to_string(u);
        session.OnLine(names, now);
        session.OnLine(":irc.test 366 cpbot " + channel + " :End of /NAMES list.", now);
    }
    run_until(now + seconds(3));
    sent.clear();

    std::uint32_t seed = 977;
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    std::vector<TimePoint> due;
    for (int u = 0; u < c.users; ++u) due.push_back(now + milliseconds(next() % 10000));
    const TimePoint begin = now, end = now + std::chrono::minutes(3);
    while (now < end) {
        const auto soonest = std::min_element(due.begin(), due.end());
        run_until(std::min(*soonest, end));
        if (now >= end) break;
        const auto u = static_cast<int>(soonest - due.begin());
        const std::string nick = "u" + std::to_string(u);
        session.OnLine(":" + nick + "!~u@" + nick + ".example PRIVMSG " + channels[u % channels.size()] +
                           " :!cp 11.11.1981 12.12.1980",
                       now);
        *soonest += milliseconds(8000 + next() % 4001);
    }
    run_until(now + seconds(10));  // what is under way goes on to its last line

    int readings = 0, interleaved = 0, close = 0;
    std::set<std::string> answered, told;
    std::map<std::string, TimePoint> last_to;
    std::map<std::string, std::pair<std::string, int>> open;  // target: whose reading, lines so far
    for (const Sent& line : sent) {
        if (const auto last = last_to.find(line.target);
            last != last_to.end() && line.at - last->second < seconds(2))
            ++close;
        last_to[line.target] = line.at;
        if (!line.target.starts_with('#')) {
            if (line.text.starts_with(host::BusyNoticeText) && line.at <= end) told.insert(line.target);
            continue;
        }
        // "line K of uN"
        const int index = line.text[5] - '0';
        const std::string whose = line.text.substr(line.text.find(" of ") + 4);
        auto& [owner, seen] = open[line.target];
        if (seen > 0 && seen < 3 && (owner != whose || index != seen + 1)) ++interleaved;
        owner = whose;
        seen = index;
        if (index == 1 && line.at <= end) {
            ++readings;
            answered.insert(whose);
        }
    }
    int nothing = 0;
    for (int u = 0; u < c.users; ++u) {
        const std::string nick = "u" + std::to_string(u);
        nothing += !answered.count(nick) && !told.count(nick);
    }
    const double per_minute = readings / std::chrono::duration<double>(end - begin).count() * 60;
    // No more lines in any 10 s than the budget: its burst and a line per interval.
    const long allowed = 4 + seconds(10) / c.interval;
    long most = 0;
    for (std::size_t i = 0, j = 0; i < sent.size(); ++i) {
        while (sent[i].at - sent[j].at >= seconds(10)) ++j;
        most = std::max(most, static_cast<long>(i - j + 1));
    }
    long lines_in_window = 0, notices = 0;
    for (const Sent& line : sent)
        if (line.at <= end) {
            ++lines_in_window;
            notices += !line.target.starts_with('#');
        }
    std::printf(
        "%s: %.2f readings a minute, %zu of %d answered, %d given nothing, %zu told to wait (%ld "
        "notices); most lines in 10 s %ld of %ld\n",
        c.name, per_minute, answered.size(), c.users, nothing, told.size(), notices, most, allowed);
    EXPECT_GE(per_minute, c.readings_a_minute);
    // Nobody has a second reading while another has had none.
    EXPECT_EQ(static_cast<int>(answered.size()), std::min(c.users, readings)) << "someone read twice first";
    EXPECT_EQ(nothing, 0) << "no one given nothing at all";
    EXPECT_EQ(close, 0) << "two lines to one target within 2 s";
    EXPECT_EQ(interleaved, 0);
    EXPECT_LE(most, allowed);
    // The budget is spent: with a channel of users asking again and again,
    // hardly a line of it goes unused.
    const long budget = 4 + (end - begin) / c.interval;
    if (c.interval >= seconds(2)) {
        EXPECT_GE(lines_in_window, budget * 9 / 10) << "of " << budget;
        // What the notices leave goes to readings.
        EXPECT_GE(readings, (lines_in_window - notices) / 3 - 1);
    }
}

// At the defaults every request kept is told once, ahead of a new reading:
// about a notice a reading, so 7.5 a minute in the steady state of a
// budget of 30 lines, less for the first minute's notices to the whole
// crowd. A line a second: the one channel's own limit of a line per 2 s;
// in two channels, the budget of 60 lines a minute, two readings at once,
// less the notices.
INSTANTIATE_TEST_SUITE_P(Load, ReadingsAtOnce,
                         ::testing::Values(LoadCase{"defaults", 20, seconds(2), true, 7.0},
                                           LoadCase{"a line a second", 40, seconds(1), true, 9.5},
                                           LoadCase{"a line a second in two channels", 40, seconds(1), true,
                                                    12.5, 2},
                                           LoadCase{"busy notices off", 20, seconds(2), false, 9.5}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
}  // namespace biocompat::bot
