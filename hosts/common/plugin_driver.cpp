#include "hosts/common/plugin_driver.h"

#include <algorithm>

#include "compatibility/command_word.h"
#include "host_interface/strip_formatting.h"
#include "host_interface/text.h"
#include "hosts/common/plugin_text.h"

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

}  // namespace

bool IsPluginRequest(std::string_view text)
{
    CountedString counted;
    Assign(counted, text);
    StripFormatting(counted);
    return counted.length > 0 && IsCompatibilityCommand(View(counted));
}

PluginDriver::PluginDriver(AnswerCall answer, TimePoint loaded, DriverSettings settings)
    : answer_(std::move(answer)), settings_(settings), schedule_(loaded), fair_(settings.fair)
{
    schedule_.ChatEvent(loaded);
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
    return {.origin = std::string(message.route),
            .nick = names.Fold(OrSame(message.sender_name, message.sender)),
            .account = std::string(message.account),
            .place = names.IsChannel(destination) ? names.Fold(destination) : std::string()};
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

MessageResult PluginDriver::OnMessage(const DriverMessage& message, TimePoint now)
{
    MessageResult result;
    const Pinned pinned = Pin(message);
    const PluginCall call{.text = message.text,
                          .destination = message.destination,
                          .sender = message.sender,
                          .command = message.command,
                          .user_host = message.user_host,
                          .prefix = message.prefix};
    if (!IsPluginRequest(message.text)) {
        // The plug-in is still told, as of every chat event; it says nothing.
        const std::string reply = answer_(call);
        fair_.Chatted(pinned.asker, now);
        if (!reply.empty()) {
            result.outcome = MessageOutcome::Answered;
            result.lines.push_back(Line(LineRole::Reply, reply, pinned));
        }
        return result;
    }
    // A free plug-in takes whatever comes first: a request that waits and
    // comes before this sender goes first.
    std::vector<DriverLine> first;
    if (!busy_ && now >= retry_at_ && fair_.WaitingGoFirst(pinned.asker, now)) HandOver(now, first);
    const bool again = fair_.HadReadingLately(pinned.asker, now);
    result = Ask(call, pinned, now, false);
    if (result.outcome == MessageOutcome::Busy) {
        WaitingRequest request{.asker = pinned.asker,
                               .call = StoredCall::From(call),
                               .destination_name = pinned.destination_name,
                               .sender_name = pinned.sender_name};
        // The notice goes out once while the sender waits.
        if (!fair_.Wait(std::move(request), now))
            result.lines.clear();
        else
            for (DriverLine& line : result.lines) line.again = again;
    }
    result.lines.insert(result.lines.begin(), std::make_move_iterator(first.begin()),
                        std::make_move_iterator(first.end()));
    return result;
}

MessageResult PluginDriver::Ask(const PluginCall& call, const Pinned& pinned, TimePoint now, bool handed_over)
{
    MessageResult result;
    const std::string reply = answer_(call);
    // A reading's first line may be due at once; a busy plug-in's next line
    // comes when the schedule under way says, and only a reading the driver
    // did not see begin needs asking for now.
    if (!IsBusyNotice(reply) || !schedule_.Next()) schedule_.ChatEvent(now);
    if (IsBusyNotice(reply)) {
        // Busy with a reading this driver did not see begin: its lines go nowhere.
        if (!busy_ && !reading_) reading_ = Reading{};
        busy_ = true;
        result.outcome = MessageOutcome::Busy;
        result.lines.push_back(Line(LineRole::BusyNotice, reply, pinned));
    } else if (!reply.empty()) {
        result.outcome = MessageOutcome::Answered;
        result.lines.push_back(Line(LineRole::Reply, reply, pinned));
    } else {
        // Taken and silent: a reading began, and it is this sender's. Lines of
        // a reading before it can no longer come, since the plug-in was free.
        result.outcome = MessageOutcome::ReadingBegun;
        busy_ = true;
        reading_ = Reading{.pinned = pinned};
        BegunReading begun{.owner = pinned.asker, .handed_over = handed_over};
        fair_.ReadingFor(pinned.asker, now);
        begun_ = std::move(begun);
    }
    return result;
}

void PluginDriver::HandOver(TimePoint now, std::vector<DriverLine>& out)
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
    MessageResult result = Ask(request->call.View(), pinned, now, true);
    if (result.outcome == MessageOutcome::Busy) {
        // Busy after all (its clock runs a little behind ours): back in its
        // place, without a second notice, and not tried again at once.
        fair_.PutBack(std::move(*request));
        retry_at_ = now + IdleSchedule::ReleaseGap;
        return;
    }
    if (begun_) begun_->newcomer = newcomer;
    for (DriverLine& line : result.lines) out.push_back(std::move(line));
}

std::optional<DriverLine> PluginDriver::CallIdle(TimePoint now)
{
    const std::string reply = answer_(PluginCall{});
    schedule_.Called(now, !reply.empty());
    std::optional<DriverLine> out;
    if (!reply.empty()) {
        busy_ = true;
        if (!reading_) reading_ = Reading{};  // of a reading begun unseen
        const bool first = reading_->released++ == 0;
        if (reading_->pinned && !reading_->pinned->route.empty()) {
            out = Line(LineRole::Reading, reply, *reading_->pinned);
            out->first = first;
            if (settings_.host_reports_sent) unsent_since_ = now;
        }
    } else if (schedule_.AnswerEnded()) {
        // Free for the next request; a late line, should the plug-in's clock
        // run behind, is still the reading's, until another begins.
        busy_ = false;
    }
    if (!schedule_.Next()) reading_.reset();
    return out;
}

PluginDriver::TimePoint PluginDriver::SendableAt() const
{
    if (unsent_since_) return *unsent_since_ + GiveUpWaiting;
    if (last_sent_) return *last_sent_ + LineGap;
    return {};
}

std::vector<DriverLine> PluginDriver::OnIdle(TimePoint now, TimePoint room_at)
{
    std::vector<DriverLine> out;
    if (unsent_since_ && now >= *unsent_since_ + GiveUpWaiting)
        unsent_since_.reset();  // lost with its connection
    const TimePoint room = std::max(room_at, SendableAt());
    if (const auto due = schedule_.Next(); due && *due <= now && room <= now)
        if (auto line = CallIdle(now)) out.push_back(std::move(*line));
    if (!busy_ && schedule_.FirstLineAt() <= now && room <= now && retry_at_ <= now && fair_.Waiting(now) > 0)
        HandOver(now, out);
    return out;
}

std::optional<PluginDriver::TimePoint> PluginDriver::NextIdle(TimePoint room_at) const
{
    const TimePoint room = std::max(room_at, SendableAt());
    std::optional<TimePoint> next = schedule_.Next();
    if (next) next = std::max(*next, room);
    if (!busy_ && !fair_.empty()) {
        // The waiting request goes to the plug-in when its first line can
        // come and be sent, not before: until then the host may choose
        // among more.
        const TimePoint hand_over = std::max({schedule_.FirstLineAt(), room, retry_at_});
        if (!next || hand_over < *next) next = hand_over;
    }
    return next;
}

void PluginDriver::LineSent(TimePoint now)
{
    unsent_since_.reset();
    last_sent_ = now;
}

bool PluginDriver::HoldsFor(const Asker& asker, TimePoint now, TimePoint room_at)
{
    if (busy_ || now >= std::max({schedule_.FirstLineAt(), room_at, SendableAt(), retry_at_})) return false;
    return fair_.WaitingGoFirst(asker, now);
}

void PluginDriver::EndRoute(std::string_view route)
{
    if (reading_ && reading_->pinned && reading_->pinned->route == route) {
        reading_->pinned->route.clear();
        unsent_since_.reset();  // its line will not be reported sent
    }
    fair_.ForgetOrigin(route);
    names_.erase(std::string(route));
}

const Asker* PluginDriver::reading_owner() const
{
    if (!reading_ || !reading_->pinned) return nullptr;
    return &reading_->pinned->asker;
}

}  // namespace biocompat::host
