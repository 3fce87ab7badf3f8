// The session joining its channels, and joining again after a kick or a
// refusal: what RejoinPolicy decides, through the lines the session sends.
#include "hosts/bot/core/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "hosts/bot/irc/line_split.h"
#include "hosts/common/plugin_driver.h"
#include "hosts/common/reply_line.h"
#include "hosts/common/text_encoding.h"
#include "session_fixture.h"

namespace biocompat::bot {
namespace {

using namespace session_fixture;

// The JOINs wait for what the server supports (ISUPPORT, 005) and go as
// soon as it is over, all in one line while they fit.
TEST_F(SessionTest, JoinsItsChannelsOnceIsupportIsOver)
{
    struct Row {
        const char* name;
        // Fed one at a time. The last line is the one that ends ISUPPORT; none before it may set
        // off the JOIN.
        std::vector<std::string> after_welcome;
        // Zero when a line ends ISUPPORT, otherwise how long the session waits before it joins
        // anyway.
        Duration wait;
    };
    const Row rows[] = {
        {"the first line after ISUPPORT",
         {":irc.test 002 cpbot :host", ":irc.test 005 cpbot CHANTYPES=# :are supported",
          ":irc.test 005 cpbot NICKLEN=9 :are supported", ":irc.test 251 cpbot :users"},
         {}},
        {"no MOTD", {":irc.test 422 cpbot :MOTD File is missing"}, {}},
        {"nothing after the welcome: 2 s later", {}, seconds(2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        now_ = Start;
        // Each row gets a new session and the clock set back, so no state carries over.
        session_.emplace(settings_, bridge_, log_, now_);
        Feed(":irc.test CAP * LS :multi-prefix");
        // Takes away what the session has sent so far, so that later checks see only new lines.
        SentNow();
        Feed(":irc.test 001 cpbot :Welcome");
        for (std::size_t i = 0; i < row.after_welcome.size(); ++i) {
            session_->OnTick(now_);
            EXPECT_EQ(SentNow(), std::vector<std::string>{}) << "not before the end of ISUPPORT";
            Feed(row.after_welcome[i]);
        }
        if (row.wait > Duration::zero()) {
            session_->OnTick(now_);
            // NextWake has to name the fallback moment, or a caller that sleeps until then would
            // join late on a silent server.
            EXPECT_EQ(session_->NextWake(now_), now_ + row.wait);
            // Checks both sides of the deadline: nothing one millisecond before it, the JOIN
            // exactly on it.
            now_ += row.wait - milliseconds(1);
            session_->OnTick(now_);
            EXPECT_EQ(SentNow(), std::vector<std::string>{});
            now_ += milliseconds(1);
        }
        session_->OnTick(now_);
        // #keyed comes before #chan because JOIN matches keys to channels by position, so channels
        // without a key must follow those with one.
        EXPECT_EQ(SentNow(), std::vector<std::string>{"JOIN #keyed,#chan sesame"});
        EXPECT_TRUE(session_->registered());
    }
}

TEST_F(SessionTest, JoinsNoMoreChannelsThanTheServerAllowsAndWaitsForRoomAfterA405)
{
    // 31 channels against a limit of 15. &local has a different prefix, so CHANLIMIT=#:15 leaves
    // it free and 16 channels go out, while MAXCHANNELS=15 stops at #c14.
    settings_.channels.clear();
    for (int i = 0; i < 30; ++i) settings_.channels.push_back({"#c" + std::to_string(i), ""});
    settings_.channels.push_back({"&local", ""});
    for (const char* limit : {"CHANLIMIT=#:15", "MAXCHANNELS=15"}) {
        SCOPED_TRACE(limit);
        now_ = Start;
        session_.emplace(settings_, bridge_, log_, now_);
        SentNow();
        Feed(":irc.test 001 cpbot :Welcome");
        Feed(":irc.test 005 cpbot " + std::string(limit) + " :are supported");
        Feed(":irc.test 376 cpbot :End of MOTD");
        const auto sent = SentAll();
        ASSERT_EQ(sent.size(), 1u) << "15 channels fit one line";
        std::string expected = "JOIN ";
        // MAXCHANNELS counts all channels together, CHANLIMIT only its prefixes.
        for (int i = 0; i < 15; ++i) expected += "#c" + std::to_string(i) + ",";
        if (std::string_view(limit).starts_with("CHAN")) expected += "&local,";
        expected.pop_back();
        EXPECT_EQ(sent[0], expected);
        // Confirms #c0 to #c13 and leaves #c14 unanswered for the 405 below.
        for (int i = 0; i < 14; ++i) Feed(":cpbot!~cp@h JOIN #c" + std::to_string(i));
        Feed(":cpbot!~cp@h JOIN &local");
        // A server whose limit is lower than it said refuses one: no retry
        // until the bot leaves a channel.
        Feed(":irc.test 405 cpbot #c14 :You have joined too many channels");
        // Half an hour, well past the ten minutes that are the longest wait after other refusals,
        // so the silence cannot be a retry still pending. The NOTICE in each round means that the
        // server is heard from all the while.
        for (int i = 0; i < 30; ++i) {
            now_ += seconds(60);
            Feed(":irc.test NOTICE * :still here");
            session_->OnTick(now_);
        }
        EXPECT_EQ(SentNow(), std::vector<std::string>{});
        // The free place goes to the refused #c14 at once, while #c3 waits the usual 4 seconds
        // after a kick.
        Feed(":op!~o@h KICK #c3 cpbot :out");
        session_->OnTick(now_);
        EXPECT_EQ(SentNow(), std::vector<std::string>{"JOIN #c14"});
        now_ += seconds(4);
        session_->OnTick(now_);
        EXPECT_EQ(SentNow(), std::vector<std::string>{"JOIN #c3"});
    }
}

// As many channels per JOIN as fit in 510 bytes, keyed ones first.
TEST_F(SessionTest, ManyChannelsGoInFewJoinLines)
{
    settings_.channels.clear();
    for (int i = 0; i < 500; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "#chan%05d", i);  // 10 characters
        // Gives a key to five channels: 7, 107, 207, 307 and 407.
        settings_.channels.push_back({name, i % 100 == 7 ? "key" + std::to_string(i) : ""});
    }
    session_.emplace(settings_, bridge_, log_, now_);
    SentNow();
    Feed(":irc.test 001 cpbot :Welcome");
    Feed(":irc.test 376 cpbot :End of MOTD");
    const auto sent = SentAll();
    // This holds only if lines are filled to the last byte. Without keys 46 names fit: 5 + 46 * 11
    // - 1 = 510. The five keys take 33 bytes of the first line and leave room for 43 names; the
    // other 457 need ten lines. At 45 names to a line there would be twelve lines in all.
    ASSERT_EQ(sent.size(), 11u);  // 500 names of 11 bytes with commas, ~45 to a line
    EXPECT_EQ(sent[0].rfind("JOIN #chan00007,#chan00107,#chan00207,#chan00307,#chan00407,#chan00000,", 0), 0u)
        << sent[0];
    // The keys stand in the order of their channels; the names after the fifth have none.
    EXPECT_TRUE(sent[0].ends_with(" key7,key107,key207,key307,key407")) << sent[0];
    std::set<std::string> joined;
    for (const std::string& line : sent) {
        EXPECT_LE(line.size(), 510u);
        std::string_view names(line);
        names.remove_prefix(5);
        // Cuts off the keys. A line without them has no second space, so find returns npos and the
        // whole rest is kept.
        names = names.substr(0, names.find(' '));
        while (!names.empty()) {
            const auto comma = names.find(',');
            EXPECT_TRUE(joined.emplace(names.substr(0, comma)).second) << "once each";
            // After the last name there is no comma, so everything is removed and the loop ends.
            names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
        }
    }
    EXPECT_EQ(joined.size(), 500u);
}

TEST_F(SessionTest, OnlyConfiguredChannelsAreKeptAsJoined)
{
    Registered();
    // A server could force the bot into any number of channels; the count must stay at the one
    // configured channel it is in, or memory would grow with each JOIN.
    for (int i = 0; i < 100'000; ++i) Feed(":cpbot!~cp@127.0.0.1 JOIN #flood" + std::to_string(i));
    EXPECT_EQ(session_->joined_count(), 1u);
    EXPECT_FALSE(session_->IsJoined("#flood1"));
    // A configured channel is recognised whatever the case of its name, here #KEYED for #keyed.
    Feed(":cpbot!~cp@127.0.0.1 JOIN #KEYED");
    EXPECT_EQ(session_->joined_count(), 2u);
    EXPECT_TRUE(session_->IsJoined("#keyed"));
    EXPECT_TRUE(SentAll().empty()) << "no line answers a JOIN";
    // A command in a channel that is not configured must not reach the plugin, even though the
    // server says the bot is there.
    Feed(":bob!~b@h PRIVMSG #flood1 :!cp 11.11.1981 12.12.1980");
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(session_->failure().has_value());
}

// A kick is answered within seconds; refusals wait 30 s, doubling up to
// 10 minutes, and 10 minutes in the channel start the count again.
TEST_F(SessionTest, RejoinsSoonAfterAKickAndBacksOffWhileRefused)
{
    settings_.channels = {{"#chan", ""}};
    Registered();
    session_->OnTick(now_);
    const std::string refused = ":irc.test 474 cpbot #chan :Cannot join channel (+b)";
    // The different refusals (474, 473, 471, 475, 477) share one count, so the waits go 30, 60,
    // 120, 240, 480 and then 600, since 960 would pass the limit. The kick's own 4 seconds do not
    // advance that count: the first refusal after it still waits 30.
    Play({
        {"kicked", {}, ":op!~o@h KICK #chan cpbot :out", {}, seconds(4)},
        {"rejoined 4 s later", seconds(4), "", {"JOIN #chan"}},
        {"banned", {}, refused, {}, seconds(30)},
        {"tried again", seconds(30), "", {"JOIN #chan"}},
        {"banned again", {}, refused, {}, seconds(60)},
        {"after 60 s", seconds(60), "", {"JOIN #chan"}},
        {"invite only", {}, ":irc.test 473 cpbot #chan :Cannot join channel (+i)", {}, seconds(120)},
        {"after 120 s", seconds(120), "", {"JOIN #chan"}},
        {"full", {}, ":irc.test 471 cpbot #chan :Cannot join channel (+l)", {}, seconds(240)},
        {"after 240 s", seconds(240), "", {"JOIN #chan"}},
        {"wrong key", {}, ":irc.test 475 cpbot #chan :Cannot join channel (+k)", {}, seconds(480)},
        {"after 480 s", seconds(480), "", {"JOIN #chan"}},
        {"registered nick needed",
         {},
         ":irc.test 477 cpbot #chan :You need a registered nick",
         {},
         seconds(600)},
        {"after 600 s", seconds(600), "", {"JOIN #chan"}},
        {"banned, at the longest wait", {}, refused, {}, seconds(600)},
        {"after 600 s again", seconds(600), "", {"JOIN #chan"}},
        {"in", {}, ":cpbot!~cp@h JOIN #chan", {}},
        {"kicked after 10 minutes in: the waits start again",
         seconds(600),
         ":op!~o@h KICK #chan cpbot :again",
         {},
         seconds(4)},
        {"rejoined", seconds(4), "", {"JOIN #chan"}},
        {"a refusal after that starts at 30 s", {}, refused, {}, seconds(30)},
    });
    EXPECT_FALSE(session_->IsJoined("#chan"));
}

TEST_F(SessionTest, EachChannelHasItsOwnRejoinAndStrangersChangeNothing)
{
    Registered();  // in #chan; JOIN #keyed sesame sent, unanswered
    // The repeated 475 must not double the wait of #keyed, and a 477 for a channel the bot is in
    // is no refused JOIN. The two channels run on separate clocks: #chan is due at 4 seconds and
    // #keyed 26 later, at 30. The PART soon after coming back doubles the 4 seconds to 8, so that
    // a bot being removed again and again slows down.
    Play({
        {"wrong key for #keyed", {}, ":irc.test 475 cpbot #keyed :Cannot join channel (+k)", {}, seconds(30)},
        {"a channel not ours", {}, ":irc.test 474 cpbot #other :Cannot join channel (+b)", {}, seconds(30)},
        {"a duplicate refusal", {}, ":irc.test 475 cpbot #keyed :Cannot join channel (+k)", {}, seconds(30)},
        {"no speaking in a joined channel",
         {},
         ":irc.test 477 cpbot #chan :You need to be identified",
         {},
         seconds(30)},
        {"someone else kicked", {}, ":op!~o@h KICK #chan alice :out", {}, seconds(30)},
        {"kicked from #chan", {}, ":op!~o@h KICK #CHAN cpbot :out", {}, seconds(4)},
        {"#chan first", seconds(4), "", {"JOIN #chan"}, seconds(26)},
        {"#keyed still on its own wait", seconds(26), "", {"JOIN #keyed sesame"}},
        {"#chan back", {}, ":cpbot!~cp@h JOIN #chan", {}},
        {"parted within a minute of getting back: twice the wait",
         {},
         ":cpbot!~cp@h PART #chan :SAPART",
         {},
         seconds(8)},
        {"#chan again", seconds(8), "", {"JOIN #chan"}},
        {"and back", {}, ":cpbot!~cp@h JOIN #chan", {}},
    });
    EXPECT_TRUE(session_->IsJoined("#chan"));
    // A JOIN that nobody answers goes again a minute later.
    Play({{"no answer for #keyed, a minute after it went", seconds(52), "", {"JOIN #keyed sesame"}}});
}

}  // namespace
}  // namespace biocompat::bot
