#include "hosts/common/fair_share.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hosts/common/text_encoding.h"

namespace biocompat::host {
namespace {

using namespace std::chrono_literals;
using TimePoint = FairShare::TimePoint;
using Duration = FairShareSettings::Duration;

const TimePoint Start{std::chrono::hours(10)};

Asker Named(const std::string& nick, const std::string& account = {}, const std::string& place = "#c")
{
    return {.origin = "net", .nick = nick, .account = account, .place = place};
}

WaitingRequest RequestOf(const Asker& asker, const std::string& text = "!cp 1.1.2000 2.2.2000")
{
    WaitingRequest request;
    request.asker = asker;
    request.call.text = text;
    request.call.sender = asker.nick;
    return request;
}

std::vector<std::string> Order(FairShare& fair, TimePoint now)
{
    std::vector<std::string> order;
    while (auto next = fair.TakeNext(now)) order.push_back(next->asker.nick);
    return order;
}

// Whom a free plug-in serves, in turn.
TEST(FairShare, ServesInTheOrderOfItsRules)
{
    struct Sender {
        std::string nick;
        std::string account;
        bool chatted;                         // in #c, before asking
        std::optional<Duration> reading_ago;  // when its last reading began, before it asks
    };
    struct Row {
        const char* name;
        std::vector<Sender> asking;  // in the order they ask, a second apart
        std::vector<std::string> served;
        bool prefer_accounts;
    };
    const auto plain = [](std::string nick) { return Sender{std::move(nick), "", false, std::nullopt}; };
    const auto cooled = [](std::string nick, std::string account, Duration ago) {
        return Sender{std::move(nick), std::move(account), false, ago};
    };
    const Sender carol{"carol", "carol", false, std::nullopt};
    const Sender regular{"regular", "", true, std::nullopt};
    const std::vector<Row> rows = {
        {"in the order they asked", {plain("a"), plain("b"), plain("c")}, {"a", "b", "c"}, true},
        {"a reading within the cooldown goes last",
         {cooled("hog", "", 10s), plain("amy"), plain("bea")},
         {"amy", "bea", "hog"},
         true},
        {"a reading past the cooldown counts no more",
         {cooled("hog", "", 61s), plain("amy")},
         {"hog", "amy"},
         true},
        {"an account first", {plain("anon"), carol}, {"carol", "anon"}, true},
        {"accounts not preferred", {plain("anon"), carol}, {"anon", "carol"}, false},
        {"seen chatting first", {plain("stranger"), regular}, {"regular", "stranger"}, true},
        {"an account before a regular", {regular, carol}, {"carol", "regular"}, true},
        {"a cooled account after a stranger",
         {cooled("carol", "carol", 5s), plain("stranger")},
         {"stranger", "carol"},
         true},
        {"the cooldown follows the account under another nick",
         {cooled("carol2", "carol", 5s), plain("stranger")},
         {"stranger", "carol2"},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FairShare fair({.prefer_accounts = row.prefer_accounts});
        TimePoint now = Start;
        for (const Sender& sender : row.asking) {
            const Asker asker = Named(sender.nick, sender.account);
            if (sender.chatted) fair.Chatted(asker, now - 30s);
            // "carol2" had its reading as "carol", on the same account.
            if (sender.reading_ago)
                fair.ReadingFor(Named(sender.account.empty() ? sender.nick : sender.account, sender.account),
                                now - *sender.reading_ago);
        }
        for (const Sender& sender : row.asking) {
            now += 1s;
            EXPECT_TRUE(fair.Wait(RequestOf(Named(sender.nick, sender.account)), now));
        }
        EXPECT_EQ(Order(fair, now), row.served);
    }
}

// Only chat in the same channel, on the same network, before the first
// request counts as seen.
TEST(FairShare, SeenMeansChattingThereBeforeAsking)
{
    struct Row {
        const char* name;
        Asker chatted;
        bool before;
        bool counts;
    };
    const Row rows[] = {
        {"there, before", Named("amy"), true, true},
        {"in another channel", Named("amy", "", "#other"), true, false},
        {"on another network", {.origin = "other", .nick = "amy", .account = "", .place = "#c"}, true, false},
        {"only after asking", Named("amy"), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FairShare fair;
        if (row.before) fair.Chatted(row.chatted, Start);
        fair.Wait(RequestOf(Named("zed")), Start + 1s);
        fair.Wait(RequestOf(Named("amy")), Start + 2s);
        if (!row.before) fair.Chatted(row.chatted, Start + 3s);
        const std::vector<std::string> seen_first{"amy", "zed"}, in_turn{"zed", "amy"};
        EXPECT_EQ(Order(fair, Start + 4s), row.counts ? seen_first : in_turn);
    }
}

TEST(FairShare, TheLatestRequestReplacesTheEarlierInItsPlaceAndTheNoticeGoesOnce)
{
    FairShare fair;
    EXPECT_TRUE(fair.Wait(RequestOf(Named("amy"), "!cp first"), Start));
    EXPECT_TRUE(fair.Wait(RequestOf(Named("bea")), Start + 1s));
    EXPECT_FALSE(fair.Wait(RequestOf(Named("amy"), "!cp second"), Start + 2s)) << "no second notice";
    EXPECT_EQ(fair.Waiting(Start + 2s), 2u);
    const auto first = fair.TakeNext(Start + 3s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->asker.nick, "amy") << "she keeps the place of her first request";
    EXPECT_EQ(first->call.text, "!cp second");
    // Told to wait again when handed over: back in its place, no notice.
    fair.PutBack(std::move(*first));
    EXPECT_EQ(Order(fair, Start + 4s), (std::vector<std::string>{"amy", "bea"}));
    EXPECT_TRUE(fair.Wait(RequestOf(Named("amy")), Start + 5s)) << "waiting anew after being served";
}

TEST(FairShare, NothingStaleIsHandedOver)
{
    FairShare fair({.wait = 120s});
    fair.Wait(RequestOf(Named("old")), Start);
    fair.Wait(RequestOf(Named("renewed")), Start);
    fair.Wait(RequestOf(Named("renewed")), Start + 100s);
    fair.Wait(RequestOf(Named("recent")), Start + 10s);
    EXPECT_EQ(Order(fair, Start + 120s), (std::vector<std::string>{"renewed", "recent"}));
    fair.Wait(RequestOf(Named("late")), Start + 200s);
    EXPECT_FALSE(fair.TakeNext(Start + 320s)) << "120 s after its request";
}

TEST(FairShare, AFullListMakesRoomOnlyForOneWhoComesBefore)
{
    FairShare fair({.capacity = 16});
    TimePoint now = Start;
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(fair.Wait(RequestOf(Named("c" + std::to_string(i))), now += 1s));
    // A stranger more: told to wait, as the plug-in did, but not kept.
    EXPECT_TRUE(fair.Wait(RequestOf(Named("stranger")), now += 1s));
    EXPECT_EQ(fair.Waiting(now), 16u);
    // A regular of the channel takes the place of the last stranger.
    fair.Chatted(Named("regular"), now);
    EXPECT_TRUE(fair.Wait(RequestOf(Named("regular")), now += 1s));
    EXPECT_EQ(fair.Waiting(now), 16u);
    const auto order = Order(fair, now);
    ASSERT_EQ(order.size(), 16u);
    EXPECT_EQ(order.front(), "regular");
    EXPECT_EQ(order.back(), "c14") << "c15, asked last, made room";
}

// Whether a message to a free plug-in lets a waiting request go first.
TEST(FairShare, AWaitingRequestGoesBeforeAFreshOneUnlessTheFreshComesFirst)
{
    struct Row {
        const char* name;
        std::optional<Duration> waiting_reading;  // the waiting one's last reading, ago
        bool fresh_account;
        bool goes_first;
    };
    const Row rows[] = {
        {"alike", std::nullopt, false, true},
        {"the waiting one had a reading", 10s, false, false},
        {"the fresh one has an account", std::nullopt, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FairShare fair;
        EXPECT_FALSE(fair.WaitingGoFirst(Named("amy"), Start)) << "nothing waits";
        if (row.waiting_reading) fair.ReadingFor(Named("hog"), Start - *row.waiting_reading);
        fair.Wait(RequestOf(Named("hog")), Start);
        EXPECT_EQ(fair.WaitingGoFirst(Named("amy", row.fresh_account ? "amy" : ""), Start + 1s),
                  row.goes_first);
    }
}

// A newcomer's reading is next: one who had no reading lately and asked
// within about one reading's time. Notices to others who had one wait for it.
TEST(FairShare, ANewcomerIsNextWhileTheirRequestIsFresh)
{
    struct Row {
        const char* name;
        std::optional<Duration> reading_ago;  // the waiting one's last reading, before asking
        Duration later;                       // after the ask
        bool newcomer_next;
    };
    const Row rows[] = {
        {"asked just now", std::nullopt, 1s, true},      {"asked within one reading", std::nullopt, 9s, true},
        {"has waited longer", std::nullopt, 11s, false}, {"had a reading lately", 30s, 1s, false},
        {"had one before the cooldown", 90s, 1s, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FairShare fair;
        EXPECT_FALSE(fair.NewcomerNext(Start)) << "nothing waits";
        if (row.reading_ago) fair.ReadingFor(Named("amy"), Start - *row.reading_ago);
        fair.Wait(RequestOf(Named("amy")), Start);
        EXPECT_EQ(fair.NewcomerNext(Start + row.later), row.newcomer_next);
    }
}

TEST(FairShare, ForgetsAnIgnoredSenderAndAnEndedConnection)
{
    FairShare fair;
    fair.Wait(RequestOf(Named("amy")), Start);
    fair.Wait(RequestOf(Named("bob")), Start);
    fair.Wait(RequestOf({.origin = "other", .nick = "cat", .account = "", .place = ""}), Start);
    fair.Forget(Named("bob"));
    fair.ForgetOrigin("other");
    EXPECT_EQ(Order(fair, Start), std::vector<std::string>{"amy"});
}

TEST(FairShare, MemoryStaysFlatWithAHundredThousandSenders)
{
    FairShare fair;
    TimePoint now = Start;
    for (int i = 0; i < 100000; ++i) {
        const Asker asker = Named("s" + std::to_string(i), i % 3 == 0 ? "acc" + std::to_string(i) : "");
        now += 10ms;
        fair.Chatted(asker, now);
        fair.Wait(RequestOf(asker), now);
        if (i % 7 == 0) fair.ReadingFor(asker, now);
        if (i % 50 == 0) fair.TakeNext(now);
        ASSERT_LE(fair.Waiting(now), 16u);
        ASSERT_LE(fair.seen_tracked(), FairShareSettings{}.seen_capacity);
        ASSERT_LE(fair.readings_tracked(), 1024u);
    }
}

TEST(IsBusyNotice, KnowsThePluginsOwnNoticeOnly)
{
    PrepareConversions();
    const std::string busy = Utf8ToCp1251("Подождите, выполняется предыдущий запрос!");
    EXPECT_TRUE(IsBusyNotice("NOTICE amy :" + busy));
    EXPECT_FALSE(IsBusyNotice("PRIVMSG amy :" + busy));
    EXPECT_FALSE(IsBusyNotice("NOTICE amy :" + busy + " "));
    EXPECT_FALSE(IsBusyNotice("NOTICE amy :Подождите, выполняется предыдущий запрос!"))
        << "UTF-8 is not what it writes";
    EXPECT_FALSE(IsBusyNotice(""));
}

}  // namespace
}  // namespace biocompat::host
