// The session taking its first nick back: what NickRecovery decides, with
// MONITOR, with ISON, and when it gives up.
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

// A bot in no channel whose first nick was taken: welcomed under its
// second, before the end of the welcome.
class NickRecoveryTest : public SessionTest {
protected:
    void RegisterUnderSecondNick()
    {
        settings_.channels = {};
        settings_.registration.alt_nicks = {"cpbot2"};
        session_.emplace(settings_, bridge_, log_, now_);
        Feed(":irc.test 433 * cpbot :in use");
        SentNow();  // registration goes before the welcome, as it would
        Feed(":irc.test 001 cpbot2 :Welcome");
        SentNow();
        session_->OnTick(now_);
    }
};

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

// A server that offers MONITOR tells the bot when its first nick goes free.
TEST_F(NickRecoveryTest, WatchesItsFirstNickWithMonitor)
{
    RegisterUnderSecondNick();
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
TEST_F(NickRecoveryTest, AsksIsonForItsFirstNickWithoutMonitor)
{
    RegisterUnderSecondNick();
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

TEST_F(NickRecoveryTest, NickRecoveryStartsWithoutTheEndOfTheWelcomeAndStopsOnAnErroneousNick)
{
    RegisterUnderSecondNick();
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

}  // namespace
}  // namespace biocompat::bot
