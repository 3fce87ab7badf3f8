// The one driver of the plug-in that every host shares: it makes the Answer
// calls, keeps the idle schedule, the waiting list and its order, knows whose
// reading is under way, and says when the next line of a reading may go.
//
// Whose reading it is, is known from the plug-in's own rules, not guessed
// from where its lines go. A message is a request when the plug-in's own
// command test takes it (after its formatting strip). A call for a message
// never releases a queued line. So a request whose call returns nothing was
// accepted and began a reading, which is its sender's, and every line the
// plug-in releases after it, until the next accepted request, is that
// reading's. A request answered with the busy notice began nothing; any other
// line is the reply to that request alone (a usage or date error).
//
// Each request carries the names its answer goes to, as the network wrote
// them, and where it came from (its route: a network or connection); a
// reading's lines go there, never to a name looked up later. Names are
// folded and channels told as each route's network says (NetworkNames).
//
// Plain C++ fed a clock value; the host sends the lines it is given and, if
// it says so in the settings, reports when a reading's line has gone out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/common/fair_share.h"
#include "hosts/common/idle_schedule.h"
#include "hosts/common/network_names.h"
#include "hosts/common/plugin_library.h"
#include "hosts/common/reply_line.h"

namespace biocompat::host {

// Whether the plug-in takes text for a request: cut to the 255 bytes it
// reads, stripped of formatting, then its command test. Windows-1251.
bool IsPluginRequest(std::string_view text);

struct DriverSettings {
    FairShareSettings fair = {};
    // The host reports each line of a reading that has gone out (LineSent):
    // the next is given to the host only then, and LineGap after it, so that
    // a program's own queue cannot bunch a reading's lines up. The plug-in is
    // still called at its own pace (the call that ends a reading must not
    // wait for the host's queue); what it releases early waits here.
    bool host_reports_sent = false;
    // How many readings may go out at the same time (0: one for each copy
    // of the plug-in), for a host whose budget carries fewer: past that, the
    // next reading begins as one ends, on the copy that can give its first
    // line at once.
    std::size_t streams = 0;
};

// A message to the plug-in. The first six are what the plug-in is given, in
// Windows-1251; the names after them are the same names as the network
// wrote them, which the answer goes to (empty: the same as given).
struct DriverMessage {
    std::string_view route;  // the network or connection it came on
    std::string_view text = {}, destination = {}, sender = {}, user_host = {}, prefix = {};
    std::string_view command = "PRIVMSG";
    std::string_view destination_name = {}, sender_name = {};
    std::string_view account = {};  // the sender's account, where known
    // What the host knows of the sender for the fair share: voice or more
    // in a channel shared with it, and long enough in one.
    bool trusted = false, settled = false;
};

enum class LineRole {
    Reply,       // the plug-in's one-line answer to a message (a usage or date error)
    BusyNotice,  // the plug-in's "please wait" to a request it did not take
    Reading,     // a line of a reading
};

// A line for the host to send.
struct DriverLine {
    LineRole role = LineRole::Reply;
    std::string route = {};   // where it goes out; never empty
    std::string target = {};  // the network's own name for whom it goes to
    // The plug-in's line as it wrote it, and its parts; a line in neither
    // of the plug-in's forms has no parts, and is sent as the host sees fit.
    std::string plugin_line = {};
    std::optional<ReplyLine> parsed = {};
    Asker owner = {};             // whose request it answers
    std::string owner_name = {};  // the owner's nick as the network wrote it
    // target is the plug-in's own, in Windows-1251: it named no one the
    // request came with (a plug-in other than ours), and the host checks it.
    bool plugin_named = false;
    bool first = false;  // a reading's first line
    bool again = false;  // a busy notice to one who had a reading lately
    // A busy notice to a request the fair share keeps: with its place and
    // the expected wait in the text. Not kept: the plug-in's own notice.
    bool kept = false;
};

// What became of a message.
enum class MessageOutcome {
    Chat,          // not a request: the plug-in said nothing
    Answered,      // a request answered with one line (an error or usage)
    ReadingBegun,  // a request that began a reading: its owner's
    Busy,          // a request told to wait: it waits in the fair share
};

struct MessageResult {
    MessageOutcome outcome = MessageOutcome::Chat;
    std::vector<DriverLine> lines;            // the reply or busy notice (once per waiting sender)
    std::optional<WaitVerdict> verdict = {};  // for a request told to wait
};

// A reading begun, for hosts that treat its owner specially until its
// first line is out.
struct BegunReading {
    Asker owner = {};
    bool newcomer = false;  // FairShare::Newcomer, for one handed over from the waiting list
};

class PluginDriver {
public:
    using Clock = IdleSchedule::Clock;
    using TimePoint = IdleSchedule::TimePoint;
    // From a reading's line sent to the next one asked for: just past the
    // plug-in's own 2000 ms.
    static constexpr auto LineGap = std::chrono::milliseconds(2050);
    // A line reported neither sent nor lost in this long never will be.
    static constexpr auto GiveUpWaiting = std::chrono::seconds(60);

    // loaded: when the plug-in was loaded. It may hold lines of a reading
    // begun before this driver (the library stayed in the process): the
    // first idle call is due at once, and those lines go nowhere.
    PluginDriver(AnswerCall answer, TimePoint loaded, DriverSettings settings = {});
    // The same with several copies of the plug-in, each loaded apart and so
    // with a queue of its own: up to that many readings at once, never two
    // to one target interleaved, each target's lines more than 2 s apart.
    PluginDriver(std::vector<AnswerCall> answers, TimePoint loaded, DriverSettings settings = {});

    // How route's network names things (from its ISUPPORT).
    void SetNames(const std::string& route, const NetworkNames& names) { names_[route] = names; }
    const NetworkNames& NamesOf(std::string_view route) const;
    // Who a message's sender is, as the fair share ranks them.
    Asker AskerOf(const DriverMessage& message) const;

    // A message for the plug-in (a channel or private message), whose
    // waiting requests that go before it, if the plug-in is free, go first:
    // handed over now if the host has room for a first line (room_at), else
    // the message is a request that waits behind them, told so at once.
    MessageResult OnMessage(const DriverMessage& message, TimePoint now, TimePoint room_at = {});
    // The idle call, if one is due, then the waiting request handed over if
    // the plug-in is free; nothing before room_at, when the host has room for
    // a line it may bring. line_room_at, where the host sends a reading's
    // later lines ahead of other lines: when it has room for one of those
    // (the idle call of a copy whose reading has given its first line);
    // none: room_at.
    std::vector<DriverLine> OnIdle(TimePoint now, TimePoint room_at = {},
                                   std::optional<TimePoint> line_room_at = std::nullopt);
    // When OnIdle is next due; nothing while no answer is on its way and no
    // one waits.
    std::optional<TimePoint> NextIdle(TimePoint room_at = {},
                                      std::optional<TimePoint> line_room_at = std::nullopt) const;
    // A reading's line that OnIdle gave has gone out (host_reports_sent):
    // the next one may be due sooner than NextIdle said before.
    void LineSent(TimePoint now);

    // nick on route is now new_name (the plug-in's form: new_plugin_name):
    // whatever waits for that person, and the private reading going to
    // them, follow.
    void Renamed(std::string_view route, std::string_view old_name, std::string_view new_name,
                 std::string_view new_plugin_name);
    // nick left route's network (QUIT): its request waits no more, and no
    // more of a private reading goes to the name, whoever takes it next.
    void Left(std::string_view route, std::string_view name);

    // route stops (a lost connection, an unload): the reading going out
    // there sends nothing more, and what waits from there is forgotten.
    void EndRoute(std::string_view route);
    // Lines may wait in the plug-in that nobody asked for (while the host was
    // away): ask at once.
    void Resume(TimePoint now);
    // asker's waiting request is dropped (a sender now ignored).
    void Forget(const Asker& asker) { fair_.Forget(asker); }

    // Whether a reading may still be on its way (an idle schedule runs, or
    // lines wait here).
    bool answering() const;
    // The owner of the reading under way; nothing while none is, or it is
    // one begun before this driver or by no request it saw.
    const Asker* reading_owner() const;
    // The reading begun since the last call, if any.
    std::optional<BegunReading> TakeBegun() { return std::exchange(begun_, std::nullopt); }
    FairShare& fair() { return fair_; }
    std::size_t waiting(TimePoint now) { return fair_.Waiting(now); }

private:
    // Where a request's answer goes, pinned when it came.
    struct Pinned {
        std::string route = {}, destination_name = {}, sender_name = {};
        std::string plugin_destination = {}, plugin_sender = {};  // as the plug-in got them
        bool channel = false;  // the plug-in answers in the channel, not privately
        Asker asker = {};
    };
    struct Reading {
        std::optional<Pinned> pinned = {};  // none: begun unseen, its lines go nowhere
        int released = 0;
        TimePoint begun{};
        std::string target = {};   // route and folded name its lines go to
        std::uint64_t number = 0;  // in the order readings began
    };
    // One loaded copy of the plug-in, and what the driver knows of it.
    struct Instance {
        AnswerCall answer;
        IdleSchedule schedule;
        bool busy = false;  // it said so, or began or released a reading, since it was last free
        std::optional<Reading> reading = {};  // the latest reading, until the schedule settles
        // Lines it released that may not go yet: a reading begun before it
        // goes to the same target, or that target had a line moments ago.
        std::deque<DriverLine> pending = {};
        std::vector<std::string> pending_targets = {};
        std::vector<std::uint64_t> pending_readings = {};
        // A hand-over told to wait: busy with something it did not say; none
        // is tried again before this.
        TimePoint retry_at{};
    };

    // How long until a kept request's reading may begin.
    IdleSchedule::Clock::duration BusyFor(TimePoint now) const;
    // folded_name now belongs to the one at address (empty: to no one we
    // know): a private answer to it for anyone else goes to no one, and their
    // request under it waits no more.
    void NameLost(std::string_view route, const std::string& folded_name, const std::string& address);

    Pinned Pin(const DriverMessage& message) const;
    DriverLine Line(LineRole role, const std::string& reply, const Pinned& pinned) const;
    std::string TargetOf(const Pinned& pinned) const;
    // A copy free for a new request, if any.
    Instance* Free(TimePoint now);
    // Which of the host's rooms an idle call of instance waits for.
    static TimePoint RoomFor(const Instance& instance, TimePoint room_at, TimePoint line_room_at);
    bool MayBegin(const Instance& free) const;
    static bool Sending(const Instance& instance);
    // The call for a request (a message or one handed over) and what it gave.
    MessageResult Ask(Instance& instance, const PluginCall& call, const Pinned& pinned, TimePoint now);
    std::optional<DriverLine> CallIdle(Instance& instance, TimePoint now);
    void HandOver(Instance& instance, TimePoint now, std::vector<DriverLine>& out);
    // Whether a line of instance's reading may go to its target now.
    // held: it waited here already.
    bool MayGo(const Instance& instance, const std::string& target, std::uint64_t reading, TimePoint now,
               bool held) const;
    // Lines that may go now, to the host or to the send gate.
    void Pass(DriverLine line, const std::string& target, std::uint64_t reading, TimePoint now,
              std::vector<DriverLine>& out);
    void ReleasePending(TimePoint now, std::vector<DriverLine>& out);
    // The send gate: a reading's line that waits goes out once the last one
    // was reported sent, LineGap ago.
    void ReleaseHeld(TimePoint now, TimePoint room_at, std::vector<DriverLine>& out);
    // When the next idle call may release a line the host can send.
    TimePoint SendableAt() const;
    // Each reading under way, in every copy.
    template <typename Visit>
    void ForEachReading(Visit visit)
    {
        for (Instance& instance : instances_)
            if (instance.reading && instance.reading->pinned) visit(*instance.reading->pinned);
    }

    DriverSettings settings_;
    std::vector<Instance> instances_;
    FairShare fair_;
    std::map<std::string, NetworkNames, std::less<>> names_;
    std::optional<BegunReading> begun_;
    std::uint64_t readings_begun_ = 0;
    // When a reading's line last went to each target, and of which reading,
    // for the 2 s between two readings' lines to one target (within one, the
    // plug-in paces them); bounded by pruning old ones.
    std::map<std::string, std::pair<TimePoint, std::uint64_t>, std::less<>> last_to_;
    // The send gate: a reading's lines the plug-in released and the host
    // has not been given yet, one handed out and not yet reported sent, and
    // when the last one went.
    std::deque<DriverLine> held_;
    std::optional<TimePoint> unsent_since_;
    std::string unsent_route_;
    std::optional<TimePoint> last_sent_;
};

}  // namespace biocompat::host
