/*
 * Counts lines per nick, host and channel in fixed windows, and decides from them whether a line
 * is taken in (Admit) and whether a CTCP request gets its answer (MayAnswerCtcp). Both work on the
 * same sender records, and Admit marks a busy channel so that MayAnswerCtcp stays silent there.
 * Refusals are counted or put into a pending log, which TakeLog hands over; NextReport says when
 * to come for it. The time is passed in with each call, so no clock is read here.
 */
#include "hosts/bot/flood_guard.h"

#include "hosts/bot/irc_message.h"

namespace biocompat::bot {
namespace {

constexpr std::size_t NamedPerReport = 5;  // senders named one by one per report

bool IsChannel(std::string_view target)
{
    return !target.empty() && (target[0] == '#' || target[0] == '&' || target[0] == '+' || target[0] == '!');
}

// The cast drops fractions: 1500 ms reads "1 s".
std::string Seconds(Duration duration)
{
    return std::to_string(std::chrono::duration_cast<seconds>(duration).count()) + " s";
}

}  // namespace

FloodGuard::FloodGuard(const FloodSettings& settings, TimePoint now)
    : settings_(settings), next_report_(now + settings.report)
{
}

// Each call counts, even past the limit, so call it once per line: with a limit of 5, the fifth
// call in a window gives true and the sixth false.
bool FloodGuard::Count(Budget& budget, int limit, TimePoint now) const
{
    if (now < budget.window_start || now - budget.window_start >= settings_.window) {
        budget.window_start = now;
        budget.count = 0;
    }
    return ++budget.count <= limit;
}

void FloodGuard::MakeRoom(std::unordered_map<std::string, Budget>& table, TimePoint now) const
{
    // The 2 is for Admit, which may add a nick's and a host's record after one call; senders and
    // channels have a table each, so each gets half of MaxTracked.
    if (table.size() + 2 > MaxTracked / 2) {
        // Forget whoever has nothing left to remember; failing that, all but
        // those being ignored; failing that (a flood of ignored strangers),
        // everyone.
        std::erase_if(table, [&](const auto& entry) {
            const Budget& budget = entry.second;
            return now - budget.window_start >= settings_.window && now >= budget.ignored_until &&
                   (!budget.answered_ctcp || now - budget.last_ctcp >= settings_.ctcp_interval);
        });
        if (table.size() + 2 > MaxTracked / 2)
            std::erase_if(table, [&](const auto& entry) { return now >= entry.second.ignored_until; });
        if (table.size() + 2 > MaxTracked / 2) table.clear();
    }
}

bool FloodGuard::Admit(std::string_view nick, std::string_view host, std::string_view target, TimePoint now)
{
    // Must come before the references below are taken, as erasing would leave them dangling.
    // Adding the host's record is harmless to the nick's: unordered_map keeps its elements in
    // place.
    MakeRoom(senders_, now);
    Budget& by_nick = senders_["n:" + IrcLower(nick)];
    Budget* by_host = host.empty() ? nullptr : &senders_["h:" + IrcLower(host)];
    // A line refused here is not counted, so sending on does not lengthen the time ignored.
    if (now < by_nick.ignored_until || (by_host != nullptr && now < by_host->ignored_until)) {
        ++ignored_lines_;
        return false;
    }
    // Both are counted before either is judged, so a line past the nick's budget still weighs on
    // the host's.
    const bool nick_within = Count(by_nick, settings_.lines, now);
    const bool host_within = by_host == nullptr || Count(*by_host, settings_.lines, now);
    if (!nick_within || !host_within) {
        by_nick.ignored_until = now + settings_.ignore;
        if (by_host != nullptr) by_host->ignored_until = now + settings_.ignore;
        ++ignored_lines_;
        ++ignored_senders_;
        // The difference is the number of senders named since the last summary. The sixth gives 6
        // - 0 > 5 and makes unlogged_senders_ 1; the seventh gives 7 - 1 > 5, and so on until
        // TakeLog resets both.
        if (ignored_senders_ - unlogged_senders_ <= NamedPerReport) {
            pending_log_.push_back(
                "flood: ignoring " + std::string(nick) + (host.empty() ? "" : "@" + std::string(host)) +
                " for " + Seconds(settings_.ignore) + ": more than " + std::to_string(settings_.lines) +
                " lines in " + Seconds(settings_.window));
        } else {
            ++unlogged_senders_;
        }
        return false;
    }
    if (IsChannel(target)) {
        MakeRoom(channels_, now);
        Budget& channel = channels_[IrcLower(target)];
        // The line itself is still admitted: a busy channel only loses its CTCP replies, until a
        // window has passed since the last line over the limit.
        if (!Count(channel, settings_.channel_lines, now)) channel.ignored_until = now + settings_.window;
    }
    return true;
}

bool FloodGuard::MayAnswerCtcp(std::string_view nick, std::string_view target, TimePoint now)
{
    bool may = true;
    if (IsChannel(target)) {
        const auto channel = channels_.find(IrcLower(target));
        may = channel == channels_.end() || now >= channel->second.ignored_until;
    }
    MakeRoom(senders_, now);
    Budget& sender = senders_["n:" + IrcLower(nick)];
    if (may && sender.answered_ctcp && now - sender.last_ctcp < settings_.ctcp_interval) may = false;
    // Asked last, so a request already refused does not use up the budget all senders share.
    if (may && !Count(ctcp_all_, settings_.ctcp_replies, now)) may = false;
    if (!may) {
        ++refused_ctcp_;
        return false;
    }
    sender.answered_ctcp = true;
    sender.last_ctcp = now;
    return true;
}

TimePoint FloodGuard::NextReport() const
{
    const bool something = ignored_lines_ > 0 || refused_ctcp_ > 0 || shed_ > 0;
    return something || !pending_log_.empty() ? next_report_ : TimePoint::max();
}

std::vector<std::string> FloodGuard::TakeLog(TimePoint now)
{
    std::vector<std::string> log = std::move(pending_log_);
    pending_log_.clear();
    if (now < next_report_) return log;
    // Set from now, not from the time that was due, so a late call does not bring several reports
    // in a row.
    next_report_ = now + settings_.report;
    if (ignored_lines_ == 0 && refused_ctcp_ == 0 && shed_ == 0) return log;
    std::string summary = "flood control in the last " + Seconds(settings_.report) + ": ignored " +
                          std::to_string(ignored_lines_) + " lines";
    if (ignored_senders_ > 0)
        summary += " (" + std::to_string(ignored_senders_) + " senders past their budget)";
    summary += ", " + std::to_string(refused_ctcp_) + " CTCP requests not answered, " +
               std::to_string(shed_) + " queued lines dropped";
    log.push_back(std::move(summary));
    ignored_lines_ = ignored_senders_ = unlogged_senders_ = refused_ctcp_ = shed_ = 0;
    return log;
}

}  // namespace biocompat::bot
