/*
 * Checks which account the tracker gives for a message's sender, and that its memory of nicks has
 * a limit. Each table row feeds earlier server lines to a new tracker, then the message itself,
 * and compares the answer with the expected account. An empty string stands for not logged in or
 * not known.
 */
#include "hosts/bot/irc/account_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace biocompat::bot {
namespace {

// What the server said, and then whose account a message from amy carries.
TEST(AccountTracker, TakesAccountsOnlyFromWhatTheServerAcknowledged)
{
    const AccountCaps none{};
    const AccountCaps tag{.account_tag = true, .extended_join = false, .account_notify = false};
    // These two report accounts in lines before the message, so rows using them need earlier
    // lines; a tag comes with the message itself.
    const AccountCaps join_notify{.account_tag = false, .extended_join = true, .account_notify = true};
    struct Row {
        const char* name;
        AccountCaps caps;
        std::vector<std::string> before;
        std::string message;
        std::string account;
    };
    const std::string from_amy = ":amy!~a@h PRIVMSG #c :!cp";
    // Expected accounts are in lower case: the tag Amy gives amy. In a tag value \s stands for a
    // space, so a\sb gives "a b". As an account, * means none.
    const Row rows[] = {
        {"the tag", tag, {}, "@account=Amy " + from_amy, "amy"},
        {"no tag: not logged in", tag, {}, from_amy, ""},
        {"a tag the server did not agree to send", none, {}, "@account=amy " + from_amy, ""},
        {"a client's own tag is not the server's", tag, {}, "@+account=amy " + from_amy, ""},
        {"an escaped tag value", tag, {}, "@time=x;account=a\\sb " + from_amy, "a b"},
        {"extended join", join_notify, {":amy!~a@h JOIN #c amy :Amy"}, from_amy, "amy"},
        {"extended join without an account", join_notify, {":amy!~a@h JOIN #c * :Amy"}, from_amy, ""},
        {"a plain join says nothing", none, {":amy!~a@h JOIN #c amy :Amy"}, from_amy, ""},
        {"logged out", join_notify, {":amy!~a@h JOIN #c amy :Amy", ":amy!~a@h ACCOUNT *"}, from_amy, ""},
        {"logged in later",
         join_notify,
         {":amy!~a@h JOIN #c * :Amy", ":amy!~a@h ACCOUNT amy"},
         from_amy,
         "amy"},
        {"the account follows a nick change",
         join_notify,
         {":ann!~a@h JOIN #c amy :Amy", ":ann!~a@h NICK amy"},
         from_amy,
         "amy"},
        {"a nick taken after its holder quit",
         join_notify,
         {":amy!~a@h JOIN #c amy :Amy", ":amy!~a@h QUIT :bye"},
         from_amy,
         ""},
        {"a server cannot log a nick in", join_notify, {":irc.test ACCOUNT amy"}, from_amy, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // New for each row, so no nick learned in one row can answer for another.
        AccountTracker tracker;
        for (const std::string& line : row.before) tracker.OnMessage(*ParseIrcLine(line), row.caps);
        const IrcMessage message = *ParseIrcLine(row.message);
        tracker.OnMessage(message, row.caps);
        EXPECT_EQ(tracker.AccountOf(message, row.caps), row.account);
    }
}

TEST(AccountTracker, StaysBounded)
{
    // Without extended_join the joins would carry no account, and the limit would not be tested.
    const AccountCaps caps{.account_tag = false, .extended_join = true, .account_notify = true};
    AccountTracker tracker;
    // No nick repeats or quits, so only the tracker's own limit can hold the number down. The loop
    // must run more than MaxTracked times to reach it.
    for (int i = 0; i < 100000; ++i) {
        const std::string nick = "n" + std::to_string(i);
        tracker.OnMessage(*ParseIrcLine(":" + nick + "!~u@h JOIN #c acc" + std::to_string(i) + " :x"), caps);
        // Checked after every join, so even a brief excess fails.
        ASSERT_LE(tracker.tracked(), AccountTracker::MaxTracked);
    }
}

}  // namespace
}  // namespace biocompat::bot
