// Look-alike nicks: every part of the bot that keeps or compares names folds
// them as the server's CASEMAPPING says. On an ascii server "ann[" and
// "ann{" are two people; on an rfc1459 or strict-rfc1459 one they are one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hosts/bot/irc/account_tracker.h"
#include "hosts/bot/irc/channel_members.h"
#include "hosts/bot/irc/refusals.h"
#include "hosts/bot/policy/flood_guard.h"
#include "hosts/bot/policy/free_targets.h"
#include "hosts/bot/policy/nick_recovery.h"
#include "hosts/bot/policy/reply_targets.h"
#include "hosts/common/network_names.h"
#include "support/fake_clock.h"

namespace biocompat::bot {
namespace {

using biocompat::testing::Start;

// A line that does not parse is reported as a failure but still yields an empty message.
// ASSERT_TRUE cannot be used here, since it returns nothing and this function returns a value.
IrcMessage Parsed(const std::string& line)
{
    auto message = ParseIrcLine(line);
    EXPECT_TRUE(message.has_value()) << line;
    return message.value_or(IrcMessage{});
}

// A flood guard, given names, in which ann[ has just been ignored for
// sending more than her budget from a.example.
struct IgnoredAnn {
    // All four lines come at the same instant, so they share one window: with a budget of 3 the
    // fourth goes over. The check on Ignored makes sure the rows start from a real ignore.
    explicit IgnoredAnn(const host::NetworkNames& names)
    {
        guard.UseNames(names);
        for (int i = 0; i < 4; ++i) guard.Admit("ann[", "a.example", "cpbot", Start);
        EXPECT_TRUE(guard.Ignored("ann[", "a.example", Start));
    }
    // Must stay declared before the guard, which is initialised from it; members are initialised
    // in the order of their declaration.
    FloodSettings settings{.lines = 3, .window = seconds(10), .ignore = seconds(60)};
    FloodGuard guard{settings, Start};
};

// One part of the bot with a probe that builds it afresh, so that no row depends on what another
// left behind.
struct Row {
    const char* part;
    // Whether the part took ann[ and ann{ (or cp[bot and cp{bot) for one.
    std::function<bool(const host::NetworkNames&)> one_person;
};

// Each probe does something as one spelling and asks about the other, and some negate the result,
// so that true means "one person" in every row.
const Row Rows[] = {
    {"the flood guard: one ignored, the other asks",
     [](const host::NetworkNames& names) {
         IgnoredAnn flood(names);
         // Another host, and one second into an ignore of 60: only the folded nick can tie this
         // line to the ignored person.
         return !flood.guard.Admit("ann{", "b.example", "cpbot", Start + seconds(1));
     }},
    {"the flood guard: the other renames, the budget moves with its person",
     [](const host::NetworkNames& names) {
         IgnoredAnn flood(names);
         // If the two are one, the ignore moves to zed and ann[ is admitted again. If not, ann{
         // has no record to move and ann[ stays ignored.
         flood.guard.NickChanged("ann{", "zed");
         return flood.guard.Admit("ann[", "c.example", "cpbot", Start + seconds(1));
     }},
    {"the flood guard: the other quits, the nick starts afresh",
     [](const host::NetworkNames& names) {
         IgnoredAnn flood(names);
         // The same question for a quit: it clears the ignore of ann[ only if ann{ is the same
         // person.
         flood.guard.Quit("ann{");
         return flood.guard.Admit("ann[", "c.example", "cpbot", Start + seconds(1));
     }},
    {"reply targets: a refusal of the other's name is of a reply sent",
     [](const host::NetworkNames& names) {
         ReplyTargets targets([](std::string_view) { return false; });
         targets.UseNames(names);
         // The reply has to be admitted first, as the refusal is matched against it.
         targets.Admit("ann[", false, false);
         return targets.Refused("ann{", Start);
     }},
    {"reply targets: refused lately",
     [](const host::NetworkNames& names) {
         ReplyTargets targets([](std::string_view) { return false; });
         targets.UseNames(names);
         targets.Admit("ann[", false, false);
         // The refusal under the exact name has to count, or a "no" for ann{ on the next line
         // would prove nothing about folding.
         EXPECT_TRUE(targets.Refused("ann[", Start));
         return targets.RefusedLately("ann{", Start + seconds(1));
     }},
    {"reply targets: a refused reading",
     [](const host::NetworkNames& names) {
         ReplyTargets targets([](std::string_view) { return false; });
         targets.UseNames(names);
         targets.Admit("ann[", true, true);
         // Makes sure that the refused reading exists under its own name before the look-alike is
         // asked about.
         EXPECT_TRUE(targets.Refused("ann[", Start));
         return targets.InRefusedReading("ann{");
     }},
    {"free targets: who messaged the bot",
     [](const host::NetworkNames& names) {
         FreeTargets targets([](std::string_view) { return true; });
         targets.UseNames(names);
         targets.OnMessage(Parsed(":ann[!~a@a.example PRIVMSG cpbot :hi"), "cpbot");
         return targets.MessagedUs("ann{");
     }},
    {"free targets: the other quits, the reply slot goes with whoever quit",
     [](const host::NetworkNames& names) {
         FreeTargets targets([](std::string_view) { return true; });
         targets.UseNames(names);
         targets.OnMessage(Parsed(":ann[!~a@a.example PRIVMSG cpbot :hi"), "cpbot");
         // The QUIT comes from ann{, yet the question is about ann[: her slot is gone only where
         // both fold to one name, hence the negation.
         targets.OnMessage(Parsed(":ann{!~t@t.example QUIT :bye"), "cpbot");
         return !targets.MessagedUs("ann[");
     }},
    {"free targets: the bot's own status",
     [](const host::NetworkNames& names) {
         FreeTargets targets([](std::string_view) { return true; });
         targets.UseNames(names);
         targets.OnMessage(Parsed(":cp[bot!~cp@h JOIN #a"), "cp[bot");
         // The voice in this NAMES reply belongs to cp{bot. It counts as the bot's own only if
         // that name folds to cp[bot.
         targets.OnMessage(Parsed(":irc.test 353 cp[bot = #a :+cp{bot"), "cp[bot");
         return targets.Voiced("#a");
     }},
    {"nick recovery: the other's QUIT frees no nick",
     [](const host::NetworkNames& names) {
         NickRecovery recovery("ann[");
         recovery.UseNames(names);
         // The bot wants ann[ but got ann_, so it waits for the wanted nick to come free.
         recovery.Registered("ann_", Start);
         recovery.OnMessage(Parsed(":irc.test 376 ann_ :End of MOTD"), "ann_", Start);
         // A QUIT by ann{ looks like the wanted nick coming free only when the names fold
         // together, and then the one line sent is the NICK for it.
         const auto sent = recovery.OnMessage(Parsed(":ann{!~t@t.example QUIT :bye"), "ann_", Start);
         return sent == std::vector<std::string>{"NICK ann["};
     }},
    {"nick recovery: registered under the other",
     [](const host::NetworkNames& names) {
         NickRecovery recovery("ann[");
         recovery.UseNames(names);
         recovery.Registered("ann{", Start);
         // Nothing is due once the bot holds the nick it wants, so an empty result means that ann{
         // was taken for ann[.
         return !recovery.NextDue().has_value();
     }},
    {"accounts: the other's messages carry no account of hers",
     [](const host::NetworkNames& names) {
         // Without account tags the account has to be remembered from the extended JOIN, whose
         // second parameter carries it, and looked up by the sender's nick.
         const AccountCaps caps{.account_tag = false, .extended_join = true, .account_notify = true};
         AccountTracker tracker;
         tracker.UseNames(names);
         tracker.OnMessage(Parsed(":ann[!~a@a.example JOIN #c ann :Ann"), caps);
         return !tracker.AccountOf(Parsed(":ann{!~t@t.example PRIVMSG #c :!cp"), caps).empty();
     }},
    {"accounts: two accounts",
     [](const host::NetworkNames& names) {
         const AccountCaps caps{.account_tag = true, .extended_join = false, .account_notify = false};
         AccountTracker tracker;
         tracker.UseNames(names);
         // Here the account comes from the tag. The senders are a and b, so the results can be
         // equal only through the folding of the account names.
         return tracker.AccountOf(Parsed("@account=ann[ :a!~a@a PRIVMSG #c :x"), caps) ==
                tracker.AccountOf(Parsed("@account=ann{ :b!~b@b PRIVMSG #c :x"), caps);
     }},
    {"refusals: a server notice to the bot's look-alike",
     [](const host::NetworkNames& names) {
         // The notice is addressed to cp{bot while the bot is cp[bot, so it is read as a refusal
         // only if the two names are one.
         return ReadRefusal(Parsed(":irc.test NOTICE cp{bot :*** Message to amy throttled due to flooding"),
                            "cp[bot", names)
             .has_value();
     }},
    {"channel members: the channel's trust",
     [](const host::NetworkNames& names) {
         ChannelMembers members([](std::string_view) { return true; });
         members.UseNames(names);
         members.OnMessage(Parsed(":cpbot!~cp@h JOIN #c"), "cpbot", Start);
         // The + before ann[ gives her voice, which is trust; asking for ann{ finds it only
         // through the folding.
         members.OnMessage(Parsed(":irc.test 353 cpbot = #c :+ann[ cpbot"), "cpbot", Start);
         return members.Trusted("ann{");
     }},
};

TEST(Casemapping, LookAlikeNicksAreTwoPeopleOnlyWhereTheServerSaysSo)
{
    struct Mapping {
        const char* casemapping;  // nullptr: the server did not say
        bool one_person;
    };
    // The two rfc1459 mappings differ over ^ and ~ alone, so brackets and braces fold in both. A
    // server that says nothing is taken as rfc1459.
    const Mapping mappings[] = {
        {"ascii", false},
        {"rfc1459", true},
        {"strict-rfc1459", true},
        {nullptr, true},
    };
    for (const Mapping& mapping : mappings) {
        SCOPED_TRACE(mapping.casemapping ? mapping.casemapping : "(not said)");
        host::NetworkNames names;
        // Without this call the names keep their default mapping, which is what the last case
        // checks.
        if (mapping.casemapping) names.Apply("CASEMAPPING", mapping.casemapping);
        for (const Row& row : Rows) {
            SCOPED_TRACE(row.part);
            // EXPECT lets the remaining parts run after a failure, and the two traces name the
            // mapping and the part that went wrong.
            EXPECT_EQ(row.one_person(names), mapping.one_person);
        }
    }
}

}  // namespace
}  // namespace biocompat::bot
