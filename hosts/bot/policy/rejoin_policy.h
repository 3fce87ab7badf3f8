// When to JOIN each configured channel. All are joined once the server has
// said what it supports (ISUPPORT, right after 001), in as few lines as fit,
// the channels with keys first ("JOIN #a,#b,#c keyA,keyB"), and no more of
// them than its CHANLIMIT (or MAXCHANNELS) allows; the ones left out are
// named in the log once. A kick (or a PART the bot did not ask for) is
// answered with a JOIN 4 s later, soon enough to look like a bot that is
// back and late enough not to race the one who kicked it; while kicks come
// within a minute of getting in, each wait is twice the last, up to 10
// minutes. A refusal that will not change at once (banned, invite only, wrong
// key, full, a registered nick needed) waits 30 s, then twice as long at each
// refusal in a row, up to 10 minutes. Both start again once the bot has
// stayed 10 minutes in the channel. "Too many channels" (405) is not asked
// again until the bot leaves a channel. A JOIN that gets no answer is sent
// again after a minute. Only the configured channels have a state here, so a
// server cannot make it grow.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/bot/irc/irc_message.h"

namespace biocompat::bot {

class RejoinPolicy {
public:
    struct Settings {
        Duration after_kick = seconds(4);
        Duration longest_kick = seconds(600);
        Duration kicked_soon = seconds(60);  // a kick this soon after joining doubles the next wait
        Duration first_refusal = seconds(30);
        Duration longest_refusal = seconds(600);
        Duration settled = seconds(600);  // this long in a channel starts the waits again
        Duration no_answer = seconds(60);
        // How long after 001 the JOINs wait for ISUPPORT when nothing else
        // shows it is over.
        Duration isupport = seconds(2);
    };

    RejoinPolicy() : RejoinPolicy(Settings{}) {}
    explicit RejoinPolicy(Settings settings) : settings_(settings) {}

    // A channel to keep joined, with its key (empty for none).
    void Add(std::string name, std::string key);
    // A channel no longer to keep joined (a reload took it out); its state goes.
    void Remove(std::string_view name);
    // The same for many at once, by their IrcLower names: one pass, however many.
    void RemoveAll(const std::unordered_set<std::string>& lower_names);

    // Registered: every channel not joined is due once ISUPPORT is over.
    void Registered(TimePoint now);
    // The parameters of a 005 line (the nick first): CHANLIMIT, MAXCHANNELS.
    void Isupport(const std::vector<std::string>& params);
    // A line after 001 that is not 002 to 005: ISUPPORT is over.
    void IsupportOver(TimePoint now);
    bool awaiting_isupport() const { return awaiting_isupport_; }

    void Joined(std::string_view channel, TimePoint now);
    // Kicked or parted by someone else; when the JOIN goes out again, if the
    // channel is one of ours.
    std::optional<TimePoint> Removed(std::string_view channel, TimePoint now);
    // A numeric that refuses a JOIN; when it goes out again, if the channel
    // is one of ours and that is known (not for 405).
    std::optional<TimePoint> Refused(std::string_view channel, std::string_view numeric, TimePoint now);

    // Whether a JOIN to channel went out and has had no answer yet.
    bool IsAwaitingAnswer(std::string_view channel) const;

    // A JOIN line went to the server at now: its answer is awaited from now.
    void LineSent(std::string_view line, TimePoint now);
    // A JOIN line taken back before it went: its channels are due at now.
    void LineTakenBack(std::string_view line, TimePoint now);
    // The JOIN lines due at now, as few as fit; they count as sent.
    std::vector<std::string> TakeDue(TimePoint now);
    // When TakeDue next has a line.
    std::optional<TimePoint> NextDue() const;
    // Once per connection, the line saying which channels the server's
    // limit left out.
    std::optional<std::string> TakeLeftOut();

    // Whether a numeric is one that refuses a JOIN for a while.
    static bool IsRefusal(std::string_view command);
    // The channels a JOIN or PART line lists.
    static std::vector<std::string_view> ListedChannels(std::string_view line);
    // The PART lines for channels, as few as fit ("PART #a,#b,#c").
    static std::vector<std::string> PartLines(const std::vector<std::string>& channels);

private:
    enum class State { Due, Sent, Joined, WaitingForRoom, LeftOut };
    struct Channel {
        std::string name;
        std::string key;
        State state = State::Due;
        TimePoint due{};
        Duration refusal_wait{};  // zero until refused
        Duration kick_wait{};     // zero until kicked
        std::optional<TimePoint> joined_at;
    };

    Channel* Find(std::string_view name);
    const Channel* Find(std::string_view name) const;
    void ApplyLimits();
    void Reindex();

    Settings settings_;
    std::vector<Channel> channels_;                       // in the order configured
    std::unordered_map<std::string, std::size_t> index_;  // IrcLower name to its place in channels_
    bool awaiting_isupport_ = false;
    std::map<char, std::size_t> limits_;  // by the channel's first character
    std::optional<std::size_t> max_channels_;
    std::optional<std::string> left_out_;
};

}  // namespace biocompat::bot
