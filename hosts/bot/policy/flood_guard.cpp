/*
 * Decides whether an incoming line goes on and whether a CTCP request gets a reply, using counts
 * per nick, host and channel. Admit looks for a running ignore, then counts the sender, then the
 * channel; Hear leaves out the sender, whom CountAddressed counts once the line proves to be for
 * the bot. MayAnswerCtcp relies on the channel state these calls leave behind. What was refused
 * adds up in counters until TakeLog turns them into a summary and resets them.
 */
#include "hosts/bot/policy/flood_guard.h"

#include <algorithm>
#include <utility>

#include "hosts/bot/irc/irc_message.h"

namespace biocompat::bot {
namespace {

constexpr std::size_t NamedPerReport = 5;  // senders named one by one per report

bool IsChannel(std::string_view target)
{
    return !target.empty() && (target[0] == '#' || target[0] == '&' || target[0] == '+' || target[0] == '!');
}

std::string Seconds(Duration duration)
{
    // The cast drops fractions, so 1500 ms reads "1 s".
    return std::to_string(std::chrono::duration_cast<seconds>(duration).count()) + " s";
}

}  // namespace

// The settings are kept by reference, so they must outlive the guard.
FloodGuard::FloodGuard(const FloodSettings& settings, TimePoint now)
    : settings_(settings), next_report_(now + settings.report)
{
}

// The window is fixed, not sliding: it opens with the first event and the first event at or after
// its end opens another. With a limit of 6, the sixth event still passes and the seventh does not.
// A time before the window's start also opens a new one.
bool FloodGuard::Count(Budget& budget, int limit, TimePoint now) const
{
    if (now < budget.window_start || now - budget.window_start >= settings_.window) {
        budget.window_start = now;
        budget.count = 0;
    }
    return ++budget.count <= limit;
}

bool FloodGuard::MakeRoom(std::unordered_map<std::string, Budget>& table, TimePoint& full_until,
                          TimePoint now, std::initializer_list<std::string_view> keep) const
{
    // Each of the two tables gets half, 16384 entries, so that together they stay within
    // MaxTracked.
    constexpr std::size_t Bound = MaxTracked / 2;
    const auto kept = [&](const std::string& key) {
        return std::find(keep.begin(), keep.end(), key) != keep.end();
    };
    // Counts the keys the caller is about to insert. An empty key stands for a sender without a
    // host and needs no room.
    const auto missing =
        static_cast<std::size_t>(std::count_if(keep.begin(), keep.end(), [&](std::string_view key) {
            return !key.empty() && !table.contains(std::string(key));
        }));
    if (table.size() + missing <= Bound) return true;
    // Full of ignores when last looked: no use looking again before the
    // first of them ends (a flood must not cost a pass over the table a line).
    if (now < full_until) return false;
    // First go the entries that would act no differently if made anew: window over, ignore over
    // and CTCP interval over.
    std::erase_if(table, [&](const auto& entry) {
        const Budget& budget = entry.second;
        return !kept(entry.first) && now - budget.window_start >= settings_.window &&
               now >= budget.ignored_until &&
               (!budget.answered_ctcp || now - budget.last_ctcp >= settings_.ctcp_interval);
    });
    if (table.size() + missing <= Bound) return true;
    // A flood of strangers: the counts heard least lately go, down to half
    // the bound, so that this is not done again at the next line. An ignore
    // is never forgotten before it ends: when only ignores are left, there
    // is no room.
    std::vector<std::pair<TimePoint, const std::string*>> counts;
    for (const auto& [key, budget] : table)
        if (now >= budget.ignored_until && !kept(key)) counts.emplace_back(budget.touched, &key);
    // With 16384 entries and 2 keys missing, 8194 have to go to get down to 8192, which leaves
    // room for thousands of new senders before the next pass.
    const std::size_t excess = table.size() + missing - std::min(table.size() + missing, Bound / 2);
    const std::size_t drop = std::min(counts.size(), excess);
    if (drop > 0) {
        // Brings the least recently touched entries to the front without sorting the rest.
        std::nth_element(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(drop - 1),
                         counts.end());
        // The names are copied first because the pointers lead into the very entries being erased.
        std::vector<std::string> gone;
        gone.reserve(drop);
        for (std::size_t i = 0; i < drop; ++i) gone.push_back(*counts[i].second);
        for (const std::string& key : gone) table.erase(key);
    }
    if (table.size() + missing <= Bound) return true;
    // Remembers when the first ignore ends, so that calls until then are turned away by the early
    // check above without a pass over the table.
    full_until = TimePoint::max();
    for (const auto& [key, budget] : table) full_until = std::min(full_until, budget.ignored_until);
    return false;
}

bool FloodGuard::Ignored(std::string_view nick, std::string_view host, TimePoint now) const
{
    const auto ignored = [&](const std::string& key) {
        const auto found = senders_.find(key);
        return found != senders_.end() && now < found->second.ignored_until;
    };
    return ignored(NickKey(nick)) || (!host.empty() && ignored(HostKey(host)));
}

bool FloodGuard::CountSender(std::string_view nick, std::string_view host, TimePoint now)
{
    const std::string nick_key = NickKey(nick);
    const std::string host_key = host.empty() ? std::string() : HostKey(host);
    // Room is made for both keys at once, before either is inserted, so that making room for one
    // cannot push out the other.
    if (!MakeRoom(senders_, senders_full_until_, now, {nick_key, host_key})) {
        // Only ignores fill the table: a sender it cannot count is not
        // answered either, until one of them ends.
        ++untracked_lines_;
        return false;
    }
    // This reference stays valid when the host's entry is inserted below, since an unordered_map
    // does not move its elements when it grows.
    Budget& by_nick = senders_[nick_key];
    by_nick.touched = now;
    const bool nick_within = Count(by_nick, settings_.lines, now);
    bool host_within = true;
    if (!host.empty()) {
        Budget& by_host = senders_[host_key];
        by_host.touched = now;
        // With the defaults a host may send 6 * 3 = 18 lines per window; the nineteenth gets
        // everyone on it ignored.
        host_within = Count(by_host, settings_.lines * std::max(settings_.host_factor, 1), now);
        if (!host_within) by_host.ignored_until = now + settings_.ignore;
    }
    if (!nick_within) by_nick.ignored_until = now + settings_.ignore;
    if (nick_within && host_within) return true;
    ++ignored_senders_;
    // The difference is the number of senders already named, this one included. The sixth makes it
    // 6 and is only counted as unlogged, which brings the difference back to 5 for the next.
    if (ignored_senders_ - unlogged_senders_ <= NamedPerReport) {
        pending_log_.push_back(
            "flood: ignoring " +
            (nick_within ? "everyone from " + std::string(host)
                         : std::string(nick) + (host.empty() ? "" : "@" + std::string(host))) +
            " for " + Seconds(settings_.ignore) + ": more than " +
            std::to_string(nick_within ? settings_.lines * settings_.host_factor : settings_.lines) +
            " lines to the bot in " + Seconds(settings_.window));
    } else {
        ++unlogged_senders_;
    }
    return false;
}

void FloodGuard::CountChannel(std::string_view target, TimePoint now)
{
    if (!IsChannel(target)) return;
    const std::string key = names_.Fold(target);
    if (!MakeRoom(channels_, channels_full_until_, now, {key})) return;  // every one in flood: not counted
    Budget& channel = channels_[key];
    channel.touched = now;
    // For a channel, ignored_until means in flood, not ignored: its lines still go on, but
    // MayAnswerCtcp refuses. Every line past the budget extends this to one window from now.
    if (!Count(channel, settings_.channel_lines, now)) channel.ignored_until = now + settings_.window;
}

bool FloodGuard::StillIgnored(std::string_view nick, std::string_view host, TimePoint now)
{
    if (!Ignored(nick, host, now)) return false;
    // Whoever keeps sending while ignored stays among the most recent, so
    // that room is made from those who went quiet.
    for (const std::string& key : {NickKey(nick), HostKey(host)})
        if (const auto found = senders_.find(key); found != senders_.end()) found->second.touched = now;
    return true;
}

bool FloodGuard::Admit(std::string_view nick, std::string_view host, std::string_view target, TimePoint now)
{
    // The order matters: an ignored line never reaches CountSender, so sending on during an ignore
    // does not prolong it, nor does it count toward the channel.
    if (StillIgnored(nick, host, now) || !CountSender(nick, host, now)) {
        ++ignored_lines_;
        return false;
    }
    CountChannel(target, now);
    return true;
}

bool FloodGuard::Hear(std::string_view nick, std::string_view host, std::string_view channel, TimePoint now)
{
    if (StillIgnored(nick, host, now)) {
        ++ignored_lines_;
        return false;
    }
    CountChannel(channel, now);
    return true;
}

void FloodGuard::CountAddressed(std::string_view nick, std::string_view host, TimePoint now)
{
    CountSender(nick, host, now);
}

void FloodGuard::NickChanged(std::string_view from, std::string_view to)
{
    const auto old = senders_.find(NickKey(from));
    if (old == senders_.end()) return;
    // The copy carries a running ignore along, so changing nick does not shake it off. Erasing
    // before inserting also keeps the budget when both nicks fold to the same key.
    Budget budget = old->second;
    senders_.erase(old);
    senders_[NickKey(to)] = budget;  // whoever held it before is gone
}

// Only the nick's entry goes; the budget and any ignore of its host remain, so reconnecting does
// not clear those.
void FloodGuard::Quit(std::string_view nick) { senders_.erase(NickKey(nick)); }

bool FloodGuard::MayAnswerCtcp(std::string_view nick, std::string_view target, TimePoint now)
{
    bool may = true;
    if (IsChannel(target)) {
        const auto channel = channels_.find(names_.Fold(target));
        may = channel == channels_.end() || now >= channel->second.ignored_until;
    }
    const std::string key = NickKey(nick);
    if (!MakeRoom(senders_, senders_full_until_, now, {key})) {
        ++refused_ctcp_;
        return false;
    }
    Budget& sender = senders_[key];
    sender.touched = now;
    if (may && sender.answered_ctcp && now - sender.last_ctcp < settings_.ctcp_interval) may = false;
    // The shared budget is tested last, so a request refused for its channel or its sender takes
    // nothing from the replies left for others.
    if (may && !Count(ctcp_all_, settings_.ctcp_replies, now)) may = false;
    if (!may) {
        ++refused_ctcp_;
        return false;
    }
    // The interval runs from the last request granted, so refused ones do not push it further out.
    sender.answered_ctcp = true;
    sender.last_ctcp = now;
    return true;
}

TimePoint FloodGuard::NextReport() const
{
    const bool something = ignored_lines_ > 0 || refused_ctcp_ > 0 || shed_ > 0 || untracked_lines_ > 0;
    return something || !pending_log_.empty() ? next_report_ : TimePoint::max();
}

std::vector<std::string> FloodGuard::TakeLog(TimePoint now)
{
    std::vector<std::string> log = std::move(pending_log_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before reuse.
    pending_log_.clear();
    // Lines naming senders go out at every call; only the summary waits for the interval to end.
    if (now < next_report_) return log;
    next_report_ = now + settings_.report;
    if (ignored_lines_ == 0 && refused_ctcp_ == 0 && shed_ == 0 && untracked_lines_ == 0) return log;
    std::string summary = "flood control in the last " + Seconds(settings_.report) + ": ignored " +
                          std::to_string(ignored_lines_) + " lines";
    if (ignored_senders_ > 0)
        summary += " (" + std::to_string(ignored_senders_) + " senders past their budget)";
    summary += ", " + std::to_string(refused_ctcp_) + " CTCP requests not answered, " +
               std::to_string(shed_) + " queued lines dropped";
    if (untracked_lines_ > 0)
        summary += ", " + std::to_string(untracked_lines_) +
                   " lines of new senders not answered while ignored ones fill the table";
    log.push_back(std::move(summary));
    // Clearing ignored_senders_ and unlogged_senders_ together lets the next interval name senders
    // one by one again.
    ignored_lines_ = ignored_senders_ = unlogged_senders_ = refused_ctcp_ = shed_ = untracked_lines_ = 0;
    return log;
}

}  // namespace biocompat::bot
