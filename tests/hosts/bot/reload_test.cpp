// What a reload takes from a configuration read again: channels and flood
// limits on the running session (Session::Reconfigure, on the fake clock),
// everything else named for a restart and kept (PlanReload).
#include "hosts/bot/service/reload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "hosts/bot/core/session.h"
#include "support/fake_clock.h"

namespace biocompat::bot {
namespace {

using biocompat::testing::Start;

BotSettings Running()
{
    BotSettings settings;
    settings.servers = {{"irc.test", 6697}};
    settings.session.channels = {{"#chan", ""}};
    settings.session.registration.nick = "cpbot";
    settings.session.registration.user = "cp";
    settings.session.registration.realname = "Compat";
    settings.connect_timeout = seconds(30);
    return settings;
}

TEST(PlanReload, AppliesChannelsAndFloodLimitsAndNamesWhatWaitsForARestart)
{
    struct Row {
        const char* name;
        std::function<void(BotSettings&)> change;
        std::vector<std::string> need_restart;
    };
    const Row rows[] = {
        {"nothing", [](BotSettings&) {}, {}},
        {"channels and flood",
         [](BotSettings& s) {
             s.session.channels = {{"#new", "key"}};
             s.session.flood.lines = 2;
             s.session.flood.ctcp_interval = seconds(9);
         },
         {}},
        {"server", [](BotSettings& s) { s.servers[0].port = 6667; }, {"server"}},
        {"another server",
         [](BotSettings& s) {
             s.servers.push_back({"b.test", 6697});
         },
         {"server"}},
        {"nick", [](BotSettings& s) { s.session.registration.alt_nicks = {"cpbot_"}; }, {"nick"}},
        {"realname", [](BotSettings& s) { s.session.registration.realname = "x"; }, {"user and realname"}},
        {"TLS", [](BotSettings& s) { s.tls.ca_file = "/ca.pem"; }, {"TLS"}},
        {"SASL password", [](BotSettings& s) { s.session.registration.sasl.password = "p"; }, {"SASL"}},
        {"encoding", [](BotSettings& s) { s.session.encoding = Encoding::Cp1251; }, {"encoding"}},
        {"several",
         [](BotSettings& s) {
             s.session.registration.nick = "other";
             s.tls.enabled = false;
             s.session.channels.clear();
         },
         {"nick", "TLS"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const BotSettings running = Running();
        BotSettings read = Running();
        row.change(read);
        const ReloadPlan plan = PlanReload(running, read);
        EXPECT_EQ(plan.need_restart, row.need_restart);
        // What a reload applies is the file's; the rest stays as it runs.
        ASSERT_EQ(plan.settings.session.channels.size(), read.session.channels.size());
        for (std::size_t i = 0; i < read.session.channels.size(); ++i) {
            EXPECT_EQ(plan.settings.session.channels[i].name, read.session.channels[i].name);
            EXPECT_EQ(plan.settings.session.channels[i].key, read.session.channels[i].key);
        }
        EXPECT_EQ(plan.settings.session.flood.lines, read.session.flood.lines);
        EXPECT_EQ(plan.settings.session.flood.ctcp_interval, read.session.flood.ctcp_interval);
        EXPECT_EQ(plan.settings.session.registration.nick, running.session.registration.nick);
        EXPECT_EQ(plan.settings.servers.size(), running.servers.size());
        EXPECT_EQ(plan.settings.tls.enabled, running.tls.enabled);
        EXPECT_EQ(plan.settings.session.registration.sasl.password, "");
    }
}

// A session registered on the fake clock, in #chan and waiting on #keyed.
class ReconfigureTest : public ::testing::Test {
protected:
    ReconfigureTest()
        : bridge_(
              [this](const host::PluginCall& call) {
                  if (!call.user_host.empty()) ++calls_;  // a message, not an idle call
                  return std::string();
              },
              Encoding::Utf8, log_, Start - seconds(60))
    {
        settings_.registration.nick = "cpbot";
        settings_.registration.user = "cp";
        settings_.registration.realname = "Compat";
        settings_.channels = {{"#chan", ""}, {"#keyed", "sesame"}};
        session_.emplace(settings_, bridge_, log_, now_);
        Feed(":irc.test CAP * LS :multi-prefix");
        Feed(":irc.test 001 cpbot :Welcome");
        Feed(":cpbot!~cp@127.0.0.1 JOIN :#chan");
        Sent(seconds(10));
    }

    void Feed(std::string_view line) { session_->OnLine(line, now_); }
    // The lines that go out over the next span, ticking as the session asks.
    std::vector<std::string> Sent(Duration span)
    {
        std::vector<std::string> lines;
        const TimePoint end = now_ + span;
        for (int step = 0; step < 1000 && now_ < end; ++step) {
            Feed(":irc.test NOTICE * :still here");  // no liveness PING in the way
            session_->OnTick(now_);
            while (auto line = session_->NextLine(now_)) lines.push_back(*line);
            now_ = std::min(end, std::max(session_->NextWake(now_), now_ + milliseconds(100)));
        }
        return lines;
    }
    // The same, the server answering each JOIN and PART line with an echo
    // for each of its channels as it goes out.
    std::vector<std::string> SentAndEchoed(Duration span)
    {
        std::vector<std::string> lines;
        const TimePoint end = now_ + span;
        for (int step = 0; step < 10000 && now_ < end; ++step) {
            Feed(":irc.test NOTICE * :still here");
            session_->OnTick(now_);
            while (auto line = session_->NextLine(now_)) {
                lines.push_back(*line);
                const bool join = line->starts_with("JOIN "), part = line->starts_with("PART ");
                if (!join && !part) continue;
                for (const std::string_view name : RejoinPolicy::ListedChannels(*line))
                    Feed(std::string(":cpbot!~cp@127.0.0.1 ") + (join ? "JOIN :" : "PART :") +
                         std::string(name));
            }
            now_ = std::min(end, std::max(session_->NextWake(now_), now_ + milliseconds(100)));
        }
        return lines;
    }
    // Reconfigures the session as ServerLink does: the session first, then
    // the settings it reads.
    void Reconfigure(std::vector<ChannelSpec> channels)
    {
        SessionSettings next = settings_;
        next.channels = std::move(channels);
        session_->Reconfigure(next, now_);
        settings_.channels = next.channels;
    }

    SessionSettings settings_;
    RecordingLog log_;
    PluginBridge bridge_;
    std::optional<Session> session_;
    TimePoint now_ = Start;
    int calls_ = 0;
};

std::vector<std::string> ListedChannels(const std::string& line)
{
    const auto views = RejoinPolicy::ListedChannels(line);
    return {views.begin(), views.end()};
}

// Ten thousand channels: the start-up log has a line for the first and one
// count for the rest; a reload to ten thousand others parts and joins every
// one, in lines of many, none dropped for want of room, and a PING that
// comes with it is answered first.
TEST_F(ReconfigureTest, TenThousandChannelsToTenThousandOthers)
{
    constexpr int Count = 10000;
    const auto names = [](const char* stem) {
        std::vector<ChannelSpec> channels;
        for (int i = 0; i < Count; ++i) channels.push_back({stem + std::to_string(i), ""});
        return channels;
    };
    settings_.channels = names("#old-");
    log_.Clear();
    session_.emplace(settings_, bridge_, log_, now_);
    Feed(":irc.test CAP * LS :multi-prefix");
    Feed(":irc.test 001 cpbot :Welcome");
    Feed(":irc.test 005 cpbot CHANLIMIT=#:0 :are supported by this server");
    Feed(":irc.test 376 cpbot :End of MOTD");
    // At the default pace: some 200 lines, one each 2 s, each echoed as it
    // goes, for close to 7 minutes.
    const TimePoint registered = now_;
    const auto joins = SentAndEchoed(seconds(1200));
    std::set<std::string> asked;
    for (const std::string& line : joins)
        if (line.starts_with("JOIN "))
            for (std::string& name : ListedChannels(line)) asked.insert(std::move(name));
    EXPECT_EQ(asked.size(), static_cast<std::size_t>(Count)) << "every channel asked for once";
    EXPECT_TRUE(session_->channels_settled());
    EXPECT_EQ(session_->joined_count(), static_cast<std::size_t>(Count));
    EXPECT_GT(now_ - registered, seconds(300)) << "the joins took minutes";
    const auto joined_lines = [this] {
        const std::string info = log_.Text(LogLevel::Info);
        std::size_t lines = 0;
        for (auto at = info.find("joined "); at != std::string::npos; at = info.find("joined ", at + 1))
            ++lines;
        return lines;
    };
    EXPECT_EQ(joined_lines(), 2u) << "the first channel, then one count however long it took";
    const std::string info = log_.Text(LogLevel::Info);
    EXPECT_NE(info.find("joined a channel: 9999 more in the last 3"), std::string::npos)
        << info.substr(0, 2000);

    Reconfigure(names("#new-"));
    Feed("PING :right-after");
    const auto first = session_->NextLine(now_);
    EXPECT_EQ(first, "PONG right-after");
    const auto sent = Sent(seconds(2400));
    std::set<std::string> parted, joined;
    for (const std::string& line : sent) {
        EXPECT_LE(line.size(), 510u);
        auto& into = line.starts_with("PART ") ? parted : joined;
        if (line.starts_with("PART ") || line.starts_with("JOIN "))
            for (std::string& name : ListedChannels(line)) into.insert(std::move(name));
    }
    EXPECT_EQ(parted.size(), static_cast<std::size_t>(Count)) << "every old channel parted";
    EXPECT_EQ(joined.size(), static_cast<std::size_t>(Count)) << "every new channel joined";
    EXPECT_TRUE(parted.contains("#old-0") && parted.contains("#old-9999"));
    EXPECT_TRUE(joined.contains("#new-0") && joined.contains("#new-9999"));
    EXPECT_LT(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& line) { return line.starts_with("PART "); }),
              300)
        << "many channels a line";
    // Back again, the server echoing at the default pace, over some 13
    // minutes: the channels joined are a line and one count in the log.
    log_.Clear();
    Reconfigure(names("#old-"));
    SentAndEchoed(seconds(2400));
    EXPECT_EQ(session_->joined_count(), static_cast<std::size_t>(Count));
    EXPECT_EQ(joined_lines(), 2u) << log_.Text(LogLevel::Info).substr(0, 2000);
    EXPECT_NE(log_.Text(LogLevel::Info).find("joined a channel: 9999 more"), std::string::npos);
}

TEST_F(ReconfigureTest, PartsTheChannelsTakenOutAndJoinsTheOnesAdded)
{
    EXPECT_FALSE(session_->channels_settled()) << "#keyed has no answer yet";
    Reconfigure({{"#keyed", "sesame"}, {"#new", ""}});
    EXPECT_EQ(Sent(seconds(5)), (std::vector<std::string>{"PART #chan", "JOIN #new"}));
    EXPECT_FALSE(session_->IsJoined("#chan")) << "not answered in once taken out";
    Feed(":bob!~b@host PRIVMSG #chan :hello");
    EXPECT_EQ(calls_, 0);
    Feed(":cpbot!~cp@127.0.0.1 PART #chan");
    Feed(":cpbot!~cp@127.0.0.1 JOIN #new");
    Feed(":irc.test 475 cpbot #keyed :Cannot join channel (+k)");
    EXPECT_TRUE(session_->channels_settled()) << "#new joined, #keyed refused";
    EXPECT_EQ(session_->joined_count(), 1u);
    Feed(":bob!~b@host PRIVMSG #new :hello");
    EXPECT_EQ(calls_, 1);
    // The channel taken out is never joined again; the kept one is.
    const auto later = Sent(seconds(120));
    EXPECT_EQ(std::count(later.begin(), later.end(), "JOIN #chan"), 0);
    EXPECT_GE(std::count(later.begin(), later.end(), "JOIN #keyed sesame"), 1);
    // A server that puts the bot back in it gets no answer there.
    Feed(":cpbot!~cp@127.0.0.1 JOIN #chan");
    EXPECT_FALSE(session_->IsJoined("#chan"));
}

// A channel whose JOIN is still unanswered is parted too: a late JOIN would
// leave the bot in it. Before registration nothing is parted.
TEST_F(ReconfigureTest, AChannelStillBeingJoinedIsPartedToo)
{
    Reconfigure({});
    EXPECT_EQ(Sent(seconds(5)), (std::vector<std::string>{"PART #chan,#keyed"})) << "in one line";
    EXPECT_TRUE(session_->channels_settled()) << "no channel left to wait for";
    const auto later = Sent(seconds(120));
    EXPECT_EQ(std::count_if(later.begin(), later.end(),
                            [](const std::string& line) { return line.starts_with("JOIN"); }),
              0);

    settings_.channels = {{"#chan", ""}};
    session_.emplace(settings_, bridge_, log_, now_);
    Reconfigure({{"#only", ""}});
    const auto before = Sent(seconds(1));
    EXPECT_EQ(std::count_if(before.begin(), before.end(),
                            [](const std::string& line) { return line.starts_with("PART"); }),
              0);
}

TEST_F(ReconfigureTest, TheSameChannelsOrOnlyANewCaseSendNothing)
{
    for (const auto& channels : {std::vector<ChannelSpec>{{"#chan", ""}, {"#keyed", "sesame"}},
                                 std::vector<ChannelSpec>{{"#CHAN", ""}, {"#Keyed", "sesame"}}}) {
        SCOPED_TRACE(channels[0].name);
        Reconfigure(channels);
        const auto sent = Sent(seconds(5));
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [](const std::string& line) { return line.starts_with("PART"); }),
                  0);
        EXPECT_TRUE(session_->IsJoined("#chan"));
    }
}

TEST_F(ReconfigureTest, BeforeRegistrationTheNewChannelsWaitForIt)
{
    settings_.channels = {{"#chan", ""}};
    session_.emplace(settings_, bridge_, log_, now_);
    Reconfigure({{"#later", ""}});
    const auto before = Sent(seconds(1));
    EXPECT_EQ(std::count(before.begin(), before.end(), "JOIN #later"), 0);
    Feed(":irc.test CAP * LS :multi-prefix");
    Feed(":irc.test 001 cpbot :Welcome");
    const auto after = Sent(seconds(5));
    EXPECT_EQ(std::count(after.begin(), after.end(), "JOIN #later"), 1);
    EXPECT_EQ(std::count(after.begin(), after.end(), "JOIN #chan"), 0);
}

}  // namespace
}  // namespace biocompat::bot
