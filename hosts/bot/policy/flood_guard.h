// Flood control on what people send the bot, before anything reaches the
// plug-in. Only what is addressed to the bot (a command it answers, CTCP, a
// private message) counts against a sender; plain channel chat counts only
// toward the channel's measure. Each sender has a budget of such lines in a
// window, by nick and, three times wider so that one troll does not silence
// the others on a shared host, by host; past it, the nick (or the whole host)
// is ignored for a while, quietly. Nicks and hosts are folded as the server's
// CASEMAPPING says (UseNames). A nick's budget follows the person: it
// moves with a nick change, and a nick given up starts afresh for whoever
// takes it. A channel that carries more than its own budget is in flood: no
// CTCP reply goes to anyone in it. CTCP replies have their own limit: one per
// sender per interval and a few per window in all.
//
// The tables are bounded: when they fill, the counts heard least lately are
// forgotten first; an ignore is kept until it ends, however many others
// come, and when only ignores are left a new sender is not counted, and not
// answered, until one of them ends.
//
// What was ignored is counted, not logged line by line: one line when a
// sender starts being ignored (a few per report at most), and a summary of
// the counts once per report interval.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/common/network_names.h"

namespace biocompat::bot {

struct FloodSettings {
    int lines = 6;        // lines addressed to the bot a nick may send per window
    int host_factor = 3;  // a host may send this many times a nick's budget
    Duration window = seconds(10);
    Duration ignore = seconds(60);        // how long a sender past the budget is ignored
    int channel_lines = 30;               // per channel per window, for CTCP replies
    Duration ctcp_interval = seconds(5);  // one CTCP reply per sender per this
    int ctcp_replies = 4;                 // CTCP replies in all per window
    Duration report = seconds(60);        // how often the counts are logged
};

class FloodGuard {
public:
    FloodGuard(const FloodSettings& settings, TimePoint now);

    // How the server folds names (ISUPPORT CASEMAPPING); rfc1459 until then.
    void UseNames(const host::NetworkNames& names) { names_ = names; }

    // A line addressed to the bot from nick!user@host to target (a private
    // message, CTCP): counted; whether it may go on.
    bool Admit(std::string_view nick, std::string_view host, std::string_view target, TimePoint now);
    // A line in a channel, not yet known to be addressed to the bot: counted
    // toward the channel only; whether it may go on (its sender is not ignored).
    bool Hear(std::string_view nick, std::string_view host, std::string_view channel, TimePoint now);
    // A channel line that turned out to be addressed to the bot: counted
    // against its sender, who is ignored from the next line on when past it.
    void CountAddressed(std::string_view nick, std::string_view host, TimePoint now);
    // Whether nick!user@host is being ignored.
    bool Ignored(std::string_view nick, std::string_view host, TimePoint now) const;
    // The person behind a nick took another, or left: the old nick starts afresh.
    void NickChanged(std::string_view from, std::string_view to);
    void Quit(std::string_view nick);
    // Whether a CTCP request that was admitted may be answered.
    bool MayAnswerCtcp(std::string_view nick, std::string_view target, TimePoint now);
    // A line the output queue had to drop.
    void CountShed(std::size_t lines) { shed_ += lines; }

    // The log lines due at now: the senders that began to be ignored and,
    // once per report interval, the counts; empty when there is nothing.
    std::vector<std::string> TakeLog(TimePoint now);
    // When TakeLog has something to say next, or the far future.
    TimePoint NextReport() const;

    // How many senders and channels are tracked (bounded).
    std::size_t tracked() const { return senders_.size() + channels_.size(); }

    // Room for the ignores of a flood of many thousand senders at once (an
    // entry is some hundred bytes).
    static constexpr std::size_t MaxTracked = 32768;

private:
    struct Budget {
        TimePoint window_start{};
        int count = 0;
        TimePoint ignored_until{};
        TimePoint last_ctcp{};
        bool answered_ctcp = false;
        TimePoint touched{};  // the last line counted or heard
    };

    // Forgets enough of a table that the keys to keep fit under its bound:
    // whoever has nothing left to remember, then the counts least recently
    // heard, never an ignore before it ends nor a key to keep; false when
    // only ignores are left and there is no room.
    // full_until: the table's own, when it was last found full of ignores.
    bool MakeRoom(std::unordered_map<std::string, Budget>& table, TimePoint& full_until, TimePoint now,
                  std::initializer_list<std::string_view> keep) const;
    // Ignored, as Ignored says, and kept among the most recent if so.
    bool StillIgnored(std::string_view nick, std::string_view host, TimePoint now);
    // Counts a line against nick and host; false when that went past a budget.
    bool CountSender(std::string_view nick, std::string_view host, TimePoint now);
    void CountChannel(std::string_view target, TimePoint now);
    // Counts one event in budget's window; true while it is within limit.
    bool Count(Budget& budget, int limit, TimePoint now) const;
    std::string NickKey(std::string_view nick) const { return "n:" + names_.Fold(nick); }
    std::string HostKey(std::string_view host) const { return "h:" + names_.Fold(host); }

    const FloodSettings& settings_;
    host::NetworkNames names_;
    std::unordered_map<std::string, Budget> senders_;  // "n:" nick and "h:" host, folded
    std::unordered_map<std::string, Budget> channels_;
    TimePoint senders_full_until_{};
    TimePoint channels_full_until_{};
    Budget ctcp_all_;

    std::vector<std::string> pending_log_;
    std::size_t ignored_lines_ = 0;
    std::size_t ignored_senders_ = 0;
    std::size_t unlogged_senders_ = 0;
    std::size_t refused_ctcp_ = 0;
    std::size_t shed_ = 0;
    std::size_t untracked_lines_ = 0;  // of new senders, with no room among the ignores
    TimePoint next_report_;
};

}  // namespace biocompat::bot
