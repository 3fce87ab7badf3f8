#include "hosts/bot/core/plugin_bridge.h"

#include <algorithm>
#include <utility>

#include "hosts/bot/irc/line_split.h"
#include "hosts/common/plugin_text.h"
#include "hosts/common/reply_line.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::bot {

std::string_view BotVersion() { return "biocompat-bot " BIOCOMPAT_VERSION; }

void PluginBridge::TargetsLimited(TimePoint now)
{
    if (link_) link_->targets.TargetsLimited(now);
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

void PluginBridge::Connect(const BridgeConnection& connection)
{
    // What was on its way to the connection before goes nowhere: whoever
    // holds its names now need not be who asked.
    driver_.EndRoute(origin_);
    origin_ = std::to_string(++origins_);
    addressees_.Clear();
    addressees_.UseNames({});
    first_line_guard_ = PromptNotices::All;
    guarded_line_released_ = false;
    link_.emplace(Link{connection.queue, connection.flood, connection.is_joined,
                       ReplyTargets(connection.is_joined, connection.costs_nothing)});
    OutputQueue& queue = connection.queue;
    queue.SetDropCheck([this](const OutputQueue::Line& line, TimePoint at) { return Drops(line, at); });
    queue.SetSendCheck([this](const OutputQueue::Line& line, TimePoint at) { return HoldsBack(line, at); });
    // A busy notice that could not go within its time told no one anything.
    queue.SetOnDropped([this](const OutputQueue::Line& line) { Dropped(line.text); });
    // A line queued to a nick goes only to whoever it was queued for.
    queue.UseAddressees(&addressees_);
}

void PluginBridge::Disconnect(const OutputQueue& queue)
{
    if (!link_ || &link_->queue != &queue) return;
    link_->queue.SetDropCheck({});
    link_->queue.SetSendCheck({});
    link_->queue.SetOnDropped({});
    link_->queue.UseAddressees(nullptr);
    link_.reset();
}

void PluginBridge::NetworkSays(std::string_view key, std::string_view value)
{
    host::NetworkNames names = driver_.NamesOf(origin_);
    names.Apply(key, value);
    driver_.SetNames(origin_, names);
    if (link_) link_->targets.UseNames(names);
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

void PluginBridge::NoteBegun()
{
    const auto begun = driver_.TakeBegun();
    if (!begun) return;
    if (begun->newcomer) GuardFirstLine(PromptNotices::NotAgain);
    if (!begun->owner.account.empty()) GuardFirstLine(PromptNotices::None);
}

std::vector<Outgoing> PluginBridge::OnMessage(ForPlugin event, std::size_t budget, TimePoint now)
{
    std::vector<Outgoing> out;
    if (!link_) return out;
    Pass(event, budget, now, out);
    return out;
}

void PluginBridge::Pass(const ForPlugin& event, std::size_t budget, TimePoint now, std::vector<Outgoing>& out)
{
    const IrcMessage& message = event.message;
    const host::Asker& asker = event.asker;
    if (message.params.size() < 2) return;
    const MessageSource& source = message.source;
    const std::string_view nick = source.nick;
    // Every reply, the plug-in's and CTCP's, may go to the sender.
    if (!IsNickTarget(nick)) return;
    const bool utf8_line = event.utf8_line;
    // Whoever says this holds the nick now: a line queued for someone else
    // under it goes nowhere.
    addressees_.Seen(nick, source.user_host());
    const std::string text = ToPlugin(message.params[1], utf8_line);
    const std::string destination = ToPlugin(message.params[0], utf8_line);
    const std::string sender = ToPlugin(nick, utf8_line);
    const std::string user_host = ToPlugin(host::MessageSender(source.user_host(), nick), utf8_line);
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
                                                  now, link_->queue.ReadingRoomAt(now));
    if (asked.verdict && (asked.verdict->outcome == host::WaitVerdict::NotKept ||
                          asked.verdict->outcome == host::WaitVerdict::NotKeptQuiet))
        log_.Summarise(LogLevel::Info, "a request not kept",
                       "the waiting request of " + RedactedLine(nick) +
                           (asker.place.empty() ? std::string(" (in private)")
                                                : " in " + RedactedLine(message.params[0])) +
                           " is not kept: the wait cannot hold it, and they may ask again",
                       now, true);
    NoteBegun();
    const std::size_t first = out.size();
    Add(std::move(asked.lines), budget, now, nick, out);
    for (std::size_t i = first; i < out.size(); ++i)
        if (out[i].sender.empty()) out[i].sender = nick;
    // A channel line the plug-in took up (a reply, a reading, or the busy
    // notice) rather than chat counts against its sender now.
    if (asked.outcome != host::MessageOutcome::Chat && !event.addressed) {
        link_->flood.CountAddressed(nick, source.host, now);
        if (link_->flood.Ignored(nick, source.host, now)) Forget(asker);
    }
    link_->queue.set_prompt_notices(Prompt(now));
}

void PluginBridge::LogExpired(TimePoint now)
{
    const host::FairShare::Expired expired = driver_.fair().TakeExpired();
    if (expired.count == 0) return;
    // Fewer names than requests only when more expired at once than are named.
    for (std::size_t i = expired.latest.size(); i < expired.count; ++i)
        log_.Summarise(LogLevel::Info, "a waiting request expired",
                       "a waiting request was older than the wait allowed and is dropped unanswered", now);
    for (const host::Asker& asker : expired.latest)
        log_.Summarise(
            LogLevel::Info, "a waiting request expired",
            "the waiting request of " + RedactedLine(asker.nick) +
                (asker.place.empty() ? std::string(" (in private)") : " in " + RedactedLine(asker.place)) +
                " was older than the wait allowed and is dropped unanswered",
            now);
}

std::optional<TimePoint> PluginBridge::NextIdle(TimePoint now)
{
    if (!link_) return std::nullopt;
    return driver_.NextIdle(link_->queue.ReadingRoomAt(now), link_->queue.NextLineRoomAt(now));
}

std::optional<std::vector<Outgoing>> PluginBridge::OnIdle(std::size_t budget, TimePoint now)
{
    if (!link_) return std::nullopt;
    // The queue's room is read after the prompt notices are set, since they
    // decide which notices go before the plug-in's next line.
    link_->queue.set_prompt_notices(Prompt(now));
    const TimePoint room_at = link_->queue.ReadingRoomAt(now);
    const TimePoint line_room_at = link_->queue.NextLineRoomAt(now);
    if (driver_.NextIdle(room_at, line_room_at).value_or(now + seconds(1)) > now) return std::nullopt;
    std::vector<Outgoing> out;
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
    NoteBegun();
    if (was_answering && !driver_.answering()) {
        if (!idle_logged_)
            log_.Debug("the plug-in is idle: nothing queued, no idle call until the next message");
        idle_logged_ = true;
    } else if (driver_.answering()) {
        idle_logged_ = false;
    }
    Add(std::move(lines), budget, now, {}, out);
    if (!driver_.answering()) link_->targets.ReadingEnded();
    return out;
}

PromptNotices PluginBridge::Prompt(TimePoint now)
{
    if (driver_.fair().LoggedInWaits(now)) return PromptNotices::None;
    if (driver_.fair().NewcomerNext(now)) return std::max(first_line_guard_, PromptNotices::NotAgain);
    return first_line_guard_;
}

}  // namespace biocompat::bot
