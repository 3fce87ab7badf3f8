// Whom the plug-in serves next. It answers one request at a time and tells
// everyone else to wait; a request told so waits here and is handed to the
// plug-in when it is free again.
//
// Who asks is a person, not a nick: their account where the server says it,
// else their user@host (Asker::identity). The rank follows that identity
// through nick changes, and costs an attacker time, not a line: from first
// to last,
//   1. those the channel trusts (voice or more in a channel shared with the
//      bot);
//   2. those logged in to an account (unless turned off);
//   3. those settled in a channel shared with the bot (there when it joined,
//      or for some minutes before asking);
//   4. everyone else;
// and within a rank whoever was served least recently, then whoever asked
// first. Where a request was made (in private or in a channel) does not
// rank it. A place that frees goes to one refused lately who had no
// reading lately, before one who had, and among those to the one refused
// first who asks again.
//
// "Please wait" is a promise: a request is kept only if, at its place, its
// reading can begin within the wait, without breaking the promise made to
// any request kept before it, counting the time readings really take
// (ReadingTime). Worse ranks may fill only part of the wait,
// so that room is left for better ones that come later. A kept request is
// read unless its owner leaves; one not kept hears that the plug-in is busy
// (at most once a minute) and may ask again.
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
    // A kept request's reading begins within this of its first ask.
    Duration wait = std::chrono::seconds(120);
    // One reading, from its request to the next one's: three or four lines
    // more than 2 s apart, and the call that ends it.
    Duration reading_time = std::chrono::seconds(8);
    // "Had a reading lately", for hosts that treat repeat askers apart.
    Duration reading_cooldown = std::chrono::seconds(60);
    bool prefer_accounts = true;
    std::size_t most_waiting = 64;  // requests kept at most, whatever the wait
    // How often one who is not kept hears the plug-in's busy notice.
    Duration unkept_notice_every = std::chrono::seconds(60);
    // How long one refused a place who had no reading lately keeps the
    // places that free from those who had one: two asks of someone who
    // asks every 10 s.
    Duration passed_over = std::chrono::seconds(20);
};

// Who asks. Names are folded as the network folds them, by the host.
struct Asker {
    std::string origin;   // the network or connection the message came on
    std::string nick;     // the sender on that origin
    std::string account;  // empty: not logged in, or not known
    std::string place;    // the channel it was said in; empty for a private message
    // The person: "a:" and the account, else "h:" and the user@host; a host
    // that knows neither leaves it empty, and the nick stands in.
    std::string identity = {};
    std::string address = {};  // user@host, lowered: whose the nick is now
    bool trusted = false;      // voice or more in a channel shared with the bot
    bool settled = false;      // in a channel shared with the bot long enough

    // identity, or the nick where the host gave none.
    std::string Who() const { return identity.empty() ? "n:" + nick : identity; }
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
    // The names its answer goes to, as the network wrote them.
    std::string destination_name = {}, sender_name = {};
    std::chrono::steady_clock::time_point first_asked{};
    std::chrono::steady_clock::time_point asked{};  // the latest request
};

// What became of a request told to wait.
struct WaitVerdict {
    enum Outcome {
        Kept,         // kept, newly: tell them their place and the wait
        StillKept,    // kept already: it keeps its place, and costs no line
        NotKept,      // no room within the wait: the plug-in's own notice
        NotKeptQuiet  // the same, told so within the last minute
    } outcome = NotKept;
    std::size_t place = 0;                           // 1 = next, for one kept
    std::chrono::steady_clock::duration expected{};  // until its reading begins, for one kept
};

class FairShare {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    explicit FairShare(FairShareSettings settings = {}) : settings_(settings) {}

    // The plug-in began a reading for asker.
    void ReadingFor(const Asker& asker, TimePoint now);
    // From one reading begun to the next while others wait: the settings'
    // figure, or what the latest readings took if that is longer (a host's
    // send budget, and the notices it sends, make readings slower than the
    // plug-in's own pace). Places and promised waits are counted in it.
    Duration ReadingTime() const;

    // Whether a sender logged in to an account waits (and accounts go first).
    bool LoggedInWaits(TimePoint now);
    // Whether asker had a reading within the cooldown.
    bool HadReadingLately(const Asker& asker, TimePoint now) const;
    // Whether request comes from a newcomer: one who had no reading within
    // the cooldown and asked moments ago (as long as one reading takes),
    // whose reading should not wait for notices to others who had one.
    bool Newcomer(const WaitingRequest& request, TimePoint now) const;
    // Whether the request handed over next is a newcomer's.
    bool NewcomerNext(TimePoint now);
    // The plug-in told this request to wait. busy_for: how long the reading
    // under way may still take.
    WaitVerdict Wait(WaitingRequest request, TimePoint now, Duration busy_for);
    // A message from asker is about to go to a plug-in that may be free:
    // whether a waiting request should be handed over first, since asker
    // does not come before it.
    bool WaitingGoFirst(const Asker& asker, TimePoint now);
    // The request to hand to the plug-in now that it is free, taken out.
    std::optional<WaitingRequest> TakeNext(TimePoint now);
    // A request handed over that the plug-in told to wait again: back in its
    // place, without a second notice.
    void PutBack(WaitingRequest request);
    // Forgets the request of asker, if one waits (a sender now ignored, or
    // gone).
    void Forget(const Asker& asker);
    // The plug-in's notice to asker, not kept, could not go within its time
    // and was dropped: asker counts as never told, and their next ask may
    // be told again. (A kept request whose notice was lost stays in its
    // place and is read: better than asking again, and nothing was
    // promised.)
    void NoticeLost(const Asker& asker);
    // Forgets whatever came from origin (a connection that ended).
    void ForgetOrigin(std::string_view origin);
    // The requests waiting, in the order they will be served.
    std::vector<const WaitingRequest*> InOrder(TimePoint now);
    // Each waiting request, to change its names (a rename) or drop it.
    template <typename Visit>
    void ForEachWaiting(Visit visit)
    {
        for (auto request = waiting_.begin(); request != waiting_.end();)
            request = visit(*request) ? std::next(request) : waiting_.erase(request);
    }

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
    std::size_t readings_tracked() const { return served_.size(); }
    std::size_t refusals_tracked() const { return passed_over_.size(); }

private:
    struct Rank {
        int level;  // 0 trusted, 1 logged in, 2 settled, 3 everyone else
        TimePoint last_served;
        TimePoint first_asked;
        bool operator<(const Rank& other) const;
    };

    Rank RankOf(const Asker& asker, TimePoint first_asked) const;
    Rank RankOf(const WaitingRequest& request) const { return RankOf(request.asker, request.first_asked); }
    std::optional<TimePoint> LastServed(const Asker& asker) const;
    // How much of the wait a request of this level may be promised.
    Duration Share(int level) const;
    // Whether one who had no reading lately was refused a place within
    // settings_.passed_over, and has not been kept since.
    bool PassedOverLately(TimePoint now);
    // Whether another of the same rank level with no reading lately,
    // refused lately and asking again, has been refused since before the
    // one of key.
    bool RefusedBefore(const std::string& key, int level, TimePoint now);
    // Notes a refusal of key, bounded as the other records are.
    void NoteRefusal(const std::string& key, int level, TimePoint now);
    void DropStale(TimePoint now);
    // The waiting request served first, or end().
    std::vector<WaitingRequest>::iterator Best(TimePoint now);
    void NoteUnkeptNotice(const std::string& key, TimePoint now);

    FairShareSettings settings_;
    Expired expired_;
    std::vector<WaitingRequest> waiting_;  // small: a linear search is the fastest
    // Readings begun, by origin and identity, the latest time; oldest first.
    std::unordered_map<std::string, TimePoint> served_;
    std::deque<std::pair<std::string, TimePoint>> served_order_;
    // When those not kept were last told the plug-in is busy.
    std::unordered_map<std::string, TimePoint> unkept_told_;
    std::deque<std::pair<std::string, TimePoint>> unkept_order_;
    // Who had no reading lately and was refused a place: when last, since
    // when (asking again and again), and at which rank level.
    struct Refusal {
        TimePoint latest, first;
        int level;
    };
    std::unordered_map<std::string, Refusal> passed_over_;
    std::deque<std::pair<std::string, TimePoint>> passed_over_order_;
    // The latest gaps between readings begun back to back (someone waited
    // as the first began), and when the latest began.
    static constexpr std::size_t GapsKept = 8;
    std::deque<Duration> gaps_;
    std::optional<TimePoint> last_begun_;
    bool waited_at_last_begun_ = false;
};

}  // namespace biocompat::host
