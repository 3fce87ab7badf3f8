// Whom the plug-in serves next. It answers one request at a time and tells
// everyone else to wait; a request that got that notice waits here (one per
// sender, the latest replacing the earlier, a bounded few, forgotten after a
// while) and is handed to the plug-in when it is free again, so that the one
// who asks just after a reading ends does not always win.
//
// The order, from first to last:
//   1. senders who had no reading in the last cooldown before those who had;
//   2. senders logged in to an account before those who are not (unless
//      turned off);
//   3. senders seen chatting in the channel before their first request before
//      those never seen;
//   4. the order in which they first asked.
//
// One FairShare serves a plug-in, so a host with several networks keeps one
// for all of them: each request carries an origin, opaque here, that says
// where its answer goes. Plain C++ fed a clock value; every record is bounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hosts/common/plugin_library.h"
#include "hosts/common/reply_line.h"

namespace biocompat::host {

struct FairShareSettings {
    using Duration = std::chrono::steady_clock::duration;
    std::size_t capacity = 16;                  // requests waiting at most
    Duration wait = std::chrono::seconds(120);  // a request older than this is forgotten
    Duration reading_cooldown = std::chrono::seconds(60);
    bool prefer_accounts = true;
    std::size_t seen_capacity = 4096;  // senders remembered as seen chatting
};

// Who asks. Names are folded as the network folds them, by the host.
struct Asker {
    std::string origin;   // the network or connection the message came on
    std::string nick;     // the sender on that origin
    std::string account;  // empty: not logged in, or not known
    std::string place;    // the channel it was said in; empty for a private message
};

// A plug-in call that keeps its own strings.
struct StoredCall {
    std::string text, destination, sender, command, user_host, prefix;

    static StoredCall From(const PluginCall& call);
    PluginCall View() const { return {text, destination, sender, command, user_host, prefix}; }
};

struct WaitingRequest {
    Asker asker;
    StoredCall call;
    std::string context = {};  // whatever else the host needs to answer it, opaque here
    // The names its answer goes to, as the network wrote them.
    std::string destination_name = {}, sender_name = {};
    std::chrono::steady_clock::time_point first_asked{};
    std::chrono::steady_clock::time_point asked{};  // the latest request
    bool seen = false;                              // chatted in its place before asking
};

class FairShare {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit FairShare(FairShareSettings settings = {}) : settings_(settings) {}

    // Plain chat from asker in its place: it counts as seen there.
    void Chatted(const Asker& asker, TimePoint now);
    // The plug-in began a reading for asker.
    void ReadingFor(const Asker& asker, TimePoint now);

    // Whether a sender logged in to an account waits (and accounts go first).
    bool LoggedInWaits(TimePoint now);
    // Whether asker had a reading within the cooldown.
    bool HadReadingLately(const Asker& asker, TimePoint now) const { return Cooled(asker, now); }
    // Whether request comes from a newcomer: one who had no reading within
    // the cooldown and asked moments ago (as long as one reading takes),
    // whose reading should not wait for notices to others who had one.
    bool Newcomer(const WaitingRequest& request, TimePoint now) const;
    // Whether the request handed over next is a newcomer's.
    bool NewcomerNext(TimePoint now);
    // The plug-in told this request to wait: it waits here. Whether the busy
    // notice should go out: once for each sender while it waits (also when
    // the list, full of senders before it, could not keep it).
    bool Wait(WaitingRequest request, TimePoint now);
    // A message from asker is about to go to a plug-in that may be free:
    // whether a waiting request should be handed over first, since asker
    // does not come before it.
    bool WaitingGoFirst(const Asker& asker, TimePoint now);
    // The request to hand to the plug-in now that it is free, taken out.
    std::optional<WaitingRequest> TakeNext(TimePoint now);
    // A request handed over that the plug-in told to wait again: back in its
    // place, without a second notice.
    void PutBack(WaitingRequest request);
    // Forgets the request of asker, if one waits (a sender now ignored).
    void Forget(const Asker& asker);
    // Forgets whatever came from origin (a connection that ended).
    void ForgetOrigin(std::string_view origin);

    // The requests forgotten for their age since the last call: how many,
    // and who asked the latest of them (at most MaxExpiredNamed), for the
    // host's log.
    struct Expired {
        std::size_t count = 0;
        std::vector<Asker> latest;
    };
    static constexpr std::size_t MaxExpiredNamed = 16;
    Expired TakeExpired() { return std::exchange(expired_, Expired{}); }

    // The requests waiting, stale ones dropped first.
    std::size_t Waiting(TimePoint now);
    // Whether nothing waits, stale or not.
    bool empty() const { return waiting_.empty(); }
    std::size_t seen_tracked() const { return seen_.size(); }
    std::size_t readings_tracked() const { return readings_.size(); }

private:
    struct Rank {
        bool cooled, no_account, unseen;
        TimePoint first_asked;
        bool operator<(const Rank& other) const;
        bool SameClassOrBetter(const Rank& other) const;
    };

    Rank RankOf(const Asker& asker, bool seen, TimePoint first_asked, TimePoint now) const;
    Rank RankOf(const WaitingRequest& request, TimePoint now) const;
    bool Cooled(const Asker& asker, TimePoint now) const;
    bool Seen(const Asker& asker) const;
    void DropStale(TimePoint now);
    // The waiting request served first, or end().
    std::vector<WaitingRequest>::iterator Best(TimePoint now);

    FairShareSettings settings_;
    Expired expired_;
    std::vector<WaitingRequest> waiting_;  // small: a linear search is the fastest
    // Seen chatting: origin, place and nick, oldest first, bounded.
    std::unordered_map<std::string, TimePoint> seen_;
    std::deque<std::string> seen_order_;
    // Readings begun within the cooldown, by "n:" nick and "a:" account.
    std::unordered_map<std::string, TimePoint> readings_;
    std::deque<std::pair<std::string, TimePoint>> readings_order_;
};

}  // namespace biocompat::host
