// The driver with the real plug-in linked in, both on one fake clock.
#include "hosts/common/plugin_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host_interface/module_state.h"
#include "hosts/common/text_encoding.h"
#include "support/example_reading.h"
#include "support/fake_clock.h"
#include "support/linked_plugin.h"
#include "support/model_plugin.h"
#include "support/plugin_fixture.h"

namespace biocompat::host {
namespace {

using namespace std::chrono_literals;
using Clock = PluginDriver::Clock;
using TimePoint = PluginDriver::TimePoint;

using biocompat::testing::Start;

std::int64_t Milliseconds(TimePoint at)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

using biocompat::testing::CallLinkedPlugin;

// What was sent, and when.
struct Sent {
    TimePoint at;
    DriverLine line;
};

class PluginDriverTest : public ::testing::Test {
protected:
    PluginDriverTest()
    {
        PrepareConversions();
        Load({});
    }
    ~PluginDriverTest() override
    {
        PluginUnload();
        biocompat::testing::RemoveFakeClock();
    }
    // A freshly loaded plug-in and a driver for it.
    void Load(DriverSettings settings)
    {
        if (loaded_) PluginUnload();
        biocompat::testing::InstallFakeClock(Milliseconds(Start - 60s), 2026);
        PluginLoad();
        loaded_ = true;
        LocaleSeparators = {'.', ','};
        driver_.emplace(CallLinkedPlugin, Start - 60s, settings);
        now_ = Start - 60s;
        RunUntil(Start);
        sent_.clear();
    }

    // A message from nick on route, in a channel or (to "cpbot") in private.
    MessageResult Say(const std::string& nick, const std::string& where, const std::string& text,
                      const std::string& route = "net", const std::string& account = {},
                      TimePoint room_at = {})
    {
        const std::string plugin_text = Utf8ToCp1251(text), destination = Utf8ToCp1251(where),
                          sender = Utf8ToCp1251(nick),
                          user_host = "u@host" + std::to_string(std::hash<std::string>{}(nick));
        MessageResult result = driver_->OnMessage({.route = route,
                                                   .text = plugin_text,
                                                   .destination = destination,
                                                   .sender = sender,
                                                   .user_host = user_host,
                                                   .prefix = ":" + sender,
                                                   .destination_name = where,
                                                   .sender_name = nick,
                                                   .account = account},
                                                  now_, room_at);
        for (const DriverLine& line : result.lines) sent_.push_back({now_, line});
        return result;
    }
    // Idle calls as the driver asks for them, until then.
    void RunUntil(TimePoint until)
    {
        for (int calls = 0; calls < 100000; ++calls) {
            const auto next = driver_->NextIdle();
            if (!next || *next > until) break;
            Step(std::max(now_, *next));
        }
        Step(until);
    }
    void Step(TimePoint at)
    {
        now_ = at;
        biocompat::testing::SetClock(Milliseconds(now_));
        for (DriverLine& line : driver_->OnIdle(now_)) {
            if (line.role == LineRole::Reading && reports_sent_) driver_->LineSent(now_);
            sent_.push_back({now_, std::move(line)});
        }
    }
    // Who got the reading lines, in turn ("target" for each).
    std::vector<std::string> ReadingTargets() const
    {
        std::vector<std::string> targets;
        for (const Sent& sent : sent_)
            if (sent.line.role == LineRole::Reading)
                targets.push_back(sent.line.route + " " + sent.line.target);
        return targets;
    }
    const Sent* FirstReadingLineTo(const std::string& target) const
    {
        for (const Sent& sent : sent_)
            if (sent.line.role == LineRole::Reading && sent.line.target == target) return &sent;
        return nullptr;
    }

    std::optional<PluginDriver> driver_;
    TimePoint now_{};
    std::vector<Sent> sent_;
    bool reports_sent_ = false;
    bool loaded_ = false;
};

const std::string Request = biocompat::testing::ExampleRequest;

TEST(IsPluginRequest, IsThePluginsOwnCommandTestAfterItsFormattingStrip)
{
    struct Row {
        std::string text;
        bool request;
    };
    const Row rows[] = {
        {"!cp 11.11.1981 12.12.1980", true},
        {"!CP", true},
        {"!compatibility x", true},
        {Utf8ToCp1251("!ср 1 2"), true},
        {"\x02!cp 11.11.1981 12.12.1980", true},
        {"\x03"
         "04!cp\x03 11.11.1981 12.12.1980",
         true},
        {"\x1f\x16!Cp", true},
        {"!x", false},
        {"cp 11.11.1981 12.12.1980", false},
        {" !cp", false},
        {"", false},
        {std::string(255, 'a') + "!cp", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(IsPluginRequest(row.text), row.request);
    }
}

TEST_F(PluginDriverTest, ARequestThatBeginsAReadingIsItsSendersAndItsLinesGoWhereItAsked)
{
    const MessageResult asked = Say("amy", "#chan", Request);
    EXPECT_EQ(asked.outcome, MessageOutcome::ReadingBegun);
    ASSERT_NE(driver_->reading_owner(), nullptr);
    EXPECT_EQ(driver_->reading_owner()->nick, "amy");
    RunUntil(now_ + 20s);
    ASSERT_EQ(ReadingTargets(), (std::vector<std::string>{"net #chan", "net #chan", "net #chan"}));
    EXPECT_TRUE(sent_[0].line.first);
    EXPECT_EQ(Cp1251ToUtf8(sent_[2].line.parsed->text), biocompat::testing::ExampleReading[2]);
    EXPECT_FALSE(driver_->answering());
}

// The plug-in is free and a waiting request goes first, but the host has
// no room yet for its first line: a request that comes then is told to wait
// at once, behind it, and begins nothing; the waiting one is handed over
// once there is room.
TEST_F(PluginDriverTest, ARequestBehindOneAboutToBeHandedOverIsToldToWaitAtOnce)
{
    EXPECT_EQ(Say("amy", "#a", Request).outcome, MessageOutcome::ReadingBegun);
    EXPECT_EQ(Say("bob", "#b", Request).outcome, MessageOutcome::Busy);
    RunUntil(now_ + 3s);
    ASSERT_NE(FirstReadingLineTo("#a"), nullptr);
    const TimePoint room_at = now_ + 40s;
    for (const TimePoint until = now_ + 20s; now_ < until;) {
        now_ += 100ms;
        biocompat::testing::SetClock(Milliseconds(now_));
        // Room for the later lines of a reading under way, not for a first.
        for (DriverLine& line : driver_->OnIdle(now_, room_at, now_))
            sent_.push_back({now_, std::move(line)});
    }
    ASSERT_EQ(ReadingTargets().size(), 3u) << "amy's reading is out";
    const TimePoint cat_asked = now_;
    const MessageResult cat = Say("cat", "#c", Request, "net", {}, room_at);
    EXPECT_EQ(cat.outcome, MessageOutcome::Busy);
    ASSERT_TRUE(cat.verdict);
    EXPECT_EQ(cat.verdict->outcome, WaitVerdict::Kept);
    EXPECT_EQ(cat.verdict->place, 2u) << "behind bob";
    ASSERT_EQ(cat.lines.size(), 1u);
    EXPECT_TRUE(cat.lines[0].kept) << "told at once";
    EXPECT_EQ(FirstReadingLineTo("#b"), nullptr) << "bob's reading waits for room";
    RunUntil(now_ + 60s);  // room from now on
    std::vector<std::string> firsts;
    for (const Sent& one : sent_)
        if (one.line.role == LineRole::Reading && one.line.first) firsts.push_back(one.line.target);
    EXPECT_EQ(firsts, (std::vector<std::string>{"#a", "#b", "#c"}));
    EXPECT_GE(FirstReadingLineTo("#b")->at, cat_asked);
}

TEST_F(PluginDriverTest, RepliesAndNoticesAreTheirRequestsOwnAndChatIsNoRequest)
{
    struct Row {
        const char* name;
        std::string text;
        MessageOutcome outcome;
    };
    const Row rows[] = {
        {"chat", "hello", MessageOutcome::Chat},
        {"a word that is no command", "!x 11.11.1981", MessageOutcome::Chat},
        {"usage", "!cp", MessageOutcome::Answered},
        {"a bad date", "!cp 32.11.1981 12.12.1980", MessageOutcome::Answered},
        {"in colour",
         "\x03"
         "04!cp\x03 11.11.1981 12.12.1980",
         MessageOutcome::ReadingBegun},
        {"in bold", "\x02!cp 11.11.1981 12.12.1980", MessageOutcome::ReadingBegun},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Load({});
        const MessageResult result = Say("amy", "#chan", row.text);
        EXPECT_EQ(result.outcome, row.outcome);
        if (row.outcome == MessageOutcome::Answered) {
            ASSERT_EQ(result.lines.size(), 1u);
            EXPECT_EQ(result.lines[0].target, "#chan");
        }
        RunUntil(now_ + 20s);
        EXPECT_EQ(ReadingTargets().size(), row.outcome == MessageOutcome::ReadingBegun ? 3u : 0u);
    }
}

// A '!' word said in the same place just as each reading ends, which an owner
// guessed from where lines go could not tell from the request: the reading
// stays its asker's, so she cools down and the other asker is served.
TEST_F(PluginDriverTest, AReadingIsItsAskersWhateverIsSaidAfterIt)
{
    int readings_for_troll = 0;
    bool amy_read = false;
    for (int round = 0; round < 6 && !amy_read; ++round) {
        Say("troll", "#chan", Request);
        if (driver_->reading_owner() && driver_->reading_owner()->nick == "troll") ++readings_for_troll;
        if (round == 0) Say("amy", "cpbot", Request);  // told to wait, in private
        RunUntil(now_ + 2300ms);
        Say("troll", "#chan", "!x");
        RunUntil(now_ + 6s);
        amy_read = FirstReadingLineTo("amy") != nullptr;
    }
    ASSERT_TRUE(amy_read) << "the troll's readings went on: " << readings_for_troll;
    EXPECT_LE(readings_for_troll, 1);
    EXPECT_EQ(FirstReadingLineTo("amy")->line.owner.nick, "amy");
}

TEST_F(PluginDriverTest, ARequestJustAsAReadingEndsIsStillRead)
{
    Say("amy", "#chan", Request);
    RunUntil(now_ + 6100ms);  // three lines out, the call that ends the answer not yet made
    ASSERT_EQ(ReadingTargets().size(), 3u);
    for (const auto after : {0ms, 1ms, 1999ms, 2001ms, 2060ms, 2200ms}) {
        SCOPED_TRACE(after.count());
        Load({});
        Say("amy", "#chan", Request);
        RunUntil(now_ + 6001ms + after);
        Say("bob", "#other", Request, "net2");
        RunUntil(now_ + 30s);
        const Sent* first = FirstReadingLineTo("#other");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->line.route, "net2") << "bob asked on another network";
        EXPECT_EQ(ReadingTargets().size(), 6u);
    }
}

// ünal and ïnal are both "?nal" to the plug-in, and a channel it cannot write
// is "#m?ller": lines go to the names the request came with, however many
// others speak meanwhile.
TEST_F(PluginDriverTest, ALinesTargetIsTheNameItsRequestCameWith)
{
    Say("ünal", "cpbot", Request);
    Say("ïnal", "cpbot", Request);  // told to wait
    for (int i = 0; i < 100; ++i) Say("other" + std::to_string(i), "#m" + std::to_string(i), "hello");
    Say("bob", "#müller-1", Request);
    RunUntil(now_ + 60s);
    EXPECT_EQ(ReadingTargets(),
              (std::vector<std::string>{"net ünal", "net ünal", "net ünal", "net ïnal", "net ïnal",
                                        "net ïnal", "net #müller-1", "net #müller-1", "net #müller-1"}));
    ASSERT_FALSE(sent_.empty());
    EXPECT_EQ(sent_[0].line.role, LineRole::BusyNotice);
    EXPECT_EQ(sent_[0].line.target, "ïnal");
}

TEST_F(PluginDriverTest, AStoppedRouteGetsNothingMoreAndItsWaitingRequestsGo)
{
    Say("amy", "#chan", Request, "a");
    Say("bob", "#chan", Request, "a");  // waits
    Say("cat", "#chan", Request, "b");  // waits
    driver_->EndRoute("a");
    RunUntil(now_ + 60s);
    EXPECT_EQ(ReadingTargets(), (std::vector<std::string>{"b #chan", "b #chan", "b #chan"}));
}

// With the host reporting sent lines, a line held in its queue holds the
// next one back until it is sent and a gap has passed.
TEST_F(PluginDriverTest, TheNextLineWaitsForTheLastToBeSent)
{
    Load({.host_reports_sent = true});
    Say("amy", "#chan", Request);
    Step(now_);
    ASSERT_EQ(ReadingTargets().size(), 1u);
    RunUntil(now_ + 10s);
    EXPECT_EQ(ReadingTargets().size(), 1u) << "the first line was never reported sent";
    driver_->LineSent(now_);
    const TimePoint sent = now_;
    RunUntil(now_ + 10s);
    ASSERT_EQ(ReadingTargets().size(), 2u);
    EXPECT_GE(sent_.back().at - sent, PluginDriver::LineGap);
}

// A plug-in that says busy to every request while the driver sees no
// reading (another host in the process uses it): the waiting request is
// tried again, but the driver does not wake more than a few times a second.
TEST(PluginDriver, APluginThatStaysBusyDoesNotSpinTheLoop)
{
    int calls = 0;
    const AnswerCall busy = [&](const PluginCall& call) -> std::string {
        ++calls;
        if (!IsPluginRequest(call.text)) return {};
        return "NOTICE " + std::string(call.sender) + " :" + std::string(BusyNoticeText);
    };
    TimePoint now = Start;
    PluginDriver driver(busy, now);
    driver.OnMessage({.route = "net",
                      .text = Request,
                      .destination = "#chan",
                      .sender = "amy",
                      .user_host = "amy@host",
                      .prefix = ":amy"},
                     now);
    int wakes = 0;
    const TimePoint end = now + 60s;
    while (wakes < 100000) {
        const auto next = driver.NextIdle();
        if (!next || *next > end) break;
        now = std::max(now, *next);
        driver.OnIdle(now);
        ++wakes;
    }
    EXPECT_EQ(driver.waiting(now), 1u) << "she still waits";
    EXPECT_LE(wakes, 5 * 60) << "wake-ups in 60 s";
    EXPECT_GE(wakes, 10) << "the request is still tried now and then";
    EXPECT_GT(calls, 10);
}

}  // namespace
}  // namespace biocompat::host

namespace biocompat::host {
namespace {

using biocompat::testing::ModelPlugin;

// Two copies of the plug-in on one driver, and what it sent when.
struct TwoCopies {
    TimePoint now = Start;
    ModelPlugin first{now}, second{now};
    PluginDriver driver;
    std::vector<Sent> sent;

    // streams: readings the host sends at once (0: one for each copy).
    explicit TwoCopies(std::size_t streams = 0)
        : driver(std::vector<AnswerCall>{first.Answer(), second.Answer()}, Start - 60s, {.streams = streams})
    {
        Run(Start);
    }
    MessageOutcome Ask(const std::string& nick, const std::string& where)
    {
        const std::string user_host = nick + "@" + nick + ".example";
        MessageResult result = driver.OnMessage({.route = "net",
                                                 .text = Request,
                                                 .destination = where,
                                                 .sender = nick,
                                                 .user_host = user_host,
                                                 .prefix = ":" + nick},
                                                now);
        for (DriverLine& line : result.lines) sent.push_back({now, std::move(line)});
        return result.outcome;
    }
    void Run(TimePoint until)
    {
        for (int calls = 0; calls < 100000; ++calls) {
            const auto next = driver.NextIdle();
            if (!next || *next > until) break;
            now = std::max(now, *next);
            for (DriverLine& line : driver.OnIdle(now)) sent.push_back({now, std::move(line)});
        }
        now = std::max(now, until);
    }
    // The reading lines to target, in order, with when they went.
    std::vector<std::pair<TimePoint, std::string>> To(const std::string& target) const
    {
        std::vector<std::pair<TimePoint, std::string>> lines;
        for (const Sent& one : sent)
            if (one.line.role == LineRole::Reading && one.line.target == target)
                lines.emplace_back(one.at, one.line.parsed->text);
        return lines;
    }
};

TEST(PluginDriverCopies, TwoChannelsAreReadAtOnceAndNoOneIsToldToWait)
{
    TwoCopies copies;
    copies.Ask("amy", "#a");
    copies.Ask("bob", "#b");
    copies.Run(copies.now + 30s);
    EXPECT_TRUE(std::none_of(copies.sent.begin(), copies.sent.end(),
                             [](const Sent& one) { return one.line.role == LineRole::BusyNotice; }));
    const auto a = copies.To("#a"), b = copies.To("#b");
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_LT(b.back().first - a.back().first, 1s) << "the second reading did not wait for the first";
}

// Readings asked for one channel back to back: never interleaved, each
// line to it more than 2 s after the one before, and the next reading's
// first line a gap after the last one's end rather than two.
TEST(PluginDriverCopies, OneBusyChannelGetsItsReadingsWholeAndSooner)
{
    TwoCopies copies;
    copies.Ask("amy", "#a");
    copies.Run(copies.now + 500ms);
    copies.Ask("bob", "#a");
    copies.Run(copies.now + 500ms);
    copies.Ask("cat", "#a");
    copies.Run(copies.now + 60s);
    const auto lines = copies.To("#a");
    ASSERT_EQ(lines.size(), 9u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        // "line K of SENDER": the three lines of one reading, in order, together.
        EXPECT_TRUE(lines[i].second.starts_with("line " + std::to_string(i % 3 + 1) + " of "))
            << lines[i].second;
        EXPECT_EQ(lines[i].second.substr(lines[i].second.find(" of ")),
                  lines[i - i % 3].second.substr(lines[i - i % 3].second.find(" of ")))
            << "readings interleaved";
        if (i > 0) {
            EXPECT_GT(lines[i].first - lines[i - 1].first, 2000ms);
        }
    }
    // One copy alone: a reading's end 2 s after its last line, and the next
    // first line 2 s after that.
    EXPECT_LT(lines[3].first - lines[2].first, 3s);
    EXPECT_LT(lines[6].first - lines[5].first, 3s);
}

TEST(PluginDriverCopies, TheBusyNoticeMeansEveryCopyIsBusy)
{
    TwoCopies copies;
    copies.Ask("amy", "#a");
    copies.Ask("bob", "#b");
    copies.Ask("cat", "#c");
    const auto notices = std::count_if(copies.sent.begin(), copies.sent.end(),
                                       [](const Sent& one) { return one.line.role == LineRole::BusyNotice; });
    EXPECT_EQ(notices, 1);
    copies.Run(copies.now + 60s);
    EXPECT_EQ(copies.To("#c").size(), 3u) << "cat, kept, is read once a copy is free";
}

// One reading sent at a time on two copies: once the waiting request went
// to the second copy, the first is idle but may not begin. A request that
// comes then is told to wait like any other; it begins no reading past the
// one kept before it, nor a second reading at once.
TEST(PluginDriverCopies, AnIdleCopyThatMayNotBeginTakesNoRequestPastTheList)
{
    TwoCopies copies(1);
    EXPECT_EQ(copies.Ask("amy", "#a"), MessageOutcome::ReadingBegun);
    copies.Run(copies.now + 500ms);
    EXPECT_EQ(copies.Ask("bob", "#b"), MessageOutcome::Busy);
    EXPECT_EQ(copies.Ask("dan", "#d"), MessageOutcome::Busy);
    // Until bob's reading has begun on the second copy.
    while (copies.To("#b").empty() && copies.now < Start + 60s) copies.Run(copies.now + 100ms);
    ASSERT_FALSE(copies.To("#b").empty());
    EXPECT_EQ(copies.Ask("cat", "#c"), MessageOutcome::Busy) << "the idle first copy would have taken it";
    copies.Run(copies.now + 60s);
    std::vector<std::string> order;
    for (const Sent& one : copies.sent)
        if (one.line.role == LineRole::Reading && one.line.first) order.push_back(one.line.target);
    EXPECT_EQ(order, (std::vector<std::string>{"#a", "#b", "#d", "#c"}));
    // One at a time: each reading's first line after the last one's last.
    for (const char* target : {"#b", "#d", "#c"}) {
        SCOPED_TRACE(target);
        const auto lines = copies.To(target);
        ASSERT_EQ(lines.size(), 3u);
    }
    EXPECT_GT(copies.To("#d").front().first, copies.To("#b").back().first);
    EXPECT_GT(copies.To("#c").front().first, copies.To("#d").back().first);
}

}  // namespace
}  // namespace biocompat::host
