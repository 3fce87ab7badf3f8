// Between the session and the plug-in: what PluginBridge passes on and
// sends back, its encodings and targets, CTCP, and when it asks the plug-in.
#include "hosts/bot/core/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

TEST_F(SessionTest, PassesTheMessageAsTheSixStrings)
{
    Registered();
    Feed(":bob!~b@host.example PRIVMSG #chan :!cp 11.11.1981 12.12.1980");
    Feed(":server.only PRIVMSG cpbot :hi");
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].text, "!cp 11.11.1981 12.12.1980");
    EXPECT_EQ(calls_[0].destination, "#chan");
    EXPECT_EQ(calls_[0].sender, "bob");
    EXPECT_EQ(calls_[0].command, "PRIVMSG");
    EXPECT_EQ(calls_[0].user_host, "~b@host.example");
    EXPECT_EQ(calls_[0].prefix, "bob!~b@host.example");
    EXPECT_EQ(calls_[1].sender, "server.only");
    EXPECT_EQ(calls_[1].user_host, "server.only");  // never blank: a blank Sixth is an idle tick
}

TEST_F(SessionTest, ConvertsBetweenUtf8AndWindows1251)
{
    Registered();
    const std::string cp1251_command = host::Utf8ToCp1251("!СР 11.11.1981 12.12.1980");
    Feed(":bob!~b@h PRIVMSG #chan :!СР 11.11.1981 12.12.1980");  // UTF-8
    Feed(":bob!~b@h PRIVMSG #chan :" + cp1251_command);          // Windows-1251 bytes
    Feed(":bob!~b@h PRIVMSG #chan :日本 and ёж");                // no Windows-1251 form for some
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_[0].text, cp1251_command);
    EXPECT_EQ(calls_[1].text, cp1251_command);
    EXPECT_EQ(calls_[2].text, host::Utf8ToCp1251("?? and ёж"));

    reply_ = host::Utf8ToCp1251("PRIVMSG #chan :Совместимость");
    Feed(":bob!~b@h PRIVMSG #chan :x");
    EXPECT_EQ(SentAll(), std::vector<std::string>{"PRIVMSG #chan :Совместимость"});
}

TEST_F(SessionTest, Cp1251EncodingPassesBytesThrough)
{
    settings_.encoding = Encoding::Cp1251;
    PluginBridge cp1251_bridge([this](const host::PluginCall& call) { return Answer(call); },
                               Encoding::Cp1251, log_, Start - seconds(60));
    session_.emplace(settings_, cp1251_bridge, log_, now_);
    Feed(":irc.test CAP * LS :x");
    Feed(":irc.test 001 cpbot :Welcome");
    Feed(":cpbot!~cp@h JOIN #chan");
    SentAll();
    reply_ = "PRIVMSG #chan :\xD1\xEE";
    Feed(":bob!~b@h PRIVMSG #chan :\xC0\xC1 \xD0\xB0");
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].text, "\xC0\xC1 \xD0\xB0");
    EXPECT_EQ(SentAll(), std::vector<std::string>{"PRIVMSG #chan :\xD1\xEE"});
    session_.reset();  // a session ends before the bridge it was lent to
}

TEST_F(SessionTest, NamesThatAreNoNickGetNoReplyNorCtcpAnswer)
{
    Registered();
    reply_ = "NOTICE x :reply";  // whatever the plug-in says, none of these may reach it
    const char* senders[] = {"alice,#other", "#other", "&other", "+other", "@#chan"};
    for (const char* sender : senders) {
        SCOPED_TRACE(sender);
        Feed(":" + std::string(sender) + "!a@h PRIVMSG cpbot :!cp 11.11.1981 12.12.1980");
        Feed(":" + std::string(sender) + "!a@h PRIVMSG #chan :!cp 11.11.1981 12.12.1980");
        Feed(":" + std::string(sender) + "!a@h PRIVMSG cpbot :\x01VERSION\x01");
    }
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(SentAll().empty());
}

TEST_F(SessionTest, RepliesGoOnlyToANickOrAChannelTheBotIsIn)
{
    Registered();
    struct Row {
        const char* name;
        const char* reply;
        bool sent;
    };
    const Row rows[] = {
        {"the channel", "PRIVMSG #chan :x", true},
        {"a nick", "NOTICE bob :x", true},
        {"a channel the bot is not in", "PRIVMSG #keyed :x", false},
        {"a list of targets", "NOTICE bob,#other :x", false},
        {"a channel-like nick", "NOTICE &other :x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reply_ = row.reply;
        Feed(":bob!~b@h PRIVMSG #chan :x");
        EXPECT_EQ(SentAll(), row.sent ? std::vector<std::string>{row.reply} : std::vector<std::string>{});
    }
    // Kicked while a reading is released: its next line goes nowhere.
    idle_reply_ = "PRIVMSG #chan :second line";
    Feed(":op!o@h KICK #chan cpbot :out");
    session_->OnTick(now_);
    EXPECT_TRUE(SentAll().empty());
}

TEST_F(SessionTest, RepliesReachNamesThatWindows1251CannotWrite)
{
    settings_.channels = {{"#chan", ""}, {"#müller", ""}, {"#привет", ""}};
    Registered();
    Feed(":cpbot!~cp@127.0.0.1 JOIN :#müller");
    Feed(":cpbot!~cp@127.0.0.1 JOIN :#привет");
    SentAll();
    struct Row {
        const char* name;
        const char* line;
        std::string reply;  // as the plug-in writes it
        const char* sent;
    };
    const Row rows[] = {
        {"a channel", ":bob!~b@h PRIVMSG #müller :!cp", "PRIVMSG #m?ller :x", "PRIVMSG #müller :x"},
        {"a Cyrillic channel", ":bob!~b@h PRIVMSG #привет :!cp", host::Utf8ToCp1251("PRIVMSG #привет :x"),
         "PRIVMSG #привет :x"},
        {"a nick", ":ünal!~u@h PRIVMSG cpbot :!cp", "PRIVMSG ?nal :x", "PRIVMSG ünal :x"},
        {"a busy notice to a nick", ":日本!~u@h PRIVMSG #chan :!cp", "NOTICE ?? :x", "NOTICE 日本 :x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reply_ = row.reply;
        Feed(row.line);
        EXPECT_EQ(SentAll(), std::vector<std::string>{row.sent});
    }
    // The later lines of a reading, released on idle ticks after others spoke.
    reply_.clear();
    Feed(":bob!~b@h PRIVMSG #müller :!cp 11.11.1981 12.12.1980");
    for (int i = 0; i < 10; ++i) Feed(":user" + std::to_string(i) + "!~u@h PRIVMSG #chan :chat");
    idle_reply_ = "PRIVMSG #m?ller :second line";
    session_->OnTick(now_);
    EXPECT_EQ(SentAll(), std::vector<std::string>{"PRIVMSG #müller :second line"});
}

TEST_F(SessionTest, LongRepliesAreSplitToFitTheRelayedLine)
{
    Registered();
    // 255 Windows-1251 letters become 510 bytes of UTF-8.
    reply_ = "PRIVMSG #chan :" + std::string(240, '\xC6');
    Feed(":bob!~b@h PRIVMSG #chan :x");
    const auto sent = SentAll();
    ASSERT_EQ(sent.size(), 2u);
    const std::size_t relay = std::string(":cpbot!~cp@127.0.0.1 ").size() + 2;
    std::string text;
    for (const std::string& line : sent) {
        EXPECT_LE(line.size() + relay, 512u);
        ASSERT_TRUE(line.starts_with("PRIVMSG #chan :"));
        text += line.substr(15);
    }
    EXPECT_EQ(text, host::Cp1251ToUtf8(std::string(240, '\xC6')));
}

TEST_F(SessionTest, AnswersCtcpVersionAndPingItself)
{
    Registered();
    Feed(":bob!~b@h PRIVMSG cpbot :\x01VERSION\x01");
    Feed(":amy!~a@h2 PRIVMSG #chan :\x01PING 12345\x01");
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(SentAll(),
              (std::vector<std::string>{"NOTICE bob :\x01VERSION " + std::string(BotVersion()) + "\x01",
                                        "NOTICE amy :\x01PING 12345\x01"}));
}

TEST_F(SessionTest, IdleTicksCallThePluginAndSendItsLines)
{
    Registered();
    Feed(":bob!~b@h PRIVMSG #chan :!cp 11.11.1981 12.12.1980");  // begins a reading
    idle_reply_ = "PRIVMSG #chan :line\r\nQUIT :injected";
    session_->OnTick(now_);
    EXPECT_EQ(SentAll(), std::vector<std::string>{"PRIVMSG #chan :lineQUIT :injected"});
    EXPECT_GE(idle_calls_, 1);
}

// The plug-in is asked only while an answer may be on its way: at once after
// a chat event, just past 2 s after each line, and not at all once the call
// that ends the answer has shown its queue empty.
TEST_F(SessionTest, AsksThePluginOnlyWhileAnAnswerMayBeOnItsWay)
{
    settings_.channels = {{"#chan", ""}};
    Registered();
    session_->OnTick(now_);  // the look into the plug-in after registering
    EXPECT_GE(session_->NextWake(now_), now_ + seconds(50)) << "asleep until the liveness PING";

    Feed(":bob!~b@h PRIVMSG #chan :!cp 11.11.1981 12.12.1980");
    EXPECT_EQ(session_->NextWake(now_), now_) << "the first line is asked for at once";
    const int calls_before = idle_calls_;
    std::vector<TimePoint> released;
    for (int step = 0; step < 100; ++step) {
        const TimePoint wake = session_->NextWake(now_);
        if (wake - now_ > seconds(50)) break;
        now_ = wake;
        if (released.size() < 3) idle_reply_ = "PRIVMSG #chan :line " + std::to_string(released.size() + 1);
        session_->OnTick(now_);
        if (!SentNow().empty()) released.push_back(now_);
    }
    ASSERT_EQ(released.size(), 3u);
    EXPECT_EQ(released[1] - released[0], milliseconds(2001));
    EXPECT_EQ(released[2] - released[1], milliseconds(2001));
    EXPECT_LE(idle_calls_ - calls_before, 3 + 3) << "three lines, and three calls to see the answer ended";

    Feed(":bob!~b@h PRIVMSG #chan :and again");
    EXPECT_GE(session_->NextWake(now_), now_ + seconds(50)) << "chat begins no answer";
    Feed(":bob!~b@h PRIVMSG #chan :!cp 11.11.1981 12.12.1980");
    EXPECT_EQ(session_->NextWake(now_), now_) << "ticking starts again on the next request";
}

// A connection lost in the middle of a reading: the rest of it is not sent
// on the next connection, to whoever holds the name there now.
TEST_F(SessionTest, AReadingCutByALostConnectionIsNotSentOnTheNext)
{
    settings_.channels = {{"#chan", ""}};
    Registered();
    session_->OnTick(now_);
    Feed(":bob!~b@h PRIVMSG cpbot :!cp 11.11.1981 12.12.1980");
    idle_reply_ = "PRIVMSG bob :line 1";
    session_->OnTick(now_);
    EXPECT_EQ(SentNow(), std::vector<std::string>{"PRIVMSG bob :line 1"});

    // The next connection; the plug-in still holds lines 2 and 3.
    now_ += seconds(1);
    Registered();
    std::vector<std::string> sent;
    for (int line = 2; line <= 3; ++line) {
        now_ = std::max(now_, session_->NextWake(now_));
        idle_reply_ = "PRIVMSG bob :line " + std::to_string(line);
        session_->OnTick(now_);
        for (const std::string& out : SentNow()) sent.push_back(out);
        now_ += milliseconds(2001);
    }
    EXPECT_EQ(sent, std::vector<std::string>{});
    EXPECT_EQ(idle_reply_, "") << "the plug-in gave them out";

    // Once the plug-in has nothing more, a new reading goes out.
    for (int step = 0; step < 10 && session_->NextWake(now_) - now_ < seconds(50); ++step) {
        now_ = session_->NextWake(now_);
        session_->OnTick(now_);
    }
    Feed(":bob!~b@h PRIVMSG cpbot :!cp 01.01.1990");
    idle_reply_ = "PRIVMSG bob :new line 1";
    session_->OnTick(now_);
    EXPECT_EQ(SentNow(), std::vector<std::string>{"PRIVMSG bob :new line 1"});
}

TEST_F(SessionTest, BusyNoticesCollapseAndTheReadingGoesFirst)
{
    settings_.channels = {{"#chan", ""}};
    Registered();
    Feed(":cat!~c@h3 PRIVMSG #chan :!cp 1.1.2000 2.2.2000");  // begins a reading
    reply_ = "NOTICE bob :busy";
    for (int i = 0; i < 5; ++i) Feed(":bob!~b@h PRIVMSG #chan :!cp 1.1.2000 2.2.2000");
    reply_ = "NOTICE amy :busy";
    Feed(":amy!~a@h2 PRIVMSG #chan :!cp 1.1.2000 2.2.2000");
    idle_reply_ = "PRIVMSG #chan :line 2";
    session_->OnTick(now_);
    EXPECT_EQ(SentAll(),
              (std::vector<std::string>{"PRIVMSG #chan :line 2", "NOTICE bob :busy", "NOTICE amy :busy"}));
}

// A plug-in that answers every request with its busy notice, and a list of
// waiting requests that is never empty: people ask in the channel and in
// private all the time, the server refuses lines with 707 and the throttle
// notice now and then. Driven as the bot's loop is (it wakes when the
// session says, or when a line comes), the session wakes fewer than 5 times
// in any second, and still asks the plug-in now and then.
TEST_F(SessionTest, APluginThatStaysBusyAndAListThatIsNeverEmptyDoNotSpinTheLoop)
{
    settings_.channels = {{"#chan", ""}};
    always_busy_ = true;
    Registered();
    std::vector<TimePoint> wakes;
    const TimePoint begin = now_;
    const TimePoint end = begin + seconds(300);
    TimePoint next_line = begin;
    int line = 0;
    std::size_t least_waiting = 1000;
    while (now_ < end) {
        TimePoint wake = session_->NextWake(now_);
        if (wake <= next_line) {
            now_ = std::max(now_, wake);
            wakes.push_back(now_);
        } else {
            now_ = next_line;
            const std::string nick = "u" + std::to_string(line % 40);
            switch (line % 5) {
                case 0:
                    Feed(":" + nick + "!~u@" + nick + ".example PRIVMSG cpbot :!cp 11.11.1981 12.12.1980");
                    break;
                case 3:
                    Feed(":irc.test 707 cpbot " + nick + " :Targets changing too fast, message dropped");
                    break;
                case 4:
                    Feed(":irc.test NOTICE cpbot :*** Message to #chan throttled due to flooding");
                    break;
                default:
                    Feed(":" + nick + "!~u@" + nick + ".example PRIVMSG #chan :!cp 11.11.1981 12.12.1980");
                    break;
            }
            ++line;
            next_line += milliseconds(700);
            if (line % 70 == 0) Feed(":irc.test PING :keep");
        }
        session_->OnTick(now_);
        SentNow();
        if (now_ > begin + seconds(10)) {
            least_waiting = std::min(least_waiting, bridge_.waiting(now_));
        }
    }
    int most = 0;
    for (auto first = wakes.begin(); first != wakes.end(); ++first)
        most = std::max(most,
                        static_cast<int>(std::lower_bound(first, wakes.end(), *first + seconds(1)) - first));
    EXPECT_LT(most, 5) << "wake-ups in one second";
    EXPECT_GT(least_waiting, 0u) << "the list was never empty";
    EXPECT_GT(wakes.size(), 100u) << "the plug-in is still tried now and then";
    EXPECT_GT(idle_calls_, 50);
}

// The bridge serves one connection at a time: the one whose session was
// made last. A session that ends after the next one began (as a link torn
// down late would) leaves the bridge to the next, which still answers, and
// whose queue still drops a reply to a channel the bot has left.
TEST_F(SessionTest, ASessionThatEndsLateLeavesTheBridgeToTheNextOne)
{
    std::optional<Session> earlier;
    earlier.emplace(settings_, bridge_, log_, now_);
    Registered();
    earlier.reset();
    reply_ = "PRIVMSG #chan :still here";
    Feed(":bob!~b@h PRIVMSG #chan :!cp 11.11.1981 12.12.1980");
    EXPECT_EQ(SentAll(), std::vector<std::string>{"PRIVMSG #chan :still here"});

    // A reply queued, and the bot kicked before it goes.
    reply_ = "PRIVMSG #chan :too late";
    now_ += seconds(3);
    Feed(":amy!~a@h2 PRIVMSG #chan :!cp 11.11.1981 12.12.1980");
    Feed(":op!o@h KICK #chan cpbot :out");
    const std::vector<std::string> sent = SentAll();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "PRIVMSG #chan :too late"), 0);
}

}  // namespace
}  // namespace biocompat::bot
