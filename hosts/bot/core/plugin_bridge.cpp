#include "hosts/bot/core/plugin_bridge.h"

#include <algorithm>

#include "hosts/bot/irc/line_split.h"
#include "hosts/common/plugin_text.h"
#include "hosts/common/reply_line.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::bot {
namespace {

constexpr char Ctcp = '\x01';

// A CTCP request ("\1VERSION\1", "\1PING 123\1"): the reply for those we
// answer, empty for every other.
std::string CtcpReply(std::string_view text)
{
    text.remove_prefix(1);
    if (!text.empty() && text.back() == Ctcp) text.remove_suffix(1);
    const auto space = text.find(' ');
    const std::string_view verb = text.substr(0, space);
    if (verb == "VERSION") return std::string(1, Ctcp) + "VERSION " + std::string(BotVersion()) + Ctcp;
    if (verb == "PING") return std::string(1, Ctcp) + std::string(text.substr(0, 4 + 1 + 64)) + Ctcp;
    return {};
}

}  // namespace

std::string_view BotVersion() { return "biocompat-bot " BIOCOMPAT_VERSION; }

std::string SenderUserHost(std::string_view prefix)
{
    return std::string(host::MessageSender(PrefixUserHost(prefix), PrefixNick(prefix)));
}

std::string PluginBridge::ToPlugin(std::string_view text, bool utf8_line) const
{
    if (encoding_ == Encoding::Utf8 && utf8_line) return host::Utf8ToCp1251(text);
    return std::string(text);
}

std::string PluginBridge::FromPlugin(std::string_view text) const
{
    if (encoding_ == Encoding::Utf8) return host::Cp1251ToUtf8(text);
    return std::string(text);
}

bool IsCtcp(std::string_view text) { return text.starts_with(Ctcp); }

Outgoing PluginBridge::OnCtcp(const IrcMessage& message) const
{
    if (message.params.size() < 2) return {};
    const std::string_view nick = PrefixNick(message.prefix);
    if (!IsNickTarget(nick)) return {};
    const std::string reply = CtcpReply(message.params[1]);
    if (reply.empty()) return {};
    const auto line = EncodeIrcLine("NOTICE", {nick, reply});
    if (!line) return {};
    return Outgoing{{*line}, Lane::Notice, {}};
}

std::string PluginBridge::StartOrigin()
{
    // What was on its way to the connection before goes nowhere: whoever
    // holds its names now need not be who asked.
    driver_.EndRoute(origin_);
    origin_ = std::to_string(++origins_);
    addressees_.Clear();
    addressees_.UseNames({});
    first_line_guard_ = PromptNotices::All;
    guarded_line_released_ = false;
    return origin_;
}

void PluginBridge::NetworkSays(std::string_view key, std::string_view value)
{
    host::NetworkNames names = driver_.NamesOf(origin_);
    names.Apply(key, value);
    driver_.SetNames(origin_, names);
    addressees_.UseNames(names);
}

host::Asker PluginBridge::AskerOf(std::string_view nick, std::string_view place, std::string account,
                                  std::string_view user_host, bool trusted, bool settled) const
{
    return driver_.AskerOf({.route = origin_,
                            .sender = nick,
                            .user_host = user_host,
                            .destination_name = place.empty() ? std::string_view("*") : place,
                            .sender_name = nick,
                            .account = account,
                            .trusted = trusted,
                            .settled = settled});
}

void PluginBridge::Renamed(std::string_view old_nick, std::string_view new_nick, bool utf8_line)
{
    driver_.Renamed(origin_, old_nick, new_nick, ToPlugin(new_nick, utf8_line));
    addressees_.Renamed(old_nick, new_nick);
}

void PluginBridge::NoteBegun(TimePoint now)
{
    (void)now;
    const auto begun = driver_.TakeBegun();
    if (!begun) return;
    if (begun->newcomer) GuardFirstLine(PromptNotices::NotAgain);
    if (!begun->owner.account.empty()) GuardFirstLine(PromptNotices::None);
}

BridgeResult PluginBridge::OnPrivmsg(const IrcMessage& message, bool utf8_line, std::size_t budget,
                                     ReplyTargets& targets, const host::Asker& asker, TimePoint now)
{
    BridgeResult result;
    if (message.params.size() < 2) return result;
    const std::string_view nick = PrefixNick(message.prefix);
    // Every reply, the plug-in's and CTCP's, may go to the sender.
    if (!IsNickTarget(nick)) return result;
    // Whoever says this holds the nick now: a line queued for someone else
    // under it goes nowhere.
    addressees_.Seen(nick, PrefixUserHost(message.prefix));
    const std::string text = ToPlugin(message.params[1], utf8_line);
    const std::string destination = ToPlugin(message.params[0], utf8_line);
    const std::string sender = ToPlugin(nick, utf8_line);
    const std::string user_host = ToPlugin(SenderUserHost(message.prefix), utf8_line);
    const std::string prefix = ToPlugin(message.prefix, utf8_line);
    host::MessageResult asked = driver_.OnMessage({.route = origin_,
                                                   .text = text,
                                                   .destination = destination,
                                                   .sender = sender,
                                                   .user_host = user_host,
                                                   .prefix = prefix,
                                                   .command = message.command,
                                                   .destination_name = message.params[0],
                                                   .sender_name = nick,
                                                   .account = asker.account,
                                                   .trusted = asker.trusted,
                                                   .settled = asker.settled},
                                                  now);
    result.addressed = asked.outcome != host::MessageOutcome::Chat;
    if (asked.verdict && (asked.verdict->outcome == host::WaitVerdict::NotKept ||
                          asked.verdict->outcome == host::WaitVerdict::NotKeptQuiet))
        log_.Summarise(LogLevel::Info, "a request not kept",
                       "the waiting request of " + RedactedLine(nick) +
                           (asker.place.empty() ? std::string(" (in private)")
                                                : " in " + RedactedLine(message.params[0])) +
                           " is not kept: the wait cannot hold it, and they may ask again",
                       now, true);
    NoteBegun(now);
    Add(std::move(asked.lines), budget, targets, now, nick, result.out);
    return result;
}

std::optional<TimePoint> PluginBridge::NextIdle(TimePoint room_at,
                                                std::optional<TimePoint> line_room_at) const
{
    return driver_.NextIdle(room_at, line_room_at);
}

bool PluginBridge::HoldsFor(const host::Asker& asker, TimePoint now, TimePoint room_at)
{
    return driver_.HoldsFor(asker, now, room_at);
}

std::vector<Outgoing> PluginBridge::OnIdle(std::size_t budget, ReplyTargets& targets, TimePoint now,
                                           TimePoint room_at, std::optional<TimePoint> line_room_at)
{
    std::vector<Outgoing> out;
    const auto due = driver_.NextIdle(room_at, line_room_at);
    if (!due || *due > now) return out;
    const bool was_answering = driver_.answering();
    std::vector<host::DriverLine> lines = driver_.OnIdle(now, room_at, line_room_at);
    const bool released = std::any_of(lines.begin(), lines.end(), [](const host::DriverLine& line) {
        return line.role == host::LineRole::Reading;
    });
    // A guarded first line is out once the next idle call may be made
    // (that waits until the line has been sent); none comes once the
    // schedule has settled with nothing.
    if (guarded_line_released_ || (!released && !driver_.answering())) {
        first_line_guard_ = PromptNotices::All;
        guarded_line_released_ = false;
    } else if (first_line_guard_ != PromptNotices::All && released) {
        guarded_line_released_ = true;
    }
    NoteBegun(now);
    if (was_answering && !driver_.answering()) {
        if (!idle_logged_)
            log_.Debug("the plug-in is idle: nothing queued, no idle call until the next message");
        idle_logged_ = true;
    } else if (driver_.answering()) {
        idle_logged_ = false;
    }
    Add(std::move(lines), budget, targets, now, {}, out);
    return out;
}

PromptNotices PluginBridge::Prompt(TimePoint now)
{
    if (driver_.fair().LoggedInWaits(now)) return PromptNotices::None;
    if (driver_.fair().NewcomerNext(now)) return std::max(first_line_guard_, PromptNotices::NotAgain);
    return first_line_guard_;
}

void PluginBridge::Add(std::vector<host::DriverLine> lines, std::size_t budget, ReplyTargets& targets,
                       TimePoint now, std::string_view sender, std::vector<Outgoing>& out)
{
    for (const host::DriverLine& line : lines) {
        if (line.role == host::LineRole::BusyNotice && !busy_notices_) continue;
        Outgoing outgoing = ToSend(line, budget, targets, now);
        if (outgoing.lines.empty()) continue;
        // A line for someone other than the sender being handled (a waiting
        // request handed over) names whose it is.
        if (line.owner_name != sender) outgoing.sender = line.owner_name;
        if (line.role == host::LineRole::Reading) {
            // Its later lines go before every notice; its first after
            // those to the requests that are kept.
            outgoing.lane = line.first ? Lane::Reading : Lane::ReadingNext;
            outgoing.sender.clear();
        }
        // A notice to a request kept goes ahead of readings, within its
        // share; the plug-in's own, to one not kept, only from what is spare.
        if (line.role == host::LineRole::BusyNotice) {
            outgoing.lane = !line.kept ? Lane::Notice : line.again ? Lane::PleaseWaitAgain : Lane::PleaseWait;
            // The plug-in's own, to one not kept: if it is dropped unsent,
            // its asker was never told.
            constexpr std::size_t MaxNotices = 256;
            for (const std::string& text : outgoing.lines) {
                if (line.kept) break;
                while (notice_order_.size() >= MaxNotices) {
                    notices_.erase(notice_order_.front());
                    notice_order_.pop_front();
                }
                if (notices_.insert_or_assign(text, line.owner).second) notice_order_.push_back(text);
            }
        }
        out.push_back(std::move(outgoing));
    }
}

void PluginBridge::Dropped(const std::string& line)
{
    const auto found = notices_.find(line);
    if (found == notices_.end()) return;
    driver_.fair().NoticeLost(found->second);
    notices_.erase(found);
    std::erase(notice_order_, line);
}

Outgoing PluginBridge::ToSend(const host::DriverLine& line, std::size_t budget, ReplyTargets& targets,
                              TimePoint now) const
{
    // Not a form the plug-in writes: sent as it is, made safe.
    if (!line.parsed) return Outgoing{{FromPlugin(StripLineBreaks(line.plugin_line))}, Lane::Reply, {}};
    if (line.target.empty()) return {};  // no one to send it to
    const bool reading = line.role == host::LineRole::Reading;
    const auto target = targets.Admit(
        StripLineBreaks(line.plugin_named ? FromPlugin(line.target) : line.target), reading, line.first);
    if (!target && reading && targets.reading_refused()) {
        log_.Debug("not sending a line of a reading the server refused");
        return {};
    }
    if (!target) {
        // A bot kicked during a reading meets this once a line: summarised.
        log_.Summarise(LogLevel::Warning, "not sending a reply",
                       "not sending a reply to " +
                           RedactedLine(line.plugin_named ? FromPlugin(line.target) : line.target) +
                           ": neither a nick nor a channel the bot is in",
                       now, true);
        return {};
    }
    // Whether a busy notice goes out is decided when its turn to be sent
    // comes (the session's check in the output queue), not here: what the
    // server refuses may change meanwhile.
    const bool privmsg = line.parsed->kind == host::ReplyKind::Privmsg;
    return Outgoing{
        SplitMessage(privmsg ? "PRIVMSG" : "NOTICE", *target, StripLineBreaks(FromPlugin(line.parsed->text)),
                     budget, encoding_ == Encoding::Utf8),
        privmsg ? Lane::Reply : Lane::Notice,
        {}};
}

}  // namespace biocompat::bot
