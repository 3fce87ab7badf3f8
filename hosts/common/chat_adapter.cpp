/*
 * Stands between a chat program's UTF-8 messages and a driver that works in Windows-1251.
 * OnMessage converts the incoming fields, calls the driver and turns the lines it returns into raw
 * IRC commands; OnIdle sends the driver's later lines through the same Add step. JoinTimes is
 * separate bookkeeping that the adapter does not call: its Since gives a time in the form
 * ChatMessage::in_channel_since takes, which decides whether a sender counts as settled.
 */
#include "hosts/common/chat_adapter.h"

#include <algorithm>

#include "hosts/common/plugin_text.h"
#include "hosts/common/reply_line.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::host {
namespace {

// A driver's line as the program sends it: the plug-in's own form, to the
// name the request came with, in UTF-8.
std::string RawLine(const DriverLine& line)
{
    // An empty result means there is nothing to send; Add relies on that.
    if (!line.parsed || IsBlankToPlugin(line.target)) return {};
    // Only a target the plug-in named is in its code page; any other is used as it stands.
    const std::string target = line.plugin_named ? Cp1251ToUtf8(line.target) : line.target;
    std::string raw = line.parsed->kind == ReplyKind::Privmsg ? "PRIVMSG " : "NOTICE ";
    raw += target;
    raw += " :";
    raw += Cp1251ToUtf8(line.parsed->text);
    // Runs over the finished line, so neither target nor text can end it early: a text of "a\r\nb"
    // goes out as "ab".
    std::erase_if(raw, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    // A target with a blank in it would make another line of it.
    if (target.find(' ') != std::string::npos) return {};
    return raw;
}

}  // namespace

ChatAdapter::ChatAdapter(AnswerCall answer, Clock::time_point loaded, DriverSettings settings)
    : driver_(std::move(answer), loaded, settings)
{
}

void ChatAdapter::Add(std::vector<DriverLine> lines, Clock::time_point now, std::vector<RoutedLine>& out)
{
    for (DriverLine& line : lines) {
        if (std::string raw = RawLine(line); !raw.empty())
            out.push_back({std::move(raw), std::move(line.route), line.role});
        else if (line.role == LineRole::Reading)
            driver_.LineSent(now);
    }
}

std::vector<RoutedLine> ChatAdapter::OnMessage(const ChatMessage& message, const std::string& route,
                                               Clock::time_point now, MessageOutcome* outcome)
{
    const std::string text = Utf8ToCp1251(message.text), destination = Utf8ToCp1251(message.destination),
                      nick = Utf8ToCp1251(message.nick),
                      user_host = Utf8ToCp1251(MessageSender(message.user_host, message.nick));
    const std::string prefix = nick + "!" + user_host;  // the call only views it
    // SinceJoined is compared first because it is the clock's minimum, and subtracting it from now
    // would overflow. With the default of five minutes, a sender who joined four minutes ago is
    // not settled yet.
    const DriverMessage call{
        .route = route,
        .text = text,
        .destination = destination,
        .sender = nick,
        .user_host = user_host,
        .prefix = prefix,
        .destination_name = message.destination,
        .sender_name = message.nick,
        .account = message.account,
        .trusted = message.trusted,
        .settled = message.in_channel_since &&
                   (*message.in_channel_since == SinceJoined || now - *message.in_channel_since >= settled_)};
    std::vector<RoutedLine> outgoing;
    MessageResult result = driver_.OnMessage(call, now);
    if (outcome != nullptr) *outcome = result.outcome;
    Add(std::move(result.lines), now, outgoing);
    if (const auto due = driver_.NextIdle(); due && *due <= now) Add(driver_.OnIdle(now), now, outgoing);
    return outgoing;
}

std::vector<RoutedLine> ChatAdapter::OnIdle(Clock::time_point now)
{
    std::vector<RoutedLine> outgoing;
    Add(driver_.OnIdle(now), now, outgoing);
    // A request just handed over may have its first line due at once: ask
    // now, rather than when the program next runs its timers (Limnoria's
    // loop only between waits of up to a second).
    for (int again = 0; again < 2; ++again) {
        // At most two more calls, three in all, so a driver that stays due cannot hold the caller
        // here.
        const auto due = driver_.NextIdle();
        if (!due || *due > now) break;
        Add(driver_.OnIdle(now), now, outgoing);
    }
    return outgoing;
}

void JoinTimes::Joined(const std::string& channel, const std::string& nick, Clock::time_point now)
{
    // A pair already present only gets a new time and does not grow the map, so nothing is evicted
    // for it.
    if (joined_.size() >= Limit && !joined_.contains({channel, nick})) {
        const auto oldest = std::min_element(
            joined_.begin(), joined_.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        joined_.erase(oldest);
    }
    joined_[{channel, nick}] = now;
}

void JoinTimes::Left(const std::string& channel, const std::string& nick) { joined_.erase({channel, nick}); }

void JoinTimes::Quit(const std::string& nick)
{
    // Keys sort by channel first, which scatters a nick's entries, so the whole map is scanned.
    std::erase_if(joined_, [&](const auto& entry) { return entry.first.second == nick; });
}

void JoinTimes::Renamed(const std::string& old_nick, const std::string& new_nick)
{
    if (old_nick == new_nick) return;
    // The times are copied out before Quit erases them. Entries already under the new nick go too,
    // so it ends up with just the channels and join times of the old one.
    std::vector<std::pair<std::string, Clock::time_point>> moved;
    for (const auto& [key, at] : joined_)
        if (key.second == old_nick) moved.emplace_back(key.first, at);
    Quit(old_nick);
    Quit(new_nick);
    for (const auto& [channel, at] : moved) joined_[{channel, new_nick}] = at;
}

void JoinTimes::Forget(const std::string& channel)
{
    if (channel.empty()) {
        joined_.clear();
        return;
    }
    std::erase_if(joined_, [&](const auto& entry) { return entry.first.first == channel; });
}

JoinTimes::Clock::time_point JoinTimes::Since(const std::string& channel, const std::string& nick) const
{
    const auto found = joined_.find({channel, nick});
    // A missing pair reads as there from the start, which OnMessage takes as settled.
    return found != joined_.end() ? found->second : ChatAdapter::SinceJoined;
}

void ChatAdapter::NetworkSays(const std::string& route, std::string_view key, std::string_view value)
{
    // This is a copy: the change reaches the driver only through SetNames.
    NetworkNames names = driver_.NamesOf(route);
    names.Apply(key, value);
    driver_.SetNames(route, names);
}

}  // namespace biocompat::host
