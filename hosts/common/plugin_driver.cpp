#include "hosts/common/plugin_driver.h"

#include <algorithm>

#include "compatibility/command_word.h"
#include "host_interface/strip_formatting.h"
#include "host_interface/text.h"
#include "hosts/common/plugin_text.h"
#include "platform/cp1251_literal.h"

namespace biocompat::host {
namespace {

// The plug-in answers in a channel when the name it is given begins as one
// of its channels does, and privately otherwise, whatever the network's
// CHANTYPES: the names a reading goes to follow its rule.
bool PluginChannel(std::string_view destination)
{
    return !destination.empty() && (destination.front() == '#' || destination.front() == '&');
}

std::string OrSame(std::string_view name, std::string_view plugin_name)
{
    return std::string(name.empty() ? plugin_name : name);
}

// After the plug-in's busy text, to one the fair share keeps: "you are
// N-th in line, your reading begins in about M s".
constexpr auto PlaceText = ToCp1251(u8" Вы ");
constexpr auto PlaceAfterText = ToCp1251(u8"-й в очереди, ответ примерно через ");
constexpr auto SecondsText = ToCp1251(u8" с.");

std::string KeptNotice(std::string_view sender, const WaitVerdict& verdict)
{
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(verdict.expected).count();
    std::string line = "NOTICE " + std::string(TargetWord(sender)) + " :" + std::string(BusyNoticeText);
    line += PlaceText.view();
    line += std::to_string(verdict.place);
    line += PlaceAfterText.view();
    line += std::to_string(std::max<long long>(seconds, 1));
    line += SecondsText.view();
    return line;
}

// A user@host with ASCII case folded (hosts are not case-sensitive); empty
// for anything else.
std::string AddressOf(std::string_view user_host)
{
    if (user_host.find('@') == std::string_view::npos) return {};
    std::string address;
    for (const char c : user_host) address += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return address;
}

// The person behind a message: the account, else the user@host, else
// nothing and the nick stands in.
std::string IdentityOf(const NetworkNames& names, std::string_view account, const std::string& address)
{
    if (!account.empty()) return "a:" + names.Fold(account);
    if (address.empty()) return {};
    return "h:" + address;
}

}  // namespace

bool IsPluginRequest(std::string_view text)
{
    CountedString counted;
    Assign(counted, text);
    StripFormatting(counted);
    return counted.length > 0 && IsCompatibilityCommand(View(counted));
}

PluginDriver::PluginDriver(AnswerCall answer, TimePoint loaded, DriverSettings settings)
    : PluginDriver(std::vector<AnswerCall>{std::move(answer)}, loaded, settings)
{
}

namespace {

// With several readings sent at once, places in the list move that many at
// a time; with a copy more than the readings sent at once, the next reading
// begins while the last one's end call is still to come, a gap sooner.
FairShareSettings Shared(FairShareSettings fair, std::size_t copies, std::size_t streams)
{
    const std::size_t at_once = streams == 0 ? copies : std::min(copies, streams);
    if (copies > at_once && fair.reading_time > 2 * IdleSchedule::ReleaseGap)
        fair.reading_time -=
            std::chrono::duration_cast<FairShareSettings::Duration>(IdleSchedule::ReleaseGap);
    fair.reading_time /= static_cast<long>(std::max<std::size_t>(at_once, 1));
    return fair;
}

}  // namespace

PluginDriver::PluginDriver(std::vector<AnswerCall> answers, TimePoint loaded, DriverSettings settings)
    : settings_(settings), fair_(Shared(settings.fair, answers.size(), settings.streams))
{
    for (AnswerCall& answer : answers) {
        instances_.push_back({.answer = std::move(answer), .schedule = IdleSchedule(loaded)});
        instances_.back().schedule.ChatEvent(loaded);
    }
}

void PluginDriver::Resume(TimePoint now)
{
    for (Instance& instance : instances_) instance.schedule.ChatEvent(now);
}

bool PluginDriver::answering() const
{
    return !held_.empty() || std::any_of(instances_.begin(), instances_.end(), [](const Instance& instance) {
        return instance.schedule.Next().has_value() || !instance.pending.empty();
    });
}

PluginDriver::Instance* PluginDriver::Free(TimePoint now)
{
    // One whose lines still wait here keeps them with their reading; of the
    // others, the one that can give a first line soonest (free longest: the
    // plug-in gives one only 2 s after its last line or end).
    Instance* best = nullptr;
    for (Instance& instance : instances_)
        if (!instance.busy && instance.pending.empty() && instance.retry_at <= now && MayBegin(instance) &&
            (!best || instance.schedule.FirstLineAt() < best->schedule.FirstLineAt()))
            best = &instance;
    return best;
}

bool PluginDriver::Sending(const Instance& instance)
{
    // Until its schedule settles a reading may still give a late line (the
    // plug-in's clock a little behind the host's): it counts as sending.
    return instance.busy || !instance.pending.empty() ||
           (instance.reading && instance.reading->pinned && instance.schedule.Next().has_value());
}

bool PluginDriver::MayBegin(const Instance& free) const
{
    // No more readings at once than the host can send: with one, the next
    // begins as the last ends, on a copy that can give its first line at
    // once, so that it follows the last line with the usual gap.
    std::size_t sending = 0;
    for (const Instance& other : instances_)
        if (&other != &free && Sending(other)) ++sending;
    const std::size_t streams = settings_.streams == 0 ? instances_.size() : settings_.streams;
    return sending < streams;
}

std::string PluginDriver::TargetOf(const Pinned& pinned) const
{
    return pinned.route + '\0' +
           NamesOf(pinned.route).Fold(pinned.channel ? pinned.destination_name : pinned.sender_name);
}

const NetworkNames& PluginDriver::NamesOf(std::string_view route) const
{
    static const NetworkNames defaults;
    const auto found = names_.find(route);
    return found != names_.end() ? found->second : defaults;
}

Asker PluginDriver::AskerOf(const DriverMessage& message) const
{
    const NetworkNames& names = NamesOf(message.route);
    const std::string destination = OrSame(message.destination_name, message.destination);
    const std::string address = AddressOf(message.user_host);
    return {.origin = std::string(message.route),
            .nick = names.Fold(OrSame(message.sender_name, message.sender)),
            .account = std::string(message.account),
            .place = names.IsChannel(destination) ? names.Fold(destination) : std::string(),
            .identity = IdentityOf(names, message.account, address),
            .address = address,
            .trusted = message.trusted,
            .settled = message.settled};
}

PluginDriver::Pinned PluginDriver::Pin(const DriverMessage& message) const
{
    return {.route = std::string(message.route),
            .destination_name = OrSame(message.destination_name, message.destination),
            .sender_name = OrSame(message.sender_name, message.sender),
            .plugin_destination = std::string(message.destination),
            .plugin_sender = std::string(message.sender),
            .channel = PluginChannel(message.destination),
            .asker = AskerOf(message)};
}

DriverLine PluginDriver::Line(LineRole role, const std::string& reply, const Pinned& pinned) const
{
    DriverLine line{.role = role,
                    .route = pinned.route,
                    .plugin_line = reply,
                    .owner = pinned.asker,
                    .owner_name = pinned.sender_name};
    line.parsed = ParseReplyLine(reply);
    // A notice goes to the sender; any other line where the plug-in's rule
    // sends the request's answer.
    const bool to_sender = !pinned.channel || (line.parsed && line.parsed->kind == ReplyKind::Notice) ||
                           role == LineRole::BusyNotice;
    line.target = to_sender ? pinned.sender_name : pinned.destination_name;
    if (!line.parsed) return line;
    if (IsBlankToPlugin(line.parsed->target)) {
        line.target.clear();  // to no one
    } else if (line.parsed->target !=
               TargetWord(to_sender ? pinned.plugin_sender : pinned.plugin_destination)) {
        line.target = line.parsed->target;
        line.plugin_named = true;
    }
    return line;
}

MessageResult PluginDriver::OnMessage(const DriverMessage& message, TimePoint now, TimePoint room_at)
{
    MessageResult result;
    const Pinned pinned = Pin(message);
    // A nick now used by someone other than who asked under it: nothing
    // of that person's goes to it.
    if (!pinned.asker.address.empty()) NameLost(message.route, pinned.asker.nick, pinned.asker.address);
    const PluginCall call{.text = message.text,
                          .destination = message.destination,
                          .sender = message.sender,
                          .command = message.command,
                          .user_host = message.user_host,
                          .prefix = message.prefix};
    if (!IsPluginRequest(message.text)) {
        // The plug-in is still told, as of every chat event; it says nothing.
        const std::string reply = instances_.front().answer(call);
        if (!reply.empty()) {
            result.outcome = MessageOutcome::Answered;
            result.lines.push_back(Line(LineRole::Reply, reply, pinned));
        }
        return result;
    }
    // A free plug-in takes whatever comes first: a request that waits and
    // comes before this sender goes first, handed over now if its first
    // line can come (else at the idle call that has room for it), and this
    // request waits behind it, told so at once.
    std::vector<DriverLine> first;
    bool behind = false;
    if (Instance* free = Free(now); free && fair_.WaitingGoFirst(pinned.asker, now)) {
        if (now >= std::max({free->schedule.FirstLineAt(), room_at, SendableAt()}))
            HandOver(*free, now, first);
        else
            behind = true;
    }
    const bool again = fair_.HadReadingLately(pinned.asker, now);
    // A free copy takes it; with none, one that is busy says so. A copy
    // that is idle but may not begin (as many readings go out as the host
    // can send) would take the request and begin a reading past the waiting
    // list: the driver says the plug-in's busy notice for it instead.
    Instance* free = behind ? nullptr : Free(now);
    if (!free && !behind) {
        const auto busy = std::find_if(instances_.begin(), instances_.end(),
                                       [](const Instance& instance) { return instance.busy; });
        free = busy != instances_.end() ? &*busy : nullptr;
    }
    if (free) {
        result = Ask(*free, call, pinned, now);
    } else {
        result.outcome = MessageOutcome::Busy;
        result.lines.push_back(
            Line(LineRole::BusyNotice,
                 "NOTICE " + std::string(TargetWord(message.sender)) + " :" + std::string(BusyNoticeText),
                 pinned));
    }
    if (result.outcome == MessageOutcome::Busy) {
        WaitingRequest request{.asker = pinned.asker,
                               .call = StoredCall::From(call),
                               .destination_name = pinned.destination_name,
                               .sender_name = pinned.sender_name};
        const WaitVerdict verdict = fair_.Wait(std::move(request), now, BusyFor(now));
        result.verdict = verdict;
        // Kept: told so once, with the place and the wait; not kept: the
        // plug-in's own notice, at most once a minute.
        if (verdict.outcome == WaitVerdict::StillKept || verdict.outcome == WaitVerdict::NotKeptQuiet)
            result.lines.clear();
        for (DriverLine& line : result.lines) {
            line.again = again;
            line.kept = verdict.outcome == WaitVerdict::Kept;
            if (line.kept) {
                line.plugin_line = KeptNotice(message.sender, verdict);
                line.parsed = ParseReplyLine(line.plugin_line);
            }
        }
    }
    result.lines.insert(result.lines.begin(), std::make_move_iterator(first.begin()),
                        std::make_move_iterator(first.end()));
    return result;
}

MessageResult PluginDriver::Ask(Instance& instance, const PluginCall& call, const Pinned& pinned,
                                TimePoint now)
{
    MessageResult result;
    const std::string reply = instance.answer(call);
    // A reading's first line may be due at once; a busy plug-in's next line
    // comes when the schedule under way says, and only a reading the driver
    // did not see begin needs asking for now.
    if (!IsBusyNotice(reply) || !instance.schedule.Next()) instance.schedule.ChatEvent(now);
    if (IsBusyNotice(reply)) {
        // Busy with a reading this driver did not see begin: its lines go nowhere.
        if (!instance.busy && !instance.reading) instance.reading = Reading{};
        instance.busy = true;
        result.outcome = MessageOutcome::Busy;
        result.lines.push_back(Line(LineRole::BusyNotice, reply, pinned));
    } else if (!reply.empty()) {
        result.outcome = MessageOutcome::Answered;
        result.lines.push_back(Line(LineRole::Reply, reply, pinned));
    } else {
        // Taken and silent: a reading began, and it is this sender's. Lines of
        // a reading before it can no longer come, since the plug-in was free.
        result.outcome = MessageOutcome::ReadingBegun;
        instance.busy = true;
        instance.reading =
            Reading{.pinned = pinned, .begun = now, .target = TargetOf(pinned), .number = ++readings_begun_};
        BegunReading begun{.owner = pinned.asker};
        fair_.ReadingFor(pinned.asker, now);
        begun_ = std::move(begun);
    }
    return result;
}

void PluginDriver::HandOver(Instance& instance, TimePoint now, std::vector<DriverLine>& out)
{
    auto request = fair_.TakeNext(now);
    if (!request) return;
    const bool newcomer = fair_.Newcomer(*request, now);
    const Pinned pinned{.route = request->asker.origin,
                        .destination_name = request->destination_name,
                        .sender_name = request->sender_name,
                        .plugin_destination = request->call.destination,
                        .plugin_sender = request->call.sender,
                        .channel = PluginChannel(request->call.destination),
                        .asker = request->asker};
    MessageResult result = Ask(instance, request->call.View(), pinned, now);
    if (result.outcome == MessageOutcome::Busy) {
        // Busy after all (its clock runs a little behind ours): back in its
        // place, without a second notice, and not tried again at once.
        fair_.PutBack(std::move(*request));
        instance.retry_at = now + IdleSchedule::ReleaseGap;
        return;
    }
    if (begun_) begun_->newcomer = newcomer;
    for (DriverLine& line : result.lines) out.push_back(std::move(line));
}

std::optional<DriverLine> PluginDriver::CallIdle(Instance& instance, TimePoint now)
{
    const std::string reply = instance.answer(PluginCall{});
    instance.schedule.Called(now, !reply.empty());
    std::optional<DriverLine> out;
    if (!reply.empty()) {
        instance.busy = true;
        if (!instance.reading) instance.reading = Reading{};  // of a reading begun unseen
        Reading& reading = *instance.reading;
        const bool first = reading.released++ == 0;
        if (reading.pinned && !reading.pinned->route.empty()) {
            out = Line(LineRole::Reading, reply, *reading.pinned);
            out->first = first;
        }
    } else if (instance.schedule.AnswerEnded()) {
        // Free for the next request; a late line, should the plug-in's clock
        // run behind, is still the reading's, until another begins.
        instance.busy = false;
    }
    if (!instance.schedule.Next() && instance.pending.empty()) instance.reading.reset();
    return out;
}

PluginDriver::TimePoint PluginDriver::SendableAt() const
{
    if (unsent_since_) return *unsent_since_ + GiveUpWaiting;
    if (last_sent_) return *last_sent_ + LineGap;
    return {};
}

bool PluginDriver::MayGo(const Instance& instance, const std::string& target, std::uint64_t reading,
                         TimePoint now, bool held) const
{
    // A line straight from the plug-in after one of its own reading is
    // paced by it already; any other waits a gap after the target's last.
    // One copy paces every line it gives, across its readings too.
    if (instances_.size() == 1 && !held) return true;
    if (const auto last = last_to_.find(target); last != last_to_.end() &&
                                                 (held || last->second.second != reading) &&
                                                 now < last->second.first + LineGap)
        return false;
    // Never two readings to one target interleaved: one begun earlier and
    // not yet over there goes first; nor more at once than the host can send.
    std::size_t earlier = 0;
    for (const Instance& other : instances_) {
        if (&other == &instance || !other.reading || other.reading->number >= reading) continue;
        if (!Sending(other)) continue;
        if (other.reading->target == target) return false;
        ++earlier;
    }
    const std::size_t streams = settings_.streams == 0 ? instances_.size() : settings_.streams;
    return earlier < streams;
}

void PluginDriver::Pass(DriverLine line, const std::string& target, std::uint64_t reading, TimePoint now,
                        std::vector<DriverLine>& out)
{
    last_to_[target] = {now, reading};
    if (last_to_.size() > 1024)  // long past the gap: no longer needed
        std::erase_if(last_to_,
                      [&](const auto& entry) { return now - entry.second.first > std::chrono::seconds(10); });
    if (settings_.host_reports_sent)
        held_.push_back(std::move(line));
    else
        out.push_back(std::move(line));
}

void PluginDriver::ReleasePending(TimePoint now, std::vector<DriverLine>& out)
{
    for (Instance& instance : instances_) {
        while (!instance.pending.empty() && MayGo(instance, instance.pending_targets.front(),
                                                  instance.pending_readings.front(), now, true)) {
            Pass(std::move(instance.pending.front()), instance.pending_targets.front(),
                 instance.pending_readings.front(), now, out);
            instance.pending.pop_front();
            instance.pending_targets.erase(instance.pending_targets.begin());
            instance.pending_readings.erase(instance.pending_readings.begin());
        }
        if (instance.pending.empty() && !instance.schedule.Next()) instance.reading.reset();
    }
}

void PluginDriver::ReleaseHeld(TimePoint now, TimePoint room_at, std::vector<DriverLine>& out)
{
    if (held_.empty() || unsent_since_ || std::max(room_at, SendableAt()) > now) return;
    unsent_route_ = held_.front().route;
    out.push_back(std::move(held_.front()));
    held_.pop_front();
    unsent_since_ = now;
}

PluginDriver::TimePoint PluginDriver::RoomFor(const Instance& instance, TimePoint room_at,
                                              TimePoint line_room_at)
{
    // Until its first line is out a reading waits as a new one does.
    return instance.reading && instance.reading->pinned && instance.reading->released == 0 ? room_at
                                                                                           : line_room_at;
}

std::vector<DriverLine> PluginDriver::OnIdle(TimePoint now, TimePoint room_at,
                                             std::optional<TimePoint> line_room_at)
{
    std::vector<DriverLine> out;
    const TimePoint line_room = line_room_at.value_or(room_at);
    if (unsent_since_ && now >= *unsent_since_ + GiveUpWaiting)
        unsent_since_.reset();  // lost with its connection
    // The idle calls keep the plug-in's own pace, sent or not, so that the
    // call that ends a reading comes when the plug-in can tell; lines that
    // may not go yet wait here for their turn.
    for (Instance& instance : instances_) {
        // Copies due within a poll of each other are called together, so
        // that two copies wake the host no more often than one.
        const auto due = instance.schedule.Next();
        if (!due ||
            *due > now + (instances_.size() > 1 ? IdleSchedule::Poll : IdleSchedule::Clock::duration{}) ||
            RoomFor(instance, room_at, line_room) > now)
            continue;
        auto line = CallIdle(instance, now);
        if (!line) continue;
        const std::string target = instance.reading ? instance.reading->target : std::string();
        const std::uint64_t reading = instance.reading ? instance.reading->number : 0;
        if (instance.pending.empty() && MayGo(instance, target, reading, now, false)) {
            Pass(std::move(*line), target, reading, now, out);
        } else {
            instance.pending.push_back(std::move(*line));
            instance.pending_targets.push_back(target);
            instance.pending_readings.push_back(reading);
        }
    }
    ReleasePending(now, out);
    ReleaseHeld(now, room_at, out);
    const TimePoint room = std::max(room_at, SendableAt());
    for (Instance& instance : instances_) {
        if (instance.busy || !instance.pending.empty() || !MayBegin(instance) || !held_.empty() ||
            instance.schedule.FirstLineAt() > now || room > now || instance.retry_at > now ||
            fair_.Waiting(now) == 0)
            continue;
        HandOver(instance, now, out);
    }
    return out;
}

std::optional<PluginDriver::TimePoint> PluginDriver::NextIdle(TimePoint room_at,
                                                              std::optional<TimePoint> line_room_at) const
{
    const TimePoint room = std::max(room_at, SendableAt());
    const TimePoint line_room = line_room_at.value_or(room_at);
    std::optional<TimePoint> next;
    const auto sooner = [&](TimePoint at) {
        if (!next || at < *next) next = at;
    };
    for (const Instance& instance : instances_) {
        if (const auto due = instance.schedule.Next())
            sooner(std::max(*due, RoomFor(instance, room_at, line_room)));
        if (!instance.pending.empty()) {
            // Its target's gap, if that is what holds it; an earlier reading
            // wakes the driver by its own schedule.
            const auto last = last_to_.find(instance.pending_targets.front());
            const TimePoint gap_over = last != last_to_.end() ? last->second.first + LineGap : room_at;
            if (MayGo(instance, instance.pending_targets.front(), instance.pending_readings.front(), gap_over,
                      true))
                sooner(gap_over);
        }
        if (!instance.busy && instance.pending.empty() && MayBegin(instance) && !fair_.empty() &&
            held_.empty()) {
            // The waiting request goes to the plug-in when its first line
            // can come and be sent, not before: until then the host may
            // choose among more.
            sooner(std::max({instance.schedule.FirstLineAt(), room, instance.retry_at}));
        }
    }
    if (!held_.empty()) sooner(room);
    return next;
}

void PluginDriver::LineSent(TimePoint now)
{
    unsent_since_.reset();
    last_sent_ = now;
}

IdleSchedule::Clock::duration PluginDriver::BusyFor(TimePoint now) const
{
    // Until the first reading begun lately ends, and at least the gap
    // before the next can begin.
    const auto gap = std::chrono::duration_cast<IdleSchedule::Clock::duration>(IdleSchedule::ReleaseGap);
    IdleSchedule::Clock::duration soonest = settings_.fair.reading_time;
    for (const Instance& instance : instances_) {
        if (!instance.busy) return gap;
        if (instance.reading && instance.reading->pinned)
            soonest = std::min(soonest, instance.reading->begun + settings_.fair.reading_time - now);
    }
    return std::max(gap, soonest);
}

void PluginDriver::Renamed(std::string_view route, std::string_view old_name, std::string_view new_name,
                           std::string_view new_plugin_name)
{
    const NetworkNames& names = NamesOf(route);
    const std::string old_folded = names.Fold(old_name);
    fair_.ForEachWaiting([&](WaitingRequest& request) {
        if (request.asker.origin == route && request.asker.nick == old_folded) {
            request.asker.nick = names.Fold(new_name);
            request.sender_name = new_name;
            request.call.sender = new_plugin_name;
        }
        return true;
    });
    const auto follow = [&](std::string& name) {
        if (names.Fold(name) == old_folded) name = new_name;
    };
    ForEachReading([&](Pinned& pinned) {
        if (pinned.route != route) return;
        if (pinned.asker.nick == old_folded) pinned.asker.nick = names.Fold(new_name);
        if (!pinned.channel) follow(pinned.sender_name);
    });
    const auto follow_line = [&](DriverLine& line) {
        if (line.route == route && line.parsed && line.parsed->kind == ReplyKind::Privmsg)
            follow(line.target);
    };
    for (DriverLine& line : held_) follow_line(line);
    for (Instance& instance : instances_)
        for (DriverLine& line : instance.pending) follow_line(line);
}

void PluginDriver::NameLost(std::string_view route, const std::string& folded_name,
                            const std::string& address)
{
    const NetworkNames& names = NamesOf(route);
    fair_.ForEachWaiting([&](const WaitingRequest& request) {
        return !(request.asker.origin == route && request.asker.nick == folded_name &&
                 (address.empty() || (!request.asker.address.empty() && request.asker.address != address)));
    });
    const auto someone_else = [&](const Asker& owner) {
        return address.empty() || (!owner.address.empty() && owner.address != address);
    };
    ForEachReading([&](Pinned& pinned) {
        if (pinned.route == route && !pinned.channel && names.Fold(pinned.sender_name) == folded_name &&
            someone_else(pinned.asker))
            pinned.sender_name.clear();
    });
    const auto lost = [&](const DriverLine& line) {
        return line.route == route && names.Fold(line.target) == folded_name && someone_else(line.owner);
    };
    std::erase_if(held_, lost);
    for (Instance& instance : instances_)
        for (DriverLine& line : instance.pending)
            if (lost(line)) line.target.clear();  // kept in its place, to no one
}

void PluginDriver::Left(std::string_view route, std::string_view name)
{
    NameLost(route, NamesOf(route).Fold(name), {});
}

void PluginDriver::EndRoute(std::string_view route)
{
    ForEachReading([&](Pinned& pinned) {
        if (pinned.route == route) pinned.route.clear();
    });
    if (unsent_since_ && unsent_route_ == route) unsent_since_.reset();  // its line will not be reported sent
    std::erase_if(held_, [&](const DriverLine& line) { return line.route == route; });
    for (Instance& instance : instances_)
        for (DriverLine& line : instance.pending)
            if (line.route == route) line.target.clear();
    fair_.ForgetOrigin(route);
    names_.erase(std::string(route));
}

const Asker* PluginDriver::reading_owner() const
{
    const Reading* latest = nullptr;
    for (const Instance& instance : instances_)
        if (instance.reading && (!latest || instance.reading->number > latest->number))
            latest = &*instance.reading;
    if (!latest || !latest->pinned) return nullptr;
    return &latest->pinned->asker;
}

}  // namespace biocompat::host
