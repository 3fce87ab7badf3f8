// The session with the real plug-in on a fake clock, against a scripted
// server that counts targets as the largest networks' server software does
// with its default rules: a few new targets, one more a minute, the latest
// five who messaged the bot free to answer, a voiced channel and whoever
// shares one free, 707 past that; a channel flooded by its users refuses
// everyone's lines with the throttle notice. The loop is driven as the bot's
// own is: it wakes only when the session says, or when a line comes.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <set>

#include "hosts/bot/irc/refusals.h"
#include "plugin_session.h"

namespace biocompat::bot {
namespace {

using biocompat::testing::BusyNotice;
using biocompat::testing::ExampleReading;
using biocompat::testing::ExampleRequest;
using plugin_session::ReadingsBegun;

class TargetChangeServer {
public:
    struct Settings {
        int free_at_start = 10;        // 4 for an address flagged for excessive target change
        std::set<std::string> voiced;  // channels where the bot holds voice
    };
    TargetChangeServer(Settings settings, TimePoint now) : settings_(std::move(settings)), last_clear_(now)
    {
        used_ = Slots - settings_.free_at_start;
    }

    void Member(const std::string& nick, const std::string& channel) { channels_of_[nick].insert(channel); }
    // nick messaged the bot privately: one of its reply slots.
    void MessagedBy(const std::string& nick)
    {
        replies_.push_back(nick);
        if (replies_.size() > ReplySlots) replies_.pop_front();
    }
    // A user's line to channel, for its flood count.
    void UserSaid(const std::string& channel, TimePoint now) { Flood(channel, now, 1); }

    // The refusal of a line of the bot's to target, if it is refused.
    std::optional<std::string> Refusal(const std::string& target, TimePoint now)
    {
        const bool channel = target.starts_with('#');
        if (channel && settings_.voiced.contains(target)) return std::nullopt;
        if (channel && Flood(target, now, 1) > FloodLines)
            return ":irc.test NOTICE cpbot :*** Message to " + target + " throttled due to flooding";
        if (!channel && SharesVoicedChannel(target)) return std::nullopt;
        if (std::find(recent_.begin(), recent_.end(), target) != recent_.end() ||
            std::find(replies_.begin(), replies_.end(), target) != replies_.end())
            return std::nullopt;
        if (const auto minutes = (now - last_clear_) / seconds(60); minutes > 0) {
            used_ = std::max(0, used_ - static_cast<int>(minutes));
            last_clear_ = now;
        } else if (used_ >= Slots) {
            return ":irc.test 707 cpbot " + target + " :Targets changing too fast, message dropped";
        }
        recent_.push_back(target);
        if (recent_.size() > Slots) recent_.pop_front();
        ++used_;
        return std::nullopt;
    }

private:
    static constexpr int Slots = 10;
    static constexpr std::size_t ReplySlots = 5;
    static constexpr int FloodLines = 8;  // lines a channel takes at once, one more a second

    bool SharesVoicedChannel(const std::string& nick) const
    {
        const auto found = channels_of_.find(nick);
        if (found == channels_of_.end()) return false;
        return std::any_of(found->second.begin(), found->second.end(),
                           [&](const std::string& channel) { return settings_.voiced.contains(channel); });
    }
    int Flood(const std::string& channel, TimePoint now, int lines)
    {
        auto& [count, since] = flood_[channel];
        const auto elapsed = static_cast<int>((now - since) / seconds(1));
        count = std::max(0, count - elapsed) + lines;
        if (elapsed > 0) since = now;
        return count;
    }

    Settings settings_;
    int used_;
    TimePoint last_clear_;
    std::deque<std::string> recent_;   // targets messaged lately: again costs nothing
    std::deque<std::string> replies_;  // the reply slots
    std::map<std::string, std::set<std::string>> channels_of_;
    std::map<std::string, std::pair<int, TimePoint>> flood_;
};

class TargetChangeTest : public plugin_session::PluginSessionTest {
protected:
    struct Ask {
        TimePoint at;
        std::string nick, place;  // place: a channel, or the nick for a private ask
    };

    // Runs the session as the bot's loop does until end: it wakes when the
    // session says (or its log), or when the script has a line for it; every
    // line sent goes past the server, whose refusal comes back at once.
    void Play(std::vector<Ask> asks, std::vector<std::pair<TimePoint, std::string>> chatter, TimePoint end)
    {
        std::size_t next_ask = 0, next_chat = 0;
        for (;;) {
            TimePoint wake = session_->NextWake(now_);
            TimePoint scripted = end;
            if (next_ask < asks.size()) scripted = std::min(scripted, asks[next_ask].at);
            if (next_chat < chatter.size()) scripted = std::min(scripted, chatter[next_chat].first);
            if (std::min(wake, scripted) >= end) break;
            const std::size_t begun = ReadingsBegun.size();
            if (wake <= scripted) {
                now_ = std::max(wake, now_);
                timer_wakes_.push_back(now_);
            } else {
                now_ = scripted;
                while (next_ask < asks.size() && asks[next_ask].at <= now_) {
                    const Ask& ask = asks[next_ask++];
                    const bool in_private = ask.place == ask.nick;
                    if (in_private)
                        server_->MessagedBy(ask.nick);
                    else
                        server_->UserSaid(ask.place, now_);
                    Feed(":" + ask.nick + "!~u@" + ask.nick + ".example PRIVMSG " +
                         (in_private ? "cpbot" : ask.place) + " :" + ExampleRequest);
                }
                while (next_chat < chatter.size() && chatter[next_chat].first <= now_) {
                    const std::string& channel = chatter[next_chat++].second;
                    server_->UserSaid(channel, now_);
                    Feed(":chatter!~c@chatter.example PRIVMSG " + channel + " :what a day");
                }
            }
            biocompat::testing::SetClock(PluginMilliseconds());
            session_->OnTick(now_);
            for (std::size_t i = begun; i < ReadingsBegun.size(); ++i)
                begun_.emplace_back(ReadingsBegun[i], now_);
            while (auto line = session_->NextLine(now_)) {
                sent_.push_back({*line, now_});
                const std::string target(LineTarget(*line));
                if (target.empty()) continue;
                if (auto refusal = server_->Refusal(target, now_)) {
                    refusals_.push_back(*refusal);
                    Feed(*refusal);
                } else {
                    delivered_.push_back({*line, now_});
                }
            }
            log_marks_.emplace_back(log_.lines().size(), now_);
        }
        now_ = end;
    }

    // Whether the log took a line that holds text in [from, to), at any level.
    bool Logged(const std::string& text, TimePoint from, TimePoint to) const
    {
        std::size_t first = 0;
        for (const auto& [lines, at] : log_marks_) {
            if (at >= to) break;
            if (at >= from)
                for (std::size_t i = first; i < lines; ++i)
                    if (log_.lines()[i].text.find(text) != std::string::npos) return true;
            first = lines;
        }
        return false;
    }

    // Whether a line that starts so was delivered to target in [from, to).
    bool Delivered(const std::string& target, const std::string& text, TimePoint from, TimePoint to) const
    {
        const std::string line = (text == BusyNotice ? "NOTICE " : "PRIVMSG ") + target + " :" + text;
        return std::any_of(delivered_.begin(), delivered_.end(), [&](const Sent& sent) {
            return sent.line == line && sent.at >= from && sent.at < to;
        });
    }
    // The wake-ups of the busiest second, for a failure's message.
    std::string WakesText() const
    {
        std::string text;
        int most = 0;
        for (auto first = timer_wakes_.begin(); first != timer_wakes_.end(); ++first) {
            const auto last = std::lower_bound(first, timer_wakes_.end(), *first + seconds(1));
            if (last - first <= most) continue;
            most = static_cast<int>(last - first);
            text.clear();
            for (auto at = first; at != last; ++at)
                text += std::to_string(plugin_session::Milliseconds(*at)) + " ";
        }
        return text;
    }
    // The most wake-ups in any one second.
    int MostWakesInASecond() const
    {
        int most = 0;
        for (auto first = timer_wakes_.begin(); first != timer_wakes_.end(); ++first) {
            const auto last = std::lower_bound(first, timer_wakes_.end(), *first + seconds(1));
            most = std::max(most, static_cast<int>(last - first));
        }
        return most;
    }

    std::optional<TargetChangeServer> server_;
    std::vector<Sent> delivered_;
    std::vector<std::string> refusals_;
    std::vector<TimePoint> timer_wakes_;
    std::vector<std::pair<std::size_t, TimePoint>> log_marks_;  // the log's length after each wake-up
    std::vector<std::pair<std::string, TimePoint>> begun_;      // whose reading began, when
};

// 30 users, each in one of 12 channels, ask twice, 4 s apart in all (the
// second round after the first round's requests have expired), in their
// channel or in private; #c10 and #c11 are flooded by chatter for a while. Without
// voice, with voice everywhere, and from an address the server flagged
// (4 targets to start with): every ask gets its reading, a busy notice, or a
// line in the log that says why not (a refusal by the server, a notice held
// back, a request that expired); the busy notice is never held back from
// whoever just messaged the bot; and the loop wakes fewer than 5 times in
// any second.
TEST_F(TargetChangeTest, EveryAskGetsAReadingANoticeOrALoggedReasonAndTheLoopStaysCalm)
{
    std::vector<std::string> channels;
    for (int i = 0; i < 12; ++i) channels.push_back("#c" + std::to_string(i));
    struct Row {
        const char* name;
        int free_at_start;
        bool voiced;
    };
    const Row rows[] = {{"no voice", 10, false}, {"voice in every channel", 10, true}, {"flagged", 4, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        End();
        Begin({}, "multi-prefix", channels);
        for (const std::string& channel : channels)
            Feed(":irc.test 353 cpbot = " + channel + " :" + (row.voiced ? "+" : "") + "cpbot");
        log_.Clear();
        sent_.clear();
        delivered_.clear();
        refusals_.clear();
        timer_wakes_.clear();
        log_marks_.clear();
        begun_.clear();
        server_.emplace(
            TargetChangeServer::Settings{row.free_at_start,
                                         row.voiced ? std::set<std::string>(channels.begin(), channels.end())
                                                    : std::set<std::string>{}},
            now_);
        const TimePoint begin = now_;
        std::vector<Ask> asks;
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 30; ++i) {
                const std::string nick = "u" + std::to_string(i);
                const bool in_private = round == 0 ? i % 3 == 2 : i % 3 == 0;
                asks.push_back({begin + seconds(130 * round + 4 * i), nick,
                                in_private ? nick : channels[static_cast<std::size_t>(i % 12)]});
            }
        std::sort(asks.begin(), asks.end(), [](const Ask& a, const Ask& b) { return a.at < b.at; });
        for (int i = 0; i < 30; ++i)
            server_->Member("u" + std::to_string(i), channels[static_cast<std::size_t>(i % 12)]);
        // #c11 and #c10 are flooded by chatter, 3 lines a second, for the
        // first 330 s: whatever the bot says there then is throttled.
        std::vector<std::pair<TimePoint, std::string>> chatter;
        for (int tenth = 0; tenth < 3300; tenth += 3) {
            chatter.emplace_back(begin + milliseconds(100 * tenth), "#c11");
            chatter.emplace_back(begin + milliseconds(100 * tenth + 50), "#c10");
        }
        const TimePoint last_ask = asks.back().at;
        Play(asks, chatter, last_ask + seconds(150));

        int readings = 0, notices = 0, explained = 0, nothing = 0;
        for (std::size_t k = 0; k < asks.size(); ++k) {
            const Ask& ask = asks[k];
            SCOPED_TRACE(ask.nick + " in " + ask.place + " at " +
                         std::to_string((ask.at - begin) / milliseconds(1)) + " ms");
            TimePoint until = now_;
            for (std::size_t later = k + 1; later < asks.size(); ++later)
                if (asks[later].nick == ask.nick) {
                    until = asks[later].at;
                    break;
                }
            const bool reading = std::any_of(begun_.begin(), begun_.end(), [&](const auto& begun) {
                return begun.first == ask.nick && begun.second >= ask.at && begun.second < until;
            });
            const bool notice = Delivered(ask.nick, BusyNotice, ask.at, until);
            const bool why = Logged("refused our reply to " + ask.place + " ", ask.at, until) ||
                             Logged("no busy notice to " + ask.nick + ":", ask.at, until) ||
                             Logged("waiting request of " + ask.nick + " ", ask.at, until) ||
                             Logged("a request not kept:", ask.at, until);
            readings += reading;
            notices += !reading && notice;
            explained += !reading && !notice && why;
            nothing += !reading && !notice && !why;
            EXPECT_TRUE(reading || notice || why) << "got nothing, and the log does not say why";
            if (ask.place == ask.nick) {
                EXPECT_FALSE(Logged("no busy notice to " + ask.nick + ": the server limits", ask.at,
                                    ask.at + seconds(10)))
                    << "a notice to one who just messaged the bot costs no target";
            }
        }
        if (row.voiced) {
            EXPECT_TRUE(refusals_.empty()) << refusals_.front();
        }
        // A few a second at most: the end of a reading is polled three
        // times in 100 ms, and a message or a queued line may fall beside it.
        const int wakes = MostWakesInASecond();
        EXPECT_LT(wakes, 5) << WakesText();
        std::size_t targets_refused = 0, throttled = 0;
        for (const std::string& refusal : refusals_) {
            targets_refused += refusal.find(" 707 ") != std::string::npos;
            throttled += refusal.find("throttled") != std::string::npos;
        }
        std::printf(
            "%s: asks %zu: readings %d, busy notices %d, explained in the log %d, nothing %d; "
            "refused: 707 %zu, throttled %zu; most wake-ups in a second %d, %zu in %lld s\n",
            row.name, asks.size(), readings, notices, explained, nothing, targets_refused, throttled, wakes,
            timer_wakes_.size(), static_cast<long long>((now_ - begin) / seconds(1)));
    }
}

}  // namespace
}  // namespace biocompat::bot
