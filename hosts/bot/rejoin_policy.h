// When to JOIN each configured channel again. All are joined once the bot is
// registered. A kick (or a PART the bot did not ask for) is answered with a
// JOIN a few seconds later, soon enough to look like a bot that is back and
// late enough not to race the one who kicked it. A refusal that will not
// change at once (banned, invite only, wrong key, full, a registered nick
// needed) waits 30 s, then twice as long at each refusal in a row, up to 10
// minutes; joining resets it. A JOIN that gets no answer is sent again after
// a minute. Only the configured channels have a state here, so a server
// cannot make it grow.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/bot/bot_clock.h"
#include "hosts/bot/irc_message.h"

namespace biocompat::bot {

class RejoinPolicy {
public:
    struct Settings {
        Duration after_kick = seconds(4);
        Duration first_refusal = seconds(30);
        Duration longest_refusal = seconds(600);
        Duration no_answer = seconds(60);
    };

    RejoinPolicy() : RejoinPolicy(Settings{}) {}
    explicit RejoinPolicy(Settings settings) : settings_(settings) {}

    // A channel to keep joined, with its key (empty for none).
    void Add(std::string name, std::string key);
    // A channel no longer to keep joined (a reload took it out); its state goes.
    void Remove(std::string_view name);

    // Registered: every channel not joined is due at once.
    void Registered(TimePoint now);
    void Joined(std::string_view channel);
    // Kicked or parted by someone else; when the JOIN goes out again, if the
    // channel is one of ours.
    std::optional<TimePoint> Removed(std::string_view channel, TimePoint now);
    // A numeric that refuses a JOIN; when it goes out again, if the channel
    // is one of ours.
    std::optional<TimePoint> Refused(std::string_view channel, TimePoint now);

    // The JOIN lines due at now; they count as sent.
    std::vector<std::string> TakeDue(TimePoint now);
    // When TakeDue next has a line.
    std::optional<TimePoint> NextDue() const;

    // Whether a numeric is one that refuses a JOIN for a while.
    static bool IsRefusal(std::string_view command);

private:
    enum class State { Due, Sent, Joined };
    struct Channel {
        std::string name;
        std::string key;
        State state = State::Due;
        TimePoint due{};
        Duration refusal_wait{};  // zero until refused
    };

    Channel* Find(std::string_view name);

    Settings settings_;
    std::vector<Channel> channels_;
};

}  // namespace biocompat::bot
