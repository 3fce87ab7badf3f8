/*
 * Keeps one state for each channel the bot should be in and turns the channels whose time has come
 * into JOIN lines. After registration a channel waits for the server's limits, then goes from Due
 * to Sent when TakeDue puts it in a line, and from there the server's answer, or none in time,
 * decides what follows. Kicks and refusals send it back to Due with a wait that can grow. The
 * index maps a lower-cased name to a position in the channel list, so whatever shifts positions
 * must rebuild it.
 */
#include "hosts/bot/policy/rejoin_policy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace biocompat::bot {
namespace {

// The longest JOIN line, without its line end.
constexpr std::size_t MaxJoinLine = 510;

// A count from ISUPPORT; nothing when it is no number. Zero is taken as no
// limit, as servers without one advertise it (ngIRCd's CHANLIMIT=#&+:0).
std::optional<std::size_t> Limit(std::string_view text)
{
    // The whole text must be a number: "15" gives 15, while an empty text, "15x" or a number too
    // large for size_t gives nothing.
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

// Whether a channel can stand in a comma list of a JOIN line.
bool Listable(const std::string& name, const std::string& key)
{
    // The length 5 is spelled out because the set ends in a NUL, at which a plain C string would
    // stop.
    const auto plain = [](const std::string& text) {
        return text.find_first_of(std::string_view(", \r\n\0", 5)) == std::string::npos;
    };
    // A leading colon would make the server read the rest of the line as one parameter. The 7
    // covers "JOIN ", the space before the key and one to spare, so a listable channel always fits
    // a line of its own.
    return !name.empty() && name.front() != ':' && plain(name) && plain(key) &&
           name.size() + key.size() + 7 <= MaxJoinLine;
}

}  // namespace

bool RejoinPolicy::IsRefusal(std::string_view command)
{
    // 471 full, 473 invite only, 474 banned, 475 wrong key, 477 a registered
    // nick needed, 489 TLS needed; 403 no such channel, 405 too many
    // channels, 437 held after a split. 477 and 489 also answer a message to
    // a channel on some servers, which is why only a JOIN awaiting its answer
    // takes them as a refusal.
    static constexpr std::array<std::string_view, 9> refusals{"471", "473", "474", "475", "477",
                                                              "489", "403", "405", "437"};
    return std::find(refusals.begin(), refusals.end(), command) != refusals.end();
}

// The first entry for a name wins: a second one that differs only in case is ignored together with
// its key. The index entry is made before the channel is appended, while the list's size is still
// the position it will get.
void RejoinPolicy::Add(std::string name, std::string key)
{
    std::string lower = IrcLower(name);
    if (index_.contains(lower)) return;
    index_.emplace(std::move(lower), channels_.size());
    Channel channel;
    channel.name = std::move(name);
    channel.key = std::move(key);
    channels_.push_back(std::move(channel));
}

void RejoinPolicy::Remove(std::string_view name) { RemoveAll({IrcLower(name)}); }

// The names must already be lower-cased with IrcLower, or they match nothing.
void RejoinPolicy::RemoveAll(const std::unordered_set<std::string>& lower_names)
{
    if (lower_names.empty()) return;
    std::erase_if(channels_,
                  [&](const Channel& channel) { return lower_names.contains(IrcLower(channel.name)); });
    // Erasing moves the later channels down, so their old positions would point at the wrong ones.
    Reindex();
}

void RejoinPolicy::Reindex()
{
    index_.clear();
    for (std::size_t i = 0; i < channels_.size(); ++i) index_.emplace(IrcLower(channels_[i].name), i);
}

// The pointer leads into the channel list and must not be kept across a removal.
RejoinPolicy::Channel* RejoinPolicy::Find(std::string_view name)
{
    return const_cast<Channel*>(std::as_const(*this).Find(name));
}

const RejoinPolicy::Channel* RejoinPolicy::Find(std::string_view name) const
{
    const auto found = index_.find(IrcLower(name));
    return found == index_.end() ? nullptr : &channels_[found->second];
}

// Takes the second word of a JOIN or PART line apart at its commas: "JOIN #a,#b k" gives #a and
// #b, and the key is ignored. The results are views into the line, which must outlive them.
std::vector<std::string_view> RejoinPolicy::ListedChannels(std::string_view line)
{
    std::vector<std::string_view> names;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return names;
    std::string_view list = line.substr(space + 1);
    list = list.substr(0, list.find(' '));
    if (list.starts_with(':')) list.remove_prefix(1);
    while (!list.empty()) {
        const auto comma = list.find(',');
        names.push_back(list.substr(0, comma));
        // The last name has no comma after it. Without this case npos + 1 would wrap to 0, nothing
        // would be removed and the loop would never end.
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return names;
}

void RejoinPolicy::LineSent(std::string_view line, TimePoint now)
{
    // Many channels wait behind the send budget: a minute for the answer
    // counts from when the line went, not from when it was queued, or a
    // long list would be asked for twice.
    for (const std::string_view name : ListedChannels(line))
        if (Channel* channel = Find(name); channel != nullptr && channel->state == State::Sent)
            channel->due = now + settings_.no_answer;
}

// Undoes TakeDue for lines taken out of the queue before they went: their channels are due at
// once, with no refusal counted. A channel no longer in Sent is left alone.
void RejoinPolicy::LineTakenBack(std::string_view line, TimePoint now)
{
    for (const std::string_view name : ListedChannels(line))
        if (Channel* channel = Find(name); channel != nullptr && channel->state == State::Sent) {
            channel->state = State::Due;
            channel->due = now;
        }
}

std::vector<std::string> RejoinPolicy::PartLines(const std::vector<std::string>& channels)
{
    std::vector<std::string> lines;
    std::string names;
    for (const std::string& channel : channels) {
        // A name that cannot stand in a list gets a line of its own, or none if it cannot be
        // encoded. That line may come before names gathered earlier.
        if (!Listable(channel, {})) {
            if (const auto line = EncodeIrcLine("PART", {channel})) lines.push_back(*line);
            continue;
        }
        // 5 is for "PART " and 1 for the comma.
        if (!names.empty() && 5 + names.size() + 1 + channel.size() > MaxJoinLine) {
            lines.push_back("PART " + names);
            names.clear();
        }
        names += (names.empty() ? "" : ",") + channel;
    }
    if (!names.empty()) lines.push_back("PART " + names);
    return lines;
}

// Starts over for every channel not joined, those left out or waiting for room included, since the
// limits are judged anew. The wait is only a fallback: IsupportOver cuts it short, and TakeDue
// goes ahead when it runs out.
void RejoinPolicy::Registered(TimePoint now)
{
    awaiting_isupport_ = true;
    for (Channel& channel : channels_) {
        if (channel.state == State::Joined) continue;
        channel.state = State::Due;
        channel.due = now + settings_.isupport;
    }
}

void RejoinPolicy::Isupport(const std::vector<std::string>& params)
{
    // 005 <nick> TOKEN[=VALUE]... :are supported by this server
    for (std::size_t i = 1; i + 1 < params.size(); ++i) {
        // The loop skips the nick in front and the closing text at the end.
        const std::string_view token = params[i];
        if (token.starts_with("MAXCHANNELS=")) {
            max_channels_ = Limit(token.substr(12));
        } else if (token.starts_with("CHANLIMIT=")) {
            // CHANLIMIT=#&:15,+:5 (an empty number: no limit)
            limits_.clear();
            std::string_view list = token.substr(10);
            while (!list.empty()) {
                const auto comma = list.find(',');
                const std::string_view pair = list.substr(0, comma);
                list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
                const auto colon = pair.find(':');
                if (colon == std::string_view::npos) continue;
                // A prefix without a number, or with 0, gets no entry, which ApplyLimits takes as
                // no limit: "#:15,+:" stores only '#'.
                const auto limit = Limit(pair.substr(colon + 1));
                for (const char prefix : pair.substr(0, colon))
                    if (limit) limits_[prefix] = *limit;
            }
        }
    }
}

// Works once per registration; later calls do nothing until Registered sets the flag again.
void RejoinPolicy::IsupportOver(TimePoint now)
{
    if (!awaiting_isupport_) return;
    awaiting_isupport_ = false;
    // The minimum only brings a time forward, so a channel already due stays so.
    for (Channel& channel : channels_)
        if (channel.state == State::Due) channel.due = std::min(channel.due, now);
    ApplyLimits();
}

// Channels take up room in list order, so the later ones are left out: with a limit of 2 for '#',
// #a and #b stay and #c goes. One already joined is counted but never left out.
void RejoinPolicy::ApplyLimits()
{
    // CHANLIMIT counts by prefix; MAXCHANNELS, the older form, all together.
    std::map<char, std::size_t> taken;
    std::size_t all = 0;
    std::string left_out;
    std::size_t left_count = 0;
    for (Channel& channel : channels_) {
        if (channel.state == State::LeftOut) continue;
        const char prefix = channel.name.front();
        const auto limit = limits_.find(prefix);
        const bool over = (limit != limits_.end() && taken[prefix] >= limit->second) ||
                          (limits_.empty() && max_channels_ && all >= *max_channels_);
        if (over && channel.state != State::Joined) {
            channel.state = State::LeftOut;
            // Only the first 20 names are spelled out: 23 left out gives 20 names "and 3 more".
            if (left_count++ < 20) left_out += (left_out.empty() ? "" : " ") + channel.name;
            continue;
        }
        ++taken[prefix];
        ++all;
    }
    if (left_count == 0) return;
    if (left_count > 20) left_out += " and " + std::to_string(left_count - 20) + " more";
    left_out_ = "the server lets a client join only so many channels (CHANLIMIT): not joining " +
                std::to_string(left_count) + " of the configured ones: " + left_out;
}

// Lets a caller tell a refused JOIN from a numeric that answers something else.
bool RejoinPolicy::IsAwaitingAnswer(std::string_view name) const
{
    const Channel* channel = Find(name);
    return channel != nullptr && channel->state == State::Sent;
}

// Hands the message over once; the next call gives nothing until ApplyLimits leaves out more.
std::optional<std::string> RejoinPolicy::TakeLeftOut() { return std::exchange(left_out_, std::nullopt); }

// The kick and refusal waits are kept here: a join proves little until the channel has been held
// for a while, which Removed judges.
void RejoinPolicy::Joined(std::string_view name, TimePoint now)
{
    Channel* channel = Find(name);
    if (channel == nullptr) return;
    channel->state = State::Joined;
    channel->joined_at = now;
}

// Returns when the channel will be tried again, or nothing for one unknown or left out.
std::optional<TimePoint> RejoinPolicy::Removed(std::string_view name, TimePoint now)
{
    Channel* channel = Find(name);
    if (channel == nullptr || channel->state == State::LeftOut) return std::nullopt;
    // A place is free: channels the server had no room for may try again.
    for (Channel& waiting : channels_) {
        if (waiting.state != State::WaitingForRoom) continue;
        waiting.state = State::Due;
        waiting.due = now;
    }
    // With no join on record both are false, so a repeated removal does not double the wait.
    const bool settled = channel->joined_at && now - *channel->joined_at >= settings_.settled;
    const bool soon = channel->joined_at && now - *channel->joined_at < settings_.kicked_soon;
    if (settled) channel->refusal_wait = Duration::zero();
    // A first kick, or one after a settled stay, waits after_kick. Each kick soon after a rejoin
    // doubles that, to 2 and then 4 times, up to longest_kick; a stay between the two bounds
    // leaves the wait as it was.
    if (channel->kick_wait == Duration::zero() || settled)
        channel->kick_wait = settings_.after_kick;
    else if (soon)
        channel->kick_wait = std::min(channel->kick_wait * 2, settings_.longest_kick);
    channel->joined_at.reset();
    channel->state = State::Due;
    channel->due = now + channel->kick_wait;
    return channel->due;
}

// Counts only while a JOIN awaits its answer, so a repeated numeric cannot double the wait twice.
std::optional<TimePoint> RejoinPolicy::Refused(std::string_view name, std::string_view numeric, TimePoint now)
{
    Channel* channel = Find(name);
    if (channel == nullptr || channel->state != State::Sent) return std::nullopt;
    // Too many channels: no time is set, since waiting alone does not help. Removed makes it due
    // once a place is free, and Registered starts it over.
    if (numeric == "405") {
        channel->state = State::WaitingForRoom;
        return std::nullopt;
    }
    channel->refusal_wait = channel->refusal_wait == Duration::zero()
                                ? settings_.first_refusal
                                : std::min(channel->refusal_wait * 2, settings_.longest_refusal);
    channel->state = State::Due;
    channel->due = now + channel->refusal_wait;
    return channel->due;
}

// Sent channels are taken too once their time is past, so a JOIN that got no answer is asked
// again.
std::vector<std::string> RejoinPolicy::TakeDue(TimePoint now)
{
    // This must come before the lines are built, so that limits received so far still keep
    // channels out.
    if (awaiting_isupport_ && std::any_of(channels_.begin(), channels_.end(), [&](const Channel& channel) {
            return channel.state == State::Due && channel.due <= now;
        }))
        IsupportOver(now);  // no end of ISUPPORT came in time
    std::vector<Channel*> due;
    for (Channel& channel : channels_)
        if ((channel.state == State::Due || channel.state == State::Sent) && channel.due <= now)
            due.push_back(&channel);
    // A JOIN line matches keys to channels by position, so channels with keys must lead. The order
    // within each group stays.
    std::stable_partition(due.begin(), due.end(),
                          [](const Channel* channel) { return !channel->key.empty(); });

    std::vector<std::string> lines;
    std::string names, keys;
    const auto flush = [&] {
        if (names.empty()) return;
        lines.push_back("JOIN " + names + (keys.empty() ? "" : " " + keys));
        names.clear();
        keys.clear();
    };
    for (Channel* channel : due) {
        channel->state = State::Sent;
        // Provisional: LineSent sets it again when the line really goes.
        channel->due = now + settings_.no_answer;
        if (!Listable(channel->name, channel->key)) {
            const auto line = channel->key.empty() ? EncodeIrcLine("JOIN", {channel->name})
                                                   : EncodeIrcLine("JOIN", {channel->name, channel->key});
            if (line) lines.push_back(*line);
            continue;
        }
        // Keyed channels come first, so a key list never has a gap.
        const auto length = [](const std::string& list, const std::string& item) {
            return item.empty() ? list.size() : list.size() + (list.empty() ? 0 : 1) + item.size();
        };
        const std::size_t key_length = length(keys, channel->key);
        // The sum is "JOIN ", the names, and a space with the keys if there are any. With 480
        // characters of names, 20 of keys and a new keyless name of 10, it is 5 + 491 + 21 = 517,
        // over 510, so the line so far is closed first.
        if (!names.empty() &&
            5 + length(names, channel->name) + (key_length == 0 ? 0 : 1 + key_length) > MaxJoinLine)
            flush();
        names += (names.empty() ? "" : ",") + channel->name;
        if (!channel->key.empty()) keys += (keys.empty() ? "" : ",") + channel->key;
    }
    flush();
    return lines;
}

// Looks at the same two states as TakeDue; the others wait for an event, not a time. The result
// may already be past.
std::optional<TimePoint> RejoinPolicy::NextDue() const
{
    std::optional<TimePoint> next;
    for (const Channel& channel : channels_)
        if ((channel.state == State::Due || channel.state == State::Sent) && (!next || channel.due < *next))
            next = channel.due;
    return next;
}

}  // namespace biocompat::bot
