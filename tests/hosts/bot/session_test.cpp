/*
 * Drives a whole bot session on a fake clock: the tests feed it server lines, tick it, and compare
 * the lines it lets out, the calls that reach the plug-in, its log and its failure state. Time
 * moves only when a test changes now_ or calls SentAll or Play, so SentNow shows what may leave at
 * that very moment, and SentAll what leaves once the throttle has had time. Most tests start from
 * Registered(), which leaves the bot in #chan with nothing queued; those about registration build
 * the session themselves, after changing the settings it is to be given. The long runs play a
 * flooding or hostile peer and bound what it can make the bot send, log or pass on.
 */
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

// Registered() joins #chan only. #keyed is in the settings too but its JOIN is never confirmed, so
// it serves as the channel not joined: being configured is not enough.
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
        // Emptied for each row, so that the count below is this line's alone.
        calls_.clear();
        Feed(row.line);
        EXPECT_EQ(calls_.size(), row.reaches_plugin ? 1u : 0u);
    }
}

TEST_F(SessionTest, AnEndlessCapabilityListEndsTheSession)
{
    session_.emplace(settings_, bridge_, log_, now_);
    // The * before the list says that more lines follow, so the session keeps waiting for the last
    // one. The count is there to end the test if the session never gives up.
    for (int i = 0; i < 100'000 && !session_->failure(); ++i)
        Feed(":irc.test CAP * LS * :a" + std::to_string(i) + " b" + std::to_string(i));
    ASSERT_TRUE(session_->failure().has_value());
    EXPECT_NE(session_->failure()->find("CAP LS"), std::string::npos) << *session_->failure();
    // A welcome would normally complete the registration; after a failure it must not bring the
    // session back to life.
    Feed(":irc.test 001 cpbot :Welcome");
    EXPECT_FALSE(session_->registered()) << "a session that must end takes nothing more in";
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
        // A new session for each numeric: a refusal is logged once, and what an earlier row had
        // already reported must not silence this one.
        Registered();
        // The plug-in's reply names its target with ? in place of ü, while the log is expected to
        // say ünal. The session therefore has to address and remember the sender by the real nick,
        // not by the one in the reply.
        reply_ = "PRIVMSG ?nal :x";
        Feed(":ünal!~u@h PRIVMSG cpbot :!cp");
        // The reply has to have gone out before the server can refuse it.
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
        // Looks for a second "refused" after the first. It covers both the repeated refusal and
        // the 404 for #unrelated, a target the bot sent no reply to. That there is a first one is
        // checked by the expectation above.
        EXPECT_EQ(log.find("refused", log.find("refused") + 1), std::string::npos) << log;
    }
}

// A server that does what it can to grow the log, for ten minutes: the log
// stays short, and no PONG token is ever written out.
TEST_F(SessionTest, AHostileServerCannotGrowTheLog)
{
    // Registered() confirms #chan only, so the kicks from #other and its 474 concern a channel the
    // bot is set to join but is not in.
    settings_.channels = {{"#chan", ""}, {"#other", ""}};
    Registered();
    reply_ = "PRIVMSG ?nal :x";
    // Long and easy to recognise: the last check looks for its first 20 characters, so even a
    // shortened copy in the log would be found.
    const std::string token(400, 'T');
    log_.Clear();
    // 6,000 rounds of 100 ms are 600 s, with ten server lines in each: 60,000 lines in all. The
    // PART and JOIN, and the two NICKs, undo each other, so every round starts from the same
    // state.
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
        // Reads once in 50 rounds, that is every 5 s, so that replies and PONGs stay queued in
        // between.
        if (i % 50 == 0) SentNow();  // a slow reader
    }
    const std::string log = log_.Text(LogLevel::Info);
    const auto lines = std::count(log.begin(), log.end(), '\n');
    // The upper bound is tiny beside the 60,000 lines fed. The lower one keeps a session that
    // simply stopped logging from passing.
    EXPECT_LT(lines, 200) << log.substr(0, 4000);
    EXPECT_GT(lines, 10) << "what happened is still said";
    EXPECT_EQ(log.find(token.substr(0, 20)), std::string::npos);
}

TEST_F(SessionTest, PongGoesOutAtOnceWhenTheBucketIsEmpty)
{
    // Registered() lets the clock run until the bucket is full again, which the count of the burst
    // below relies on.
    Registered();
    // Replies to six people (no target gets two lines within 2 s).
    for (int i = 0; i < 6; ++i) {
        reply_ = "NOTICE n" + std::to_string(i) + " :x";
        Feed(":n" + std::to_string(i) + "!~b@h" + std::to_string(i) + " PRIVMSG #chan :x");
    }
    EXPECT_EQ(SentNow().size(), 3u);  // the burst, but for the token kept for a reading
    // Three of the six replies are still queued and the clock has not moved. The PONG has to pass
    // them and do without a token, or a server that floods the bot with requests could also make
    // it time out.
    Feed("PING :irc.test");
    EXPECT_EQ(SentNow(), std::vector<std::string>{"PONG irc.test"});
}

TEST_F(SessionTest, PongAndQuitGoOutAtOnceWhenTheControlBucketIsEmpty)
{
    settings_.channels.clear();
    // The names have 19 to 21 characters and come to more than 6,000 bytes together, far beyond
    // what four lines of 512 bytes can hold. Some JOINs are therefore sure to be left over when
    // the burst is spent.
    for (int i = 0; i < 300; ++i)
        settings_.channels.push_back({"#a-longer-channel-" + std::to_string(i), ""});
    session_.emplace(settings_, bridge_, log_, now_);
    Feed(":irc.test CAP * LS :multi-prefix");
    // Takes the registration lines away, so that the count below is of the JOINs alone.
    SentNow();
    Feed(":irc.test 001 cpbot :Welcome");
    Feed(":irc.test 376 cpbot :End of MOTD");
    EXPECT_EQ(SentNow().size(), 4u);  // the budget's burst; the rest of the joins wait
    Feed("PING :irc.test");
    session_->Quit("bye");
    // Still the same moment, with JOINs waiting: both lines overtake them, and the PONG keeps its
    // place before the QUIT, after which nothing more would be of use.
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
    // The limit of 512 counts the CR LF, so a line itself may have 510 bytes. This one has 5 + 504
    // = 509.
    EXPECT_EQ(sent[0], "PONG " + std::string(504, 't'));
    // Each letter takes two bytes in UTF-8: 5 + 252 * 2 = 509, and one more would make 511. The
    // cut falls between two letters and not at byte 510, which would leave half a letter and fail
    // the UTF-8 check below.
    EXPECT_EQ(sent[1], "JUNK " + host::Cp1251ToUtf8(std::string(252, '\xE6')));
    // One byte per letter, so the line can be filled to the limit: 5 + 505 = 510.
    EXPECT_EQ(sent[2], "JUNK " + std::string(505, 'j'));
    for (const std::string& line : sent) {
        SCOPED_TRACE(line.substr(0, 20));
        EXPECT_LE(line.size() + 2, MaxIrcLine);
        EXPECT_TRUE(host::IsValidUtf8(line));
    }
}

// Both times count from the last line heard, not from each other: the PING is due at 60 s and the
// session fails at 240 s, with 59 s and 239 s checked as the last moments before.
TEST_F(SessionTest, PingsAQuietServerAndGivesUpOnASilentOne)
{
    settings_.channels = {{"#chan", ""}};  // joined: nothing else to send
    Registered();
    // The last thing Registered() does is feed a NOTICE at this time, so the quiet starts here.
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

TEST_F(SessionTest, GarbageChangesNothing)
{
    Registered();
    // Strings with a zero byte inside are built with their length, since a plain literal would end
    // at the first zero. ERROR comes last because it is the one line here that ends the session;
    // each line before it must leave the session running, in #chan and under its nick.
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
        ":cpbot!~cp@127.0.0.1 NICK",
        "PART",
        ":cpbot!~cp@127.0.0.1 PART",
        ":cpbot!~cp@127.0.0.1 JOIN",
        ":op!o@h KICK #chan",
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
    // The reply has a zero byte and a carriage return of its own. The channel's lines that do
    // reach the plug-in bring it out, so the last check covers the bot's own output as well as its
    // input.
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
        // The length is given because the set of characters begins with a zero byte; without it
        // the set would be empty and the check would find nothing.
        EXPECT_EQ(line.find_first_of(std::string_view("\0\r\n", 3)), std::string::npos);
    }
}

// The four registration lines leave in one burst, and the JOIN follows at the end of the welcome
// without the clock moving.
TEST_F(SessionTest, RegistrationAndJoinsGoOutAtOnce)
{
    session_.emplace(settings_, bridge_, log_, now_);
    Feed(":irc.test CAP * LS :multi-prefix");
    EXPECT_EQ(SentNow(),
              (std::vector<std::string>{"CAP LS 302", "NICK cpbot", "USER cp 0 * Compat", "CAP END"}));
    Feed(":irc.test 001 cpbot :Welcome");
    Feed(":irc.test 376 cpbot :End of MOTD");
    // The settings list #chan first, yet #keyed leads the JOIN. IRC matches keys to channels by
    // position, so a channel with a key has to come before those without, or sesame would be taken
    // as the key of #chan.
    EXPECT_EQ(SentNow(), std::vector<std::string>{"JOIN #keyed,#chan sesame"});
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
    // The count stays at 6: the hold is on the nick as well as on the host, so moving to another
    // host does not lift it.
    EXPECT_EQ(calls_.size(), 6u);
    // One second past the 60 s for which a flooder is ignored.
    now_ += seconds(61);
    Feed(":bob!~b@flood.example PRIVMSG #chan :back");
    EXPECT_EQ(calls_.size(), 7u);
}

// The session tells its parts how the server folds names: on an ascii
// server the look-alike of a flooding sender is still heard, and so is the
// look-alike of the bot itself, whose lines are not taken for its own echo.
TEST_F(SessionTest, LookAlikeNicksAreTwoPeopleWhereTheServerSaysSo)
{
    struct Row {
        const char* isupport;  // the 005 line's tokens, or nothing
        bool two_people;
    };
    const Row rows[] = {
        {"CASEMAPPING=ascii", true},
        {"CASEMAPPING=rfc1459", false},
        {"", false},
    };
    // Set before the sessions are built below, as each takes its settings when it is made. The
    // nick contains [ because rfc1459 folds [ and { together, while ascii folds letters only.
    settings_.flood.lines = 3;
    settings_.registration.nick = "cp[bot";
    reply_ = "PRIVMSG #chan :usage";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.isupport);
        now_ += seconds(120);
        session_.emplace(settings_, bridge_, log_, now_);
        Feed(":irc.test CAP * LS :multi-prefix");
        Feed(":irc.test 001 cp[bot :Welcome");
        // An empty string means no 005 line at all. That row expects the same as rfc1459, so this
        // is the folding the session assumes until told otherwise.
        if (*row.isupport) Feed(std::string(":irc.test 005 cp[bot ") + row.isupport + " :are supported");
        Feed(":irc.test 376 cp[bot :End of MOTD");
        Feed(":cp[bot!~cp@127.0.0.1 JOIN :#chan");
        SentAll();
        calls_.clear();
        for (int i = 0; i < 6; ++i) Feed(":ann[!~a@a.example PRIVMSG cp[bot :!cp");
        // Three and not four, unlike in a channel: a private line is for the bot whatever the
        // plug-in answers, so it is counted before the call and the fourth is already held back.
        ASSERT_EQ(calls_.size(), 3u);
        // Comes from another host, so only the nick can tie it to ann[. Under rfc1459 it is the
        // nick being held and the count stays at 3; under ascii it is someone new and makes it 4.
        Feed(":ann{!~t@t.example PRIVMSG cp[bot :!cp");
        EXPECT_EQ(calls_.size(), row.two_people ? 4u : 3u) << "ann{ heard";
        calls_.clear();
        // Where the two nicks are one, this line counts as the bot's own and is skipped; where
        // they differ, it is an ordinary channel line.
        Feed(":cp{bot!~x@x.example PRIVMSG #chan :!cp");
        EXPECT_EQ(calls_.size(), row.two_people ? 1u : 0u) << "the bot's look-alike heard";
    }
}

// Users who chat a lot, each on a host of their own, are still heard when
// they ask; a nick freed by QUIT starts afresh.
TEST_F(SessionTest, ChatDoesNotUseUpABudget)
{
    settings_.flood.lines = 3;
    Registered();
    // 30 rounds of 20 users are 600 lines, 30 from each against a budget of 3. The plug-in's reply
    // is still empty here, which marks them as chat, so they must not be charged to anyone.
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
    // All 20 requests are heard, one per user: 600 + 20.
    EXPECT_EQ(calls_.size(), 620u);

    // Five private requests against a budget of 3 get the nick alice held.
    for (int i = 0; i < 5; ++i) Feed(":alice!~t@troll.example PRIVMSG cpbot :!cp");
    Feed(":alice!~t@troll.example QUIT :bye");
    Feed(":alice!~a@home.example PRIVMSG cpbot :!cp");
    // Compares the whole prefix because both senders are called alice: only the host tells that
    // the newcomer's line was the last to get through, not one of the earlier three.
    EXPECT_EQ(calls_.back().prefix, "alice!~a@home.example");
}

TEST_F(SessionTest, CtcpRepliesAreRationedAndNeverGoIntoAChannelFlood)
{
    settings_.flood.channel_lines = 5;
    Registered();
    const std::string version = "\x01VERSION\x01";
    Feed(":bob!~b@h PRIVMSG cpbot :" + version);
    Feed(":bob!~b@h PRIVMSG cpbot :" + version);
    // SentAll moves the clock on by at least 10 s here: 2 s for the step that sends and 2 s for
    // each of four quiet ones. That is past the 5 s ration, so the next VERSION is answered again.
    EXPECT_EQ(SentAll().size(), 1u) << "one CTCP reply per sender per 5 s";
    Feed(":bob!~b@h PRIVMSG cpbot :" + version);
    EXPECT_EQ(SentAll().size(), 1u) << "the clock ran on";

    // Six lines against a channel budget of 5 put #chan into a flood. The VERSION sent to the
    // channel then gets no reply, while the one sent to the bot itself does.
    for (int i = 0; i < 6; ++i)
        Feed(":u" + std::to_string(i) + "!~u@h" + std::to_string(i) + " PRIVMSG #chan :hi");
    Feed(":amy!~a@a PRIVMSG #chan :" + version);
    Feed(":cat!~c@c PRIVMSG cpbot :" + version);
    EXPECT_EQ(SentNow(),
              std::vector<std::string>{"NOTICE cat :\x01VERSION " + std::string(BotVersion()) + "\x01"});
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
        // The bot is refused its first nick and registers as cpbot2, so throughout the run it has
        // a reason to try for cpbot again. That is what the nick and MONITOR loops feed on.
        Feed(":irc.test 433 * cpbot :in use");
        SentNow();
        Feed(":irc.test 001 cpbot2 :Welcome");
        Feed(":irc.test 005 cpbot2 MONITOR=100 :are supported");
        Feed(":irc.test 376 cpbot2 :End of MOTD");
        std::size_t late_lines = 0;
        bool kick_next = true;
        // 70 minutes in steps of half a second. The clock goes back to the start for each kind of
        // loop, and each gets a new session, so no back-off carries over.
        for (const TimePoint end = Start + std::chrono::minutes(70); now_ < end; now_ += milliseconds(500)) {
            session_->OnTick(now_);
            for (const std::string& line : SentNow()) {
                // The first ten minutes are left out, as the bot may try more often before its
                // delays have grown. PINGs are not counted because they are no answer to the loop.
                if (now_ >= Start + std::chrono::minutes(10) && !line.starts_with("PING")) ++late_lines;
                if (line.starts_with("JOIN")) {
                    // The JOIN is confirmed before the kick or ban follows, so the bot has really
                    // been in the channel. A back-off that started afresh at each successful join
                    // would never grow here.
                    Feed(":cpbot2!~cp@h JOIN #chan");
                    if (loop == Loop::Kick || (loop == Loop::KickAndBan && kick_next))
                        Feed(":op!~o@h KICK #chan cpbot2 :out");
                    if (loop == Loop::KickAndBan && !kick_next)
                        Feed(":irc.test 474 cpbot2 #chan :Cannot join channel (+b)");
                    if (loop == Loop::KickAndBan && !kick_next) Feed(":op!~o@h KICK #chan cpbot2 :out");
                    kick_next = !kick_next;
                } else if (line.starts_with("NICK")) {
                    // The nick is always refused, however free it looked a moment before.
                    Feed(":irc.test 433 cpbot2 cpbot :Nickname is already in use");
                } else if (line.starts_with("MONITOR +")) {
                    // A full list pushes the bot back to asking with ISON; in the MONITOR loop the
                    // answer to that offers MONITOR again, which closes the circle.
                    Feed(":irc.test 734 cpbot2 100 cpbot :Monitor list is full");
                } else if (line.starts_with("ISON")) {
                    Feed(":irc.test 303 cpbot2 :cpbot");
                    if (loop == Loop::MonitorPingPong)
                        Feed(":irc.test 005 cpbot2 MONITOR=100 :are supported");
                }
            }
            // Keeps the session from giving the server up as silent during the 70 minutes.
            Feed(":irc.test NOTICE * :still here");
            // Once a second, which is every other step, the holder leaves the nick and takes it
            // straight back. Each time it looks free to the bot, and the next attempt still meets
            // the 433 above.
            if (loop == Loop::NickWar && (now_ - Start) % seconds(1) == Duration::zero()) {
                Feed(":cpbot!~x@h NICK :cpbot_");
                Feed(":cpbot_!~x@h NICK :cpbot");
            }
        }
        EXPECT_LE(late_lines, 20u);
        // Without this a bot that gave up altogether would pass the limit above.
        EXPECT_GE(late_lines, 3u) << "it keeps trying";
    }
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
    // No step has a delay, so the clock stands still through the whole exchange and each answer
    // has to be ready at the moment of the line that calls for it. CAP END waits for the 903, as
    // ending the negotiation earlier would cut the login short, and the JOINs wait for the end of
    // the welcome.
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
    // All three leave in one go, in answer to three server lines fed at the same moment.
    EXPECT_EQ(SentNow().size(), 3U) << "CAP REQ, the mechanism and the client's first message";
    Feed("AUTHENTICATE eA==");  // "x": no server-first message
    // The failure is already set when these are taken: a session that must end still hands over
    // its parting lines, so whoever drives it has to drain them before closing the connection.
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
    // Each received line is logged before the event it causes, so the two stand together in order.
    // The 376 is not fed and nothing is taken with SentNow, so no other lines mix in.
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
    // Guards the loop below, which would otherwise index past the end of a shorter log.
    ASSERT_GE(log_.lines().size(), expected.size()) << log_.Text();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(log_.lines()[i], expected[i]);
    }
    // Exactly one line more, the warning about #keyed. It is compared by its beginning only, which
    // leaves open what it says after the numeric.
    ASSERT_EQ(log_.lines().size(), expected.size() + 1) << log_.Text();
    EXPECT_EQ(log_.lines().back().level, LogLevel::Warning);
    EXPECT_TRUE(log_.lines().back().text.starts_with("cannot join #keyed: Cannot join channel (+b) (474)"))
        << log_.Text();
}

}  // namespace
}  // namespace biocompat::bot
