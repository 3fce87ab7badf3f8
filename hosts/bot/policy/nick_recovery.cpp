/*
 * Turns server lines and the clock into the MONITOR, ISON and NICK lines that win the wanted nick
 * back. Decide chooses how to watch the nick, and signs that it is free lead to Attempt, which
 * alone sends NICK and keeps the attempts apart. Both public handlers return the lines for the
 * caller to send, and NextDue gives the earliest time OnTick is needed. Sending NICK proves
 * nothing: have_ changes only at registration or when the server reports the bot's own NICK.
 */
#include "hosts/bot/policy/nick_recovery.h"

#include <algorithm>

namespace biocompat::bot {
namespace {

void Push(std::vector<std::string>& send, std::optional<std::string> line)
{
    if (line) send.push_back(std::move(*line));
}

}  // namespace

void NickRecovery::Registered(std::string_view nick, TimePoint now)
{
    have_ = names_.Same(nick, wanted_);
    if (have_) have_since_ = now;
    decide_by_ = now + settings_.welcome;
}

bool NickRecovery::Listed(std::string_view targets) const
{
    // 303 separates nicks with spaces, 730 and 731 with commas; 730 gives
    // nick!user@host.
    while (!targets.empty()) {
        const auto end = targets.find_first_of(" ,");
        if (names_.Same(PrefixNick(targets.substr(0, end)), wanted_)) return true;
        // Without a separator the whole rest goes, as npos + 1 would wrap to 0 and the loop would
        // never end.
        targets.remove_prefix(end == std::string_view::npos ? targets.size() : end + 1);
    }
    return false;
}

void NickRecovery::Decide(Watch watch, TimePoint now, std::vector<std::string>& send)
{
    watch_ = watch;
    check_at_.reset();
    // The watch is recorded even while the bot has the nick, so that losing it later starts the
    // right one.
    if (have_) return;
    if (watch_ == Watch::Monitor) {
        if (!monitoring_) Push(send, EncodeIrcLine("MONITOR", {"+", wanted_}));
        monitoring_ = true;
    } else if (watch_ == Watch::Ison) {
        Push(send, EncodeIrcLine("ISON", {wanted_}));
        check_at_ = now + poll_;
    }
}

void NickRecovery::Attempt(TimePoint now, std::vector<std::string>& send)
{
    if (have_ || watch_ == Watch::GivenUp) return;
    // A sign that comes too early is kept for OnTick rather than lost, and several of them share
    // one due time.
    if (last_attempt_ && now - *last_attempt_ < gap_) {
        attempt_due_ = *last_attempt_ + gap_;
        return;
    }
    // The first NICK leaves the gap at its start of 2 s. One sent at 0 s holds a sign at 1 s until
    // 2 s; that NICK makes the gap 4 s, so the next waits until 6 s.
    if (last_attempt_) gap_ = std::min(gap_ * 2, settings_.longest);
    last_attempt_ = now;
    attempt_due_.reset();
    Push(send, EncodeIrcLine("NICK", {wanted_}));
    // With a gap of 128 s and a poll of 60 s the check comes after 128 s, since an earlier one
    // could only lead to an attempt that has to wait.
    check_at_ = now + std::max(poll_, gap_);
}

std::vector<std::string> NickRecovery::OnMessage(const IrcMessage& message, std::string_view nick,
                                                 TimePoint now)
{
    std::vector<std::string> send;
    const std::string& command = message.command;
    const std::string_view from = PrefixNick(message.prefix);
    if (command == "005") {
        // 005 <nick> TOKEN[=VALUE]... :are supported by this server
        for (std::size_t i = 1; i + 1 < message.params.size(); ++i) {
            const std::string_view token = message.params[i];
            if (token == "MONITOR" || token.starts_with("MONITOR=")) offers_monitor_ = true;
        }
        // Late news of MONITOR still replaces ISON, unless the server said its list is full.
        if (offers_monitor_ && !monitor_full_ && (watch_ == Watch::Undecided || watch_ == Watch::Ison))
            Decide(Watch::Monitor, now, send);
    } else if (command == "376" || command == "422") {
        // The end of the welcome: ISUPPORT has been said, if at all.
        if (watch_ == Watch::Undecided) Decide(offers_monitor_ ? Watch::Monitor : Watch::Ison, now, send);
    } else if (command == "303") {
        if (watch_ != Watch::Ison) return send;
        // OnTick set the next check when it sent the ISON, so a doubled poll_ counts from the ISON
        // after that.
        if (!Listed(message.Param(1)))
            Attempt(now, send);
        else
            poll_ = std::min(poll_ * 2, settings_.longest);  // held: ask less often
    } else if (command == "731") {
        if (watch_ == Watch::Monitor && Listed(message.Param(1))) Attempt(now, send);
    } else if (command == "734") {
        // The server's MONITOR list is full: ask instead.
        monitor_full_ = true;
        if (watch_ == Watch::Monitor) {
            monitoring_ = false;
            Decide(Watch::Ison, now, send);
        }
    } else if (command == "432") {
        if (names_.Same(message.Param(1), wanted_)) {
            // Nothing leads out of GivenUp: Decide is called only from the other states, and
            // Attempt and NextDue stop at it.
            watch_ = Watch::GivenUp;
            check_at_.reset();
        }
    } else if (command == "NICK" && names_.Same(from, nick)) {
        // Read before have_ changes, since the branches below depend on the step from one to the
        // other.
        const bool had = have_;
        have_ = names_.Same(message.Param(0), wanted_);
        if (had && !have_ && have_since_ && now - *have_since_ >= settings_.settled) {
            gap_ = settings_.spacing;  // kept long enough: the war, if any, is over
            poll_ = settings_.poll;
        }
        // A change of case only, such as Bob to bob, keeps the earlier start time.
        if (have_ && !had) have_since_ = now;
        if (have_) {
            check_at_.reset();
            attempt_due_.reset();
        } else if (had && watch_ == Watch::Monitor) {
            // Renamed by someone else: a MONITOR already on says 731 by itself.
            if (!monitoring_) Push(send, EncodeIrcLine("MONITOR", {"+", wanted_}));
            monitoring_ = true;
        } else if (had && watch_ == Watch::Ison) {
            // No line is sent here; the next OnTick finds the check due and sends the ISON.
            check_at_ = now;
        }
    } else if ((command == "QUIT" || (command == "NICK" && !names_.Same(message.Param(0), wanted_))) &&
               names_.Same(from, wanted_)) {
        // The holder has let go. If the QUIT is the bot's own, have_ makes Attempt return.
        Attempt(now, send);
    }
    return send;
}

std::vector<std::string> NickRecovery::OnTick(TimePoint now)
{
    std::vector<std::string> send;
    if (have_) return send;
    // This goes first because a NICK moves check_at_ ahead, which keeps the check below from
    // asking in the same tick.
    if (attempt_due_ && now >= *attempt_due_) Attempt(now, send);
    if (watch_ == Watch::Undecided && now >= decide_by_)
        Decide(offers_monitor_ ? Watch::Monitor : Watch::Ison, now, send);
    if (!check_at_ || now < *check_at_) return send;
    if (watch_ == Watch::Ison) {
        Push(send, EncodeIrcLine("ISON", {wanted_}));
        check_at_ = now + poll_;
    } else if (watch_ == Watch::Monitor) {
        // A NICK after 731 did not get the nick: where is it now? (730 or 731)
        send.emplace_back("MONITOR S");
        check_at_.reset();
    } else {
        check_at_.reset();  // undecided: the decision asks anyway
    }
    return send;
}

std::optional<TimePoint> NickRecovery::NextDue() const
{
    // With the nick held, an undecided watch needs no timer, as 376 or 422 still settles it in
    // OnMessage.
    if (have_ || watch_ == Watch::GivenUp) return std::nullopt;
    std::optional<TimePoint> next = check_at_;
    if (watch_ == Watch::Undecided) next = next ? std::min(*next, decide_by_) : decide_by_;
    if (attempt_due_) next = next ? std::min(*next, *attempt_due_) : *attempt_due_;
    return next;
}

}  // namespace biocompat::bot
