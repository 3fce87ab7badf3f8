#include "hosts/bot/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "hosts/bot/line_split.h"
#include "hosts/common/plugin_driver.h"
#include "hosts/common/reply_line.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::bot {
namespace {

const TimePoint Start{seconds(1000)};

struct RecordedCall {
    std::string text, destination, sender, command, user_host, prefix;
};

// A session on the fake clock with a plug-in that records its calls and
// replies with whatever the test sets.
class SessionTest : public ::testing::Test {
protected:
    SessionTest()
        : bridge_([this](const host::PluginCall& call) { return Answer(call); }, Encoding::Utf8, log_,
                  Start - seconds(60))
    {
        settings_.registration.nick = "cpbot";
        settings_.registration.user = "cp";
        settings_.registration.realname = "Compat";
        settings_.channels = {{"#chan", ""}, {"#keyed", "sesame"}};
    }

    std::string Answer(const host::PluginCall& call)
    {
        if (call.user_host.empty()) {
            ++idle_calls_;
            return std::exchange(idle_reply_, std::string());
        }
        calls_.push_back({std::string(call.text), std::string(call.destination), std::string(call.sender),
                          std::string(call.command), std::string(call.user_host), std::string(call.prefix)});
        if (always_busy_ && host::IsPluginRequest(call.text))
            return "NOTICE " + std::string(call.sender) + " :" + std::string(host::BusyNoticeText);
        return reply_;
    }
    bool always_busy_ = false;  // the plug-in answers every request with its busy notice

    // Registered and in #chan, with everything sent so far taken away.
    Session& Registered()
    {
        session_.emplace(settings_, bridge_, log_, now_);
        Feed(":irc.test CAP * LS :multi-prefix");
        SentNow();
        Feed(":irc.test 001 cpbot :Welcome");
        Feed(":cpbot!~cp@127.0.0.1 JOIN :#chan");
        SentAll();
        Feed(":irc.test NOTICE cpbot :quiet from here");
        return *session_;
    }

    void Feed(std::string_view line) { session_->OnLine(line, now_); }

    // One moment of a scripted exchange: the clock moves on (the server
    // heard from at least every 50 s, as its PINGs would, so that no PING of
    // ours gets in the way), the server says a line (or nothing: a tick), and
    // exactly these lines may go out then, and nothing before.
    struct Step {
        const char* note;
        Duration after;
        std::string line;
        std::vector<std::string> sent;
        std::optional<Duration> wake = std::nullopt;  // the next timer, from the step's moment
    };
    void Play(const std::vector<Step>& steps)
    {
        const std::string keepalive = ":irc.test NOTICE * :still here";
        // The log's count of summarised events may be due sooner: it is a
        // wake-up of its own.
        const auto or_log = [this](TimePoint wake) {
            const auto log_due = session_->NextLogDue();
            return log_due ? std::min(wake, *log_due) : wake;
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.note);
            for (Duration left = step.after; left > Duration::zero();) {
                const Duration hop = std::min<Duration>(left, seconds(50));
                EXPECT_GE(session_->NextWake(now_), or_log(now_ + hop)) << "nothing was due before";
                now_ += hop;
                left -= hop;
                if (left == Duration::zero()) break;
                Feed(keepalive);
                session_->OnTick(now_);
                EXPECT_EQ(SentNow(), std::vector<std::string>{}) << "nothing goes out before";
            }
            Feed(step.line.empty() ? keepalive : step.line);
            session_->OnTick(now_);
            EXPECT_EQ(SentNow(), step.sent);
            if (step.wake) {
                // Past a minute the liveness PING comes first.
                EXPECT_EQ(session_->NextWake(now_), or_log(now_ + std::min(*step.wake, Liveness::Quiet)));
            }
        }
    }

    // What may go out now.
    std::vector<std::string> SentNow()
    {
        std::vector<std::string> lines;
        while (auto line = session_->NextLine(now_)) lines.push_back(*line);
        return lines;
    }
    // Everything queued, letting the clock run as the throttle needs, and
    // then long enough for a full bucket.
    std::vector<std::string> SentAll()
    {
        std::vector<std::string> lines;
        for (int step = 0, quiet = 0; step < 100 && quiet < 4; ++step) {
            const auto now = SentNow();
            quiet = now.empty() ? quiet + 1 : 0;
            lines.insert(lines.end(), now.begin(), now.end());
            now_ += seconds(2);
        }
        return lines;
    }

    SessionSettings settings_;
    RecordingLog log_;
    PluginBridge bridge_;
    std::optional<Session> session_;
    TimePoint now_ = Start;
    std::vector<RecordedCall> calls_;
    std::string reply_;
    std::string idle_reply_;
    int idle_calls_ = 0;
};

// The JOINs wait for what the server supports (ISUPPORT, 005) and go as
// soon as it is over, all in one line while they fit.
TEST_F(SessionTest, JoinsItsChannelsOnceIsupportIsOver)
{
    struct Row {
        const char* name;
        std::vector<std::string> after_welcome;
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
        session_.emplace(settings_, bridge_, log_, now_);
        Feed(":irc.test CAP * LS :multi-prefix");
        SentNow();
        Feed(":irc.test 001 cpbot :Welcome");
        for (std::size_t i = 0; i < row.after_welcome.size(); ++i) {
            session_->OnTick(now_);
            EXPECT_EQ(SentNow(), std::vector<std::string>{}) << "not before the end of ISUPPORT";
            Feed(row.after_welcome[i]);
        }
        if (row.wait > Duration::zero()) {
            session_->OnTick(now_);
            EXPECT_EQ(session_->NextWake(now_), now_ + row.wait);
            now_ += row.wait - milliseconds(1);
            session_->OnTick(now_);
            EXPECT_EQ(SentNow(), std::vector<std::string>{});
            now_ += milliseconds(1);
        }
        session_->OnTick(now_);
        EXPECT_EQ(SentNow(), std::vector<std::string>{"JOIN #keyed,#chan sesame"});
        EXPECT_TRUE(session_->registered());
    }
}

TEST_F(SessionTest, JoinsNoMoreChannelsThanTheServerAllowsAndWaitsForRoomAfterA405)
{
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
        for (int i = 0; i < 14; ++i) Feed(":cpbot!~cp@h JOIN #c" + std::to_string(i));
        Feed(":cpbot!~cp@h JOIN &local");
        // A server whose limit is lower than it said refuses one: no retry
        // until the bot leaves a channel.
        Feed(":irc.test 405 cpbot #c14 :You have joined too many channels");
        for (int i = 0; i < 30; ++i) {
            now_ += seconds(60);
            Feed(":irc.test NOTICE * :still here");
            session_->OnTick(now_);
        }
        EXPECT_EQ(SentNow(), std::vector<std::string>{});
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
        settings_.channels.push_back({name, i % 100 == 7 ? "key" + std::to_string(i) : ""});
    }
    session_.emplace(settings_, bridge_, log_, now_);
    SentNow();
    Feed(":irc.test 001 cpbot :Welcome");
    Feed(":irc.test 376 cpbot :End of MOTD");
    const auto sent = SentAll();
    ASSERT_EQ(sent.size(), 11u);  // 500 names of 11 bytes with commas, ~45 to a line
    EXPECT_EQ(sent[0].rfind("JOIN #chan00007,#chan00107,#chan00207,#chan00307,#chan00407,#chan00000,", 0), 0u)
        << sent[0];
    EXPECT_TRUE(sent[0].ends_with(" key7,key107,key207,key307,key407")) << sent[0];
    std::set<std::string> joined;
    for (const std::string& line : sent) {
        EXPECT_LE(line.size(), 510u);
        std::string_view names(line);
        names.remove_prefix(5);
        names = names.substr(0, names.find(' '));
        while (!names.empty()) {
            const auto comma = names.find(',');
            EXPECT_TRUE(joined.emplace(names.substr(0, comma)).second) << "once each";
            names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
        }
    }
    EXPECT_EQ(joined.size(), 500u);
}

TEST_F(SessionTest, OnlyPrivmsgsToJoinedChannelsOrToTheBotReachThePlugin)
{
    Registered();
    struct Row {
        const char* name;
        const char* line;
        bool reaches_plugin;
    };
    const Row rows[] = {
        {"joined channel", ":bob!~b@host PRIVMSG #chan :hello", true},
        {"joined channel in another case", ":bob!~b@host PRIVMSG #CHAN :hello", true},
        {"to the bot", ":bob!~b@host PRIVMSG cpbot :hello", true},
        {"channel not joined", ":bob!~b@host PRIVMSG #keyed :hello", false},
        {"to someone else", ":bob!~b@host PRIVMSG alice :hello", false},
        {"notice", ":bob!~b@host NOTICE #chan :!cp 11.11.1981 12.12.1980", false},
        {"from itself", ":cpbot!~cp@host PRIVMSG #chan :hello", false},
        {"no text", ":bob!~b@host PRIVMSG #chan", false},
        {"no prefix", "PRIVMSG #chan :hello", false},
        {"CTCP action",
         ":bob!~b@host PRIVMSG #chan :\x01"
         "ACTION waves\x01",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls_.clear();
        Feed(row.line);
        EXPECT_EQ(calls_.size(), row.reaches_plugin ? 1u : 0u);
    }
}

TEST_F(SessionTest, OnlyConfiguredChannelsAreKeptAsJoined)
{
    Registered();
    for (int i = 0; i < 100'000; ++i) Feed(":cpbot!~cp@127.0.0.1 JOIN #flood" + std::to_string(i));
    EXPECT_EQ(session_->joined_count(), 1u);
    EXPECT_FALSE(session_->IsJoined("#flood1"));
    Feed(":cpbot!~cp@127.0.0.1 JOIN #KEYED");
    EXPECT_EQ(session_->joined_count(), 2u);
    EXPECT_TRUE(session_->IsJoined("#keyed"));
    EXPECT_TRUE(SentAll().empty()) << "no line answers a JOIN";
    Feed(":bob!~b@h PRIVMSG #flood1 :!cp 11.11.1981 12.12.1980");
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(session_->failure().has_value());
}

TEST_F(SessionTest, AnEndlessCapabilityListEndsTheSession)
{
    session_.emplace(settings_, bridge_, log_, now_);
    for (int i = 0; i < 100'000 && !session_->failure(); ++i)
        Feed(":irc.test CAP * LS * :a" + std::to_string(i) + " b" + std::to_string(i));
    ASSERT_TRUE(session_->failure().has_value());
    EXPECT_NE(session_->failure()->find("CAP LS"), std::string::npos) << *session_->failure();
    Feed(":irc.test 001 cpbot :Welcome");
    EXPECT_FALSE(session_->registered()) << "a session that must end takes nothing more in";
}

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

TEST_F(SessionTest, LogsTheServersRefusalOfAReply)
{
    struct Row {
        const char* numeric;
        const char* text;
    };
    const Row rows[] = {
        {"401", "No such nick/channel"},
        {"707", "Targets changing too fast, message dropped"},
        {"439", "Target change too fast. Please wait 104 seconds."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.numeric);
        Registered();
        reply_ = "PRIVMSG ?nal :x";
        Feed(":ünal!~u@h PRIVMSG cpbot :!cp");
        SentAll();
        const std::string refusal = ":irc.test " + std::string(row.numeric) + " cpbot ünal :" + row.text;
        log_.Clear();
        Feed(refusal);
        Feed(refusal);  // once is enough
        Feed(":irc.test 404 cpbot #unrelated :Cannot send to channel");
        const std::string log = log_.Text();
        EXPECT_NE(
            log.find("the server refused our reply to ünal (" + std::string(row.numeric) + "): " + row.text),
            std::string::npos)
            << log;
        EXPECT_EQ(log.find("refused", log.find("refused") + 1), std::string::npos) << log;
    }
}

// A server that does what it can to grow the log, for ten minutes: the log
// stays short, and no PONG token is ever written out.
TEST_F(SessionTest, AHostileServerCannotGrowTheLog)
{
    settings_.channels = {{"#chan", ""}, {"#other", ""}};
    Registered();
    reply_ = "PRIVMSG ?nal :x";
    const std::string token(400, 'T');
    log_.Clear();
    for (int i = 0; i < 6000; ++i) {  // ten times a second
        now_ += milliseconds(100);
        Feed("PING :" + token);  // never read: the PONGs pile up
        Feed(":cpbot!~cp@h PART #chan");
        Feed(":cpbot!~cp@h JOIN #chan");
        Feed(":op!~o@h KICK #other cpbot :out");
        Feed(":irc.test 474 cpbot #other :Cannot join channel (+b)");
        Feed(":cpbot!~cp@h NICK :cpbot_");
        Feed(":cpbot_!~cp@h NICK :cpbot");
        Feed(":ünal!~u@h PRIVMSG cpbot :!cp");
        Feed(":irc.test 707 cpbot ünal :Targets changing too fast, message dropped");
        Feed(":irc.test 404 cpbot ünal :Cannot send to channel");
        session_->OnTick(now_);
        if (i % 50 == 0) SentNow();  // a slow reader
    }
    const std::string log = log_.Text(LogLevel::Info);
    const auto lines = std::count(log.begin(), log.end(), '\n');
    EXPECT_LT(lines, 200) << log.substr(0, 4000);
    EXPECT_GT(lines, 10) << "what happened is still said";
    EXPECT_EQ(log.find(token.substr(0, 20)), std::string::npos);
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

TEST_F(SessionTest, PongGoesOutAtOnceWhenTheBucketIsEmpty)
{
    Registered();
    reply_ = "PRIVMSG #chan :x";
    for (int i = 0; i < 6; ++i) Feed(":bob!~b@h PRIVMSG #chan :x");
    EXPECT_EQ(SentNow().size(), 3u);  // the burst, but for the token kept for a reading
    Feed("PING :irc.test");
    EXPECT_EQ(SentNow(), std::vector<std::string>{"PONG irc.test"});
}

TEST_F(SessionTest, PongAndQuitGoOutAtOnceWhenTheControlBucketIsEmpty)
{
    settings_.channels.clear();
    for (int i = 0; i < 300; ++i)
        settings_.channels.push_back({"#a-longer-channel-" + std::to_string(i), ""});
    session_.emplace(settings_, bridge_, log_, now_);
    Feed(":irc.test CAP * LS :multi-prefix");
    SentNow();
    Feed(":irc.test 001 cpbot :Welcome");
    Feed(":irc.test 376 cpbot :End of MOTD");
    EXPECT_EQ(SentNow().size(), 4u);  // the budget's burst; the rest of the joins wait
    Feed("PING :irc.test");
    session_->Quit("bye");
    EXPECT_EQ(SentNow(), (std::vector<std::string>{"PONG irc.test", "QUIT bye"}));
}

TEST_F(SessionTest, EveryLineLeavesWithin512BytesWhateverItsSource)
{
    Registered();
    Feed("PING :" + std::string(8000, 't'));
    Feed(":bob!~b@h PRIVMSG #chan :!cp 11.11.1981 12.12.1980");  // begins a reading
    // Lines of no form the plug-in writes go out as they are, made safe.
    idle_reply_ = "JUNK " + std::string(600, '\xE6');  // 1,200 bytes of UTF-8
    session_->OnTick(now_);
    reply_ = "JUNK " + std::string(2000, 'j');
    Feed(":bob!~b@h PRIVMSG #chan :x");
    const auto sent = SentAll();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "PONG " + std::string(504, 't'));
    EXPECT_EQ(sent[1], "JUNK " + host::Cp1251ToUtf8(std::string(252, '\xE6')));
    EXPECT_EQ(sent[2], "JUNK " + std::string(505, 'j'));
    for (const std::string& line : sent) {
        SCOPED_TRACE(line.substr(0, 20));
        EXPECT_LE(line.size() + 2, MaxIrcLine);
        EXPECT_TRUE(host::IsValidUtf8(line));
    }
}

TEST_F(SessionTest, PingsAQuietServerAndGivesUpOnASilentOne)
{
    settings_.channels = {{"#chan", ""}};  // joined: nothing else to send
    Registered();
    const TimePoint heard = now_;
    now_ = heard + seconds(59);
    session_->OnTick(now_);
    EXPECT_TRUE(SentNow().empty());
    now_ = heard + seconds(60);
    session_->OnTick(now_);
    EXPECT_EQ(SentNow(), std::vector<std::string>{"PING cpbot"});
    session_->OnTick(heard + seconds(239));
    EXPECT_FALSE(session_->failure().has_value());
    session_->OnTick(heard + seconds(240));
    EXPECT_TRUE(session_->failure().has_value());
}

TEST_F(SessionTest, TakesItsFirstNickBack)
{
    settings_.registration.alt_nicks = {"cpbot2"};
    session_.emplace(settings_, bridge_, log_, now_);
    Feed(":irc.test 433 * cpbot :in use");
    SentNow();  // registration goes before the welcome, as it would
    Feed(":irc.test 001 cpbot2 :Welcome");
    Feed(":irc.test 376 cpbot2 :End of MOTD");
    SentAll();
    EXPECT_EQ(session_->nick(), "cpbot2");
    Feed(":cpbot!~x@h NICK :someoneelse");
    EXPECT_EQ(SentAll(), std::vector<std::string>{"NICK cpbot"});
    Feed(":cpbot2!~cp@h NICK :cpbot");
    EXPECT_EQ(session_->nick(), "cpbot");
}

TEST_F(SessionTest, GarbageChangesNothing)
{
    Registered();
    const std::string garbage[] = {
        "",
        " ",
        ":",
        ":x",
        "@a=b",
        "001",
        "PRIVMSG",
        "PRIVMSG #chan",
        ":!@ PRIVMSG #chan :hi",
        "JOIN",
        "KICK #chan",
        "NICK",
        ":cpbot NICK",
        "PART",
        std::string("PRIVMSG #chan :\0\0", 17),
        "\xff\xfe\xfd",
        "CAP * LS",
        ":a!b@c PRIVMSG #chan :\x01",
        ":a!b@c PRIVMSG cpbot :\x01PING",
        std::string("PING :a\0b", 9),
        std::string(":a!b@c PRIVMSG cpbot :\x01PING 1\0\r2\x01", 33),
        ":a!b@c PRIVMSG #chan :hello",
        "ERROR",
    };
    reply_ = std::string("PRIVMSG #chan :x\0y\rz", 20);
    for (const std::string& line : garbage) {
        SCOPED_TRACE(line);
        Feed(line);
        if (line == "ERROR") {
            EXPECT_TRUE(session_->failure().has_value());
        } else {
            EXPECT_FALSE(session_->failure().has_value());
            EXPECT_TRUE(session_->IsJoined("#chan"));
            EXPECT_EQ(session_->nick(), "cpbot");
        }
    }
    const auto sent = SentAll();
    EXPECT_FALSE(sent.empty());
    for (const std::string& line : sent) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find_first_of(std::string_view("\0\r\n", 3)), std::string::npos);
    }
}

TEST_F(SessionTest, RegistrationAndJoinsGoOutAtOnce)
{
    session_.emplace(settings_, bridge_, log_, now_);
    Feed(":irc.test CAP * LS :multi-prefix");
    EXPECT_EQ(SentNow(),
              (std::vector<std::string>{"CAP LS 302", "NICK cpbot", "USER cp 0 * Compat", "CAP END"}));
    Feed(":irc.test 001 cpbot :Welcome");
    Feed(":irc.test 376 cpbot :End of MOTD");
    EXPECT_EQ(SentNow(), std::vector<std::string>{"JOIN #keyed,#chan sesame"});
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

TEST_F(SessionTest, AFloodingSenderIsIgnoredAndOthersAreStillHeard)
{
    settings_.flood.lines = 3;
    settings_.flood.ignore = seconds(60);
    Registered();
    reply_ = "PRIVMSG #chan :usage";  // the plug-in answers every line: each is for the bot
    // Whether a channel line is for the bot shows in its answer: the line
    // past the budget still reaches the plug-in, the next do not.
    for (int i = 0; i < 10; ++i) Feed(":bob!~b@flood.example PRIVMSG #chan :!cp");
    EXPECT_EQ(calls_.size(), 4u);
    Feed(":amy!~a@quiet.example PRIVMSG #chan :!cp 11.11.1981 12.12.1980");
    ASSERT_EQ(calls_.size(), 5u);
    EXPECT_EQ(calls_.back().sender, "amy");
    Feed(":bob2!~b@flood.example PRIVMSG #chan :a new nick, the same host: within the host's budget");
    EXPECT_EQ(calls_.size(), 6u);
    Feed(":bob!~b@elsewhere.example PRIVMSG cpbot :the same nick, while it is held");
    EXPECT_EQ(calls_.size(), 6u);
    now_ += seconds(61);
    Feed(":bob!~b@flood.example PRIVMSG #chan :back");
    EXPECT_EQ(calls_.size(), 7u);
}

// Users who chat a lot, each on a host of their own, are still heard when
// they ask; a nick freed by QUIT starts afresh.
TEST_F(SessionTest, ChatDoesNotUseUpABudget)
{
    settings_.flood.lines = 3;
    Registered();
    for (int round = 0; round < 30; ++round) {
        now_ += seconds(2);
        for (int user = 0; user < 20; ++user)
            Feed(":u" + std::to_string(user) + "!~u@h" + std::to_string(user) +
                 " PRIVMSG #chan :just chatting");
    }
    ASSERT_EQ(calls_.size(), 600u);
    reply_ = "PRIVMSG #chan :usage";
    for (int user = 0; user < 20; ++user)
        Feed(":u" + std::to_string(user) + "!~u@h" + std::to_string(user) + " PRIVMSG #chan :!cp");
    EXPECT_EQ(calls_.size(), 620u);

    for (int i = 0; i < 5; ++i) Feed(":alice!~t@troll.example PRIVMSG cpbot :!cp");
    Feed(":alice!~t@troll.example QUIT :bye");
    Feed(":alice!~a@home.example PRIVMSG cpbot :!cp");
    EXPECT_EQ(calls_.back().prefix, "alice!~a@home.example");
}

TEST_F(SessionTest, CtcpRepliesAreRationedAndNeverGoIntoAChannelFlood)
{
    settings_.flood.channel_lines = 5;
    Registered();
    const std::string version = "\x01VERSION\x01";
    Feed(":bob!~b@h PRIVMSG cpbot :" + version);
    Feed(":bob!~b@h PRIVMSG cpbot :" + version);
    EXPECT_EQ(SentAll().size(), 1u) << "one CTCP reply per sender per 5 s";
    Feed(":bob!~b@h PRIVMSG cpbot :" + version);
    EXPECT_EQ(SentAll().size(), 1u) << "the clock ran on";

    for (int i = 0; i < 6; ++i)
        Feed(":u" + std::to_string(i) + "!~u@h" + std::to_string(i) + " PRIVMSG #chan :hi");
    Feed(":amy!~a@a PRIVMSG #chan :" + version);
    Feed(":cat!~c@c PRIVMSG cpbot :" + version);
    EXPECT_EQ(SentNow(),
              std::vector<std::string>{"NOTICE cat :\x01VERSION " + std::string(BotVersion()) + "\x01"});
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

// A kick is answered within seconds; refusals wait 30 s, doubling up to
// 10 minutes, and 10 minutes in the channel start the count again.
TEST_F(SessionTest, RejoinsSoonAfterAKickAndBacksOffWhileRefused)
{
    settings_.channels = {{"#chan", ""}};
    Registered();
    session_->OnTick(now_);
    const std::string refused = ":irc.test 474 cpbot #chan :Cannot join channel (+b)";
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

// Whatever a hostile channel or server does, over an hour past the first ten
// minutes the bot sends no more than 20 lines for it.
TEST_F(SessionTest, LoopsOfKicksBansAndNickWarsBackOff)
{
    enum class Loop { Kick, KickAndBan, NickWar, MonitorPingPong };
    const std::pair<const char*, Loop> loops[] = {
        {"kicked at every join", Loop::Kick},
        {"kicked, then banned, in turn", Loop::KickAndBan},
        {"the nick's holder toggles", Loop::NickWar},
        {"MONITOR offered and full in turn", Loop::MonitorPingPong}};
    for (const auto& [name, loop] : loops) {
        SCOPED_TRACE(name);
        now_ = Start;
        settings_.channels = {{"#chan", ""}};
        settings_.registration.alt_nicks = {"cpbot2"};
        session_.emplace(settings_, bridge_, log_, now_);
        Feed(":irc.test 433 * cpbot :in use");
        SentNow();
        Feed(":irc.test 001 cpbot2 :Welcome");
        Feed(":irc.test 005 cpbot2 MONITOR=100 :are supported");
        Feed(":irc.test 376 cpbot2 :End of MOTD");
        std::size_t late_lines = 0;
        bool kick_next = true;
        for (const TimePoint end = Start + std::chrono::minutes(70); now_ < end; now_ += milliseconds(500)) {
            session_->OnTick(now_);
            for (const std::string& line : SentNow()) {
                if (now_ >= Start + std::chrono::minutes(10) && !line.starts_with("PING")) ++late_lines;
                if (line.starts_with("JOIN")) {
                    Feed(":cpbot2!~cp@h JOIN #chan");
                    if (loop == Loop::Kick || (loop == Loop::KickAndBan && kick_next))
                        Feed(":op!~o@h KICK #chan cpbot2 :out");
                    if (loop == Loop::KickAndBan && !kick_next)
                        Feed(":irc.test 474 cpbot2 #chan :Cannot join channel (+b)");
                    if (loop == Loop::KickAndBan && !kick_next) Feed(":op!~o@h KICK #chan cpbot2 :out");
                    kick_next = !kick_next;
                } else if (line.starts_with("NICK")) {
                    Feed(":irc.test 433 cpbot2 cpbot :Nickname is already in use");
                } else if (line.starts_with("MONITOR +")) {
                    Feed(":irc.test 734 cpbot2 100 cpbot :Monitor list is full");
                } else if (line.starts_with("ISON")) {
                    Feed(":irc.test 303 cpbot2 :cpbot");
                    if (loop == Loop::MonitorPingPong)
                        Feed(":irc.test 005 cpbot2 MONITOR=100 :are supported");
                }
            }
            Feed(":irc.test NOTICE * :still here");
            if (loop == Loop::NickWar && (now_ - Start) % seconds(1) == Duration::zero()) {
                Feed(":cpbot!~x@h NICK :cpbot_");
                Feed(":cpbot_!~x@h NICK :cpbot");
            }
        }
        EXPECT_LE(late_lines, 20u);
        EXPECT_GE(late_lines, 3u) << "it keeps trying";
    }
}

// A server that offers MONITOR tells the bot when its first nick goes free.
TEST_F(SessionTest, WatchesItsFirstNickWithMonitor)
{
    settings_.channels = {};
    settings_.registration.alt_nicks = {"cpbot2"};
    session_.emplace(settings_, bridge_, log_, now_);
    Feed(":irc.test 433 * cpbot :in use");
    SentNow();  // registration goes before the welcome, as it would
    Feed(":irc.test 001 cpbot2 :Welcome");
    SentNow();
    session_->OnTick(now_);
    Play({
        {"ISUPPORT with MONITOR",
         {},
         ":irc.test 005 cpbot2 CHANTYPES=# MONITOR=100 :are supported",
         {"MONITOR + cpbot"}},
        {"the end of the welcome", {}, ":irc.test 376 cpbot2 :End of MOTD", {}},
        {"held", {}, ":irc.test 730 cpbot2 :cpbot!~x@h", {}, seconds(60)},
        {"a minute of quiet: no poll", seconds(59), "", {}},
        {"someone else went", {}, ":irc.test 731 cpbot2 :alice", {}},
        {"gone", {}, ":irc.test 731 cpbot2 :bob,CPBOT", {"NICK cpbot"}},
        {"taken first by another",
         {},
         ":irc.test 433 cpbot2 cpbot :Nickname is already in use",
         {},
         seconds(60)},
        {"where is it now", seconds(60), "", {"MONITOR S"}},
        {"held again", {}, ":irc.test 730 cpbot2 :cpbot!~y@h2", {}},
        {"no more asking while held", seconds(300), "", {}},
        {"gone again", {}, ":irc.test 731 cpbot2 :cpbot", {"NICK cpbot"}},
        {"ours", {}, ":cpbot2!~cp@h NICK :cpbot", {}},
    });
    EXPECT_EQ(session_->nick(), "cpbot");
    EXPECT_EQ(session_->NextWake(now_), now_ + seconds(60)) << "only the liveness PING";
    Play({
        {"renamed by the server", seconds(30), ":cpbot!~cp@h NICK :Guest42", {}},
        {"told at once", {}, ":irc.test 731 Guest42 :cpbot", {"NICK cpbot"}},
    });
}

// Elsewhere it asks ISON once the welcome is over, then every minute while
// it does not have the nick.
TEST_F(SessionTest, AsksIsonForItsFirstNickWithoutMonitor)
{
    settings_.channels = {};
    settings_.registration.alt_nicks = {"cpbot2"};
    session_.emplace(settings_, bridge_, log_, now_);
    Feed(":irc.test 433 * cpbot :in use");
    SentNow();  // registration goes before the welcome, as it would
    Feed(":irc.test 001 cpbot2 :Welcome");
    SentNow();
    session_->OnTick(now_);
    Play({
        {"ISUPPORT", {}, ":irc.test 005 cpbot2 CHANTYPES=# NICKLEN=9 :are supported by this server", {}},
        {"no MOTD", {}, ":irc.test 422 cpbot2 :MOTD File is missing", {"ISON cpbot"}, seconds(60)},
        {"held", {}, ":irc.test 303 cpbot2 :CPBot", {}, seconds(60)},
        {"asked again", seconds(60), "", {"ISON cpbot"}},
        {"gone", {}, ":irc.test 303 cpbot2 :", {"NICK cpbot"}},
        {"ours", {}, ":cpbot2!~cp@h NICK :cpbot", {}},
        {"never asked while it has it", seconds(50), "", {}},
        {"nor later", seconds(50), "", {}},
        {"the holder's QUIT is still heard", {}, ":cpbot!~x@h QUIT :bye", {}},
    });
}

TEST_F(SessionTest, NickRecoveryStartsWithoutTheEndOfTheWelcomeAndStopsOnAnErroneousNick)
{
    settings_.channels = {};
    settings_.registration.alt_nicks = {"cpbot2"};
    session_.emplace(settings_, bridge_, log_, now_);
    Feed(":irc.test 433 * cpbot :in use");
    SentNow();  // registration goes before the welcome, as it would
    Feed(":irc.test 001 cpbot2 :Welcome");
    SentNow();
    session_->OnTick(now_);
    EXPECT_EQ(session_->NextWake(now_), now_ + seconds(10));
    Play({
        {"no 376 nor 422 within 10 s", seconds(10), "", {"ISON cpbot"}},
        {"free", {}, ":irc.test 303 cpbot2 :", {"NICK cpbot"}},
        {"the holder's QUIT right after: one NICK is enough", {}, ":cpbot!~x@h QUIT :bye", {}},
        {"erroneous here", {}, ":irc.test 432 cpbot2 cpbot :Erroneous nickname", {}, seconds(60)},
        {"no more asking", seconds(50), "", {}},
        {"nor after the holder leaves", {}, ":cpbot!~x@h QUIT :bye", {}},
    });
}

// Registration passes a bucket of its own: the SASL exchange and CAP END
// never wait for a token, and neither do the JOINs after it.
TEST_F(SessionTest, SaslAndCapEndGoOutWithoutWaiting)
{
    settings_.registration.alt_nicks = {"cpbot2"};
    settings_.registration.sasl = {.user = "account", .password = "secret", .ecdsa_key_pem = ""};
    settings_.registration.sasl_mechanisms = {"PLAIN"};
    settings_.registration.tls = true;  // PLAIN only over TLS
    session_.emplace(settings_, bridge_, log_, now_);
    EXPECT_EQ(SentNow(), (std::vector<std::string>{"CAP LS 302", "NICK cpbot", "USER cp 0 * Compat"}));
    Play({
        {"nick taken", {}, ":irc.test 433 * cpbot :in use", {"NICK cpbot2"}},
        {"caps", {}, ":irc.test CAP * LS :multi-prefix sasl=PLAIN", {"CAP REQ :sasl"}},
        {"ack", {}, ":irc.test CAP * ACK :sasl", {"AUTHENTICATE PLAIN"}},
        {"go on",
         {},
         "AUTHENTICATE +",
         {"AUTHENTICATE YWNjb3VudABhY2NvdW50AHNlY3JldA=="}},  // account\0account\0secret
        {"logged in", {}, ":irc.test 903 cpbot2 :SASL authentication successful", {"CAP END"}},
        {"welcome", {}, ":irc.test 001 cpbot2 :Welcome", {}},
        {"the end of the welcome",
         {},
         ":irc.test 376 cpbot2 :End of MOTD",
         {"JOIN #keyed,#chan sesame", "ISON cpbot"}},
    });
}

// A SASL exchange that goes wrong on our side is aborted before the
// parting QUIT, and the server sees both, in that order.
TEST_F(SessionTest, AnAbortedSaslExchangeSaysSoBeforeItsQuit)
{
    settings_.registration.sasl = {.user = "account", .password = "secret", .ecdsa_key_pem = ""};
    settings_.registration.sasl_mechanisms = {"SCRAM-SHA-256"};
    session_.emplace(settings_, bridge_, log_, now_);
    SentNow();
    Feed(":irc.test CAP * LS :sasl=SCRAM-SHA-256");
    Feed(":irc.test CAP * ACK :sasl");
    Feed("AUTHENTICATE +");
    EXPECT_EQ(SentNow().size(), 3U) << "CAP REQ, the mechanism and the client's first message";
    Feed("AUTHENTICATE eA==");  // "x": no server-first message
    EXPECT_EQ(SentNow(), (std::vector<std::string>{"AUTHENTICATE *", "QUIT :SASL failed"}));
    ASSERT_TRUE(session_->failure().has_value());
    EXPECT_NE(session_->failure()->find("SASL failed"), std::string::npos) << *session_->failure();
}

// The session's events reach the log it is handed, each with its level;
// the raw protocol is debug.
TEST_F(SessionTest, LogsEventsWithTheirLevels)
{
    settings_.registration.alt_nicks = {"cpbot2"};
    session_.emplace(settings_, bridge_, log_, now_);
    Feed(":irc.test 433 * cpbot :in use");
    Feed(":irc.test CAP * LS :multi-prefix");
    Feed(":irc.test 001 cpbot2 :Welcome");
    Feed(":cpbot2!~cp@127.0.0.1 JOIN :#chan");
    Feed(":irc.test 474 cpbot2 #keyed :Cannot join channel (+b)");
    const std::vector<LogLine> expected = {
        {LogLevel::Debug, "<< :irc.test 433 * cpbot :in use"},
        {LogLevel::Info, "nick cpbot refused (433), trying cpbot2"},
        {LogLevel::Debug, "<< :irc.test CAP * LS :multi-prefix"},
        {LogLevel::Debug, "<< :irc.test 001 cpbot2 :Welcome"},
        {LogLevel::Info, "registered as cpbot2"},
        {LogLevel::Debug, "<< :cpbot2!~cp@127.0.0.1 JOIN :#chan"},
        {LogLevel::Info, "joined #chan"},
        {LogLevel::Debug, "<< :irc.test 474 cpbot2 #keyed :Cannot join channel (+b)"},
    };
    ASSERT_GE(log_.lines().size(), expected.size()) << log_.Text();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(log_.lines()[i], expected[i]);
    }
    ASSERT_EQ(log_.lines().size(), expected.size() + 1) << log_.Text();
    EXPECT_EQ(log_.lines().back().level, LogLevel::Warning);
    EXPECT_TRUE(log_.lines().back().text.starts_with("cannot join #keyed: Cannot join channel (+b) (474)"))
        << log_.Text();
}

}  // namespace
}  // namespace biocompat::bot

namespace biocompat::bot {
namespace {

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

}  // namespace
}  // namespace biocompat::bot
