// Whether the bot may send a reply to a name on one connection: a nick, or
// a channel the bot is in. Each line comes with the network's own name for
// its target, pinned with its request (PluginDriver), so nothing here maps
// the plug-in's Windows-1251 form of a name back. Names are compared as the
// server's CASEMAPPING folds them (UseNames).
//
// A line the server refuses (Refusals) ends the reading it belongs to for the
// network: the plug-in still hands out the rest, and none of it goes out,
// neither as it comes nor from the output queue. The next reading to the
// same place is tried again. No busy notice goes to a name refused in the
// last minute.
//
// Servers of large networks limit how many new targets the bot may message in
// a short time (707, 439). While such a refusal is under a minute old, a busy
// notice that would cost a target (FreeTargets says which cost none) is held
// back when its turn to be sent comes: its sender waits for their turn all
// the same.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/common/network_names.h"

namespace biocompat::bot {

// Names replied to lately, for telling a refusal of ours from noise.
inline constexpr std::size_t MaxReplyTargets = 32;
// How long a refused name gets no busy notice and no queued line.
inline constexpr Duration RefusalMemory = seconds(60);

// A name that a private reply may go to: not empty, no blank, control byte
// or comma (a list of targets), and not beginning as a channel (# & + !), a
// message to a channel's operators (@#chan, %#chan) or a trailing
// parameter (:) would.
bool IsNickTarget(std::string_view name);

class ReplyTargets {
public:
    using ChannelCheck = std::function<bool(std::string_view channel)>;
    // costs_nothing: whether a line to a name costs no new target on
    // servers that limit them (FreeTargets); none: every line costs one.
    explicit ReplyTargets(ChannelCheck is_joined, ChannelCheck costs_nothing = {})
        : is_joined_(std::move(is_joined)), costs_nothing_(std::move(costs_nothing))
    {
    }

    // How the server folds names (ISUPPORT CASEMAPPING); rfc1459 until then.
    void UseNames(const host::NetworkNames& names) { names_ = names; }

    // Whether a line may go to name, the network's own name for its
    // target: the name itself, or nothing when it is neither a nick nor a
    // channel the bot is in, or a line of a reading the server refused.
    // first: a reading's first line, which begins a new one.
    std::optional<std::string> Admit(std::string name, bool reading_line, bool first);
    // The plug-in has nothing more on its way: no reading is under way.
    void ReadingEnded() { reading_.clear(); }
    // The server refused a line to name (ReadRefusal). True once after
    // replies were sent there: that refusal is worth a log line, and a
    // server cannot make more. The reading under way to name, if any, is
    // refused from then on.
    bool Refused(std::string_view name, TimePoint now);
    // Whether a reading under way was refused: its lines are not sent, and
    // whoever asks meanwhile waits without a busy notice.
    bool reading_refused() const { return !refused_reading_.empty(); }
    // Whether a line to name is one of a refused reading's.
    bool InRefusedReading(std::string_view name) const;
    // Whether the server refused a line to name in the last RefusalMemory.
    bool RefusedLately(std::string_view name, TimePoint now) const;

    // The server refused a line for messaging new targets too fast.
    void TargetsLimited(TimePoint now) { targets_limited_ = now; }
    // Whether targets are scarce at now: the server refused a line for
    // messaging new targets too fast in the last RefusalMemory.
    bool TargetsScarce(TimePoint now) const
    {
        return targets_limited_ && now - *targets_limited_ <= RefusalMemory;
    }
    // Whether a busy notice to name is to be held back at now, as it is
    // sent: targets are scarce and it would cost one.
    bool HoldBusyNotice(std::string_view name, TimePoint now) const
    {
        return TargetsScarce(now) && !(costs_nothing_ && costs_nothing_(name));
    }

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string name;
        bool reply_sent = false;
    };

    ChannelCheck is_joined_;
    ChannelCheck costs_nothing_;
    host::NetworkNames names_;
    std::optional<TimePoint> targets_limited_;
    std::deque<Entry> entries_;  // names replied to, the latest first
    std::string reading_;        // where the reading under way goes
    // The folded targets of the reading the server refused, until the next
    // reading begins; and the names refused lately, the latest last.
    std::vector<std::string> refused_reading_;
    std::deque<std::pair<std::string, TimePoint>> refused_;
};

}  // namespace biocompat::bot
