#include "hosts/bot/policy/output_queue.h"

#include <algorithm>
#include <map>

#include "hosts/bot/irc/irc_message.h"
#include "hosts/bot/irc/refusals.h"

namespace biocompat::bot {
namespace {

// The plug-in releases a reading's lines more than this far apart.
constexpr Duration ReadingGap = seconds(2);

}  // namespace

OutputQueue::OutputQueue(TimePoint now, Settings settings)
    : settings_(settings),
      budget_(std::max(settings.burst, 1), settings.interval, now),
      registration_(std::max(settings.registration_burst, 1), settings.registration_interval, now),
      prompt_(std::max(settings.burst, 1), settings.interval * 2, now),
      gaps_(settings.target_gap)
{
}

Lane OutputQueue::LaneOf(std::string_view line)
{
    const bool priority =
        line == "PONG" || line.starts_with("PONG ") || line == "QUIT" || line.starts_with("QUIT ");
    return priority ? Lane::Priority : Lane::Control;
}

std::deque<OutputQueue::Line>& OutputQueue::LaneQueue(Lane lane)
{
    switch (lane) {
        case Lane::Priority:
            return priority_;
        case Lane::Control:
            return control_lines_;
        case Lane::ReadingNext:
            return reading_next_;
        case Lane::PleaseWait:
        case Lane::PleaseWaitAgain:
            return please_wait_;
        case Lane::Reading:
            return reading_;
        case Lane::Reply:
            return reply_;
        case Lane::Notice:
            break;
    }
    return notice_;
}

std::size_t OutputQueue::size() const
{
    return priority_.size() + control_lines_.size() + reading_next_.size() + please_wait_.size() +
           reading_.size() + reply_.size() + notice_.size();
}

bool OutputQueue::Push(std::string text, Lane lane, std::string sender, TimePoint now)
{
    std::deque<Line>& queue = LaneQueue(lane);
    switch (lane) {
        case Lane::Priority:
            if (queue.size() >= settings_.priority_room) return false;
            break;
        case Lane::Control:
            // A JOIN or ISON asked for again while the first still waits.
            if (std::any_of(queue.begin(), queue.end(), [&](const Line& line) { return line.text == text; }))
                return true;
            // The bot's own JOIN and PART lines are never dropped: there are
            // no more of them than its configured channels fill, and one
            // lost would leave it out of a channel, or in one, for good.
            if (queue.size() >= settings_.control_room && !text.starts_with("JOIN ") &&
                !text.starts_with("PART "))
                return false;
            break;
        case Lane::Reading:
        case Lane::ReadingNext:
            if (reading_.size() + reading_next_.size() >= settings_.reading_room) return false;
            last_reading_ = now;
            break;
        case Lane::PleaseWait:
        case Lane::PleaseWaitAgain:
        case Lane::Notice:
            if (std::any_of(queue.begin(), queue.end(), [&](const Line& line) { return line.text == text; }))
                return true;  // the same notice waits already: one is enough
            [[fallthrough]];
        case Lane::Reply:
            DropStale(now);
            if (please_wait_.size() + reply_.size() + notice_.size() >= settings_.chat_room &&
                !MakeChatRoom())
                return false;
            break;
    }
    Addressees::Claim claim = 0;
    if (addressees_ && lane != Lane::Priority && lane != Lane::Control)
        claim = addressees_->ClaimFor(LineTarget(text));
    queue.push_back(Line{std::move(text), lane, std::move(sender), now, claim});
    return true;
}

std::optional<std::string> OutputQueue::Pop(TimePoint now)
{
    gaps_.ClockAt(now);
    DropStale(now);
    DropRefused(now);
    // What the chosen line costs: a token of the control bucket, of the
    // budget, or of the budget and the busy notices' share.
    enum class Cost { None, Control, Budget, Prompt };
    // A chat line whose target is free goes first of its lane: it is moved
    // to the front, the others keeping their order.
    const auto free_first = [&](std::deque<Line>& lane) {
        const auto found = FirstFree(lane, now);
        if (found == lane.end()) return false;
        std::rotate(lane.begin(), found, std::next(found));
        return true;
    };
    for (;;) {
        std::deque<Line>* lane = nullptr;
        Cost cost = Cost::None;
        const int tokens = budget_.Available(now);
        if (!priority_.empty()) {
            lane = &priority_;
        } else if (!control_lines_.empty() && ControlBucket().Available(now) > 0) {
            lane = &control_lines_;
            cost = Cost::Control;
        } else if (const auto overdue = FirstPrompt(now, settings_.prompt_patience);
                   overdue != please_wait_.end() && tokens > 0 && prompt_.Available(now) > 0) {
            // Told within a few seconds all the same: past its patience a
            // busy notice goes before a reading's next line, which the
            // target's gap then keeps apart from the line after it.
            std::rotate(please_wait_.begin(), overdue, std::next(overdue));
            lane = &please_wait_;
            cost = Cost::Prompt;
        } else if (tokens > 0 && NextLineFirst(now)) {
            lane = &reading_next_;
            cost = Cost::Budget;
        } else if (const auto prompt = FirstPrompt(now);
                   prompt != please_wait_.end() && tokens > 0 && prompt_.Available(now) > 0) {
            std::rotate(please_wait_.begin(), prompt, std::next(prompt));  // it goes first
            lane = &please_wait_;
            cost = Cost::Prompt;
        } else if (tokens > 0 && free_first(reading_)) {
            lane = &reading_;
            cost = Cost::Budget;
        } else if (tokens >= ReplyTokens() && free_first(reply_)) {
            lane = &reply_;
            cost = Cost::Budget;
        } else if (tokens >= NoticeTokens() && free_first(notice_)) {
            lane = &notice_;
            cost = Cost::Budget;
        } else if (tokens >= NoticeTokens() && free_first(please_wait_)) {
            lane = &please_wait_;  // past its share of the budget: as any notice
            cost = Cost::Budget;
        }
        if (lane == nullptr) return std::nullopt;
        if (send_check_ && send_check_(lane->front(), now)) {
            // Held back as its turn came: it costs nothing, and the next
            // line may take its place.
            lane->pop_front();
            ++held_back_;
            continue;
        }
        switch (cost) {
            case Cost::Control:
                ControlBucket().Take();
                break;
            case Cost::Prompt:
                prompt_.Take();
                [[fallthrough]];
            case Cost::Budget:
                budget_.Take();
                break;
            case Cost::None:
                break;
        }
        gaps_.Sent(lane->front().text, now);
        std::string text = std::move(lane->front().text);
        lane->pop_front();
        return text;
    }
}

std::optional<TimePoint> OutputQueue::NextDue(TimePoint now)
{
    if (!priority_.empty()) return now;
    gaps_.ClockAt(now);
    DropRefused(now);
    std::optional<TimePoint> due;
    const auto consider = [&](std::optional<TimePoint> when) {
        if (when && (!due || *when < *due)) due = std::max(*when, now);
    };
    if (!control_lines_.empty()) {
        ControlBucket().Available(now);
        consider(ControlBucket().When(1));
    }
    budget_.Available(now);
    prompt_.Available(now);
    // Each lane's first line when its target is free and it has its tokens.
    const auto lane_due = [&](const std::deque<Line>& lane, std::optional<TimePoint> tokens) {
        const auto free = SoonestFree(lane);
        if (free && tokens) consider(std::max(*free, *tokens));
    };
    lane_due(reading_next_, budget_.When(1));
    lane_due(reading_, budget_.When(1));
    // Busy notices ahead of readings: their share's token, and their target
    // free; ahead of a reading's next line once they have waited their
    // patience.
    std::optional<TimePoint> prompt_free;
    for (const Line& line : please_wait_) {
        if (!Prompt(line, now)) continue;
        TimePoint at = TargetFreeAt(line);
        if (!reading_next_.empty()) at = std::max(at, line.queued + settings_.prompt_patience);
        if (!prompt_free || at < *prompt_free) prompt_free = at;
    }
    if (prompt_free) consider(std::max({*prompt_free, *budget_.When(1), *prompt_.When(1)}));
    if (prompt_notices_ == PromptNotices::NotAgain)
        for (const Line& line : please_wait_)
            if (!Prompt(line, now))
                consider(std::max(line.queued + settings_.again_patience, TargetFreeAt(line)));
    for (const auto* lane : {&reply_, &notice_, &please_wait_}) lane_due(*lane, budget_.When(ReplyTokens()));
    // A notice on the token a reading does not need yet: now or not at all,
    // as the reading's next line comes closer while the clock runs.
    if (budget_.Available(now) >= 1 && NoticeTokens() == 1)
        for (const auto* lane : {&notice_, &please_wait_})
            if (const auto free = SoonestFree(*lane); free && *free <= now) consider(now);
    return due;
}

TimePoint OutputQueue::ReadingRoomAt(TimePoint now)
{
    budget_.Available(now);
    const auto prompt = static_cast<std::size_t>(std::count_if(
        please_wait_.begin(), please_wait_.end(), [&](const Line& line) { return Prompt(line, now); }));
    // Control lines go before them, on the same budget once registered.
    const std::size_t queued = (registered_ ? control_lines_.size() : 0) + reading_next_.size() +
                               reading_.size() +
                               std::min(prompt, static_cast<std::size_t>(prompt_.Available(now)));
    return RoomAfter(queued, now);
}

TimePoint OutputQueue::NextLineRoomAt(TimePoint now)
{
    // A reading's later line never passes its first, which waits behind
    // the notices to those kept.
    if (!reading_.empty()) return ReadingRoomAt(now);
    budget_.Available(now);
    return RoomAfter((registered_ ? control_lines_.size() : 0) + reading_next_.size(), now);
}

TimePoint OutputQueue::RoomAfter(std::size_t queued, TimePoint now)
{
    if (queued == 0) return now;
    const int tokens =
        static_cast<int>(std::min<std::size_t>(queued, static_cast<std::size_t>(budget_.burst())));
    // Lines that all have their tokens now go in this tick, before anything
    // the plug-in gives now: room now, rather than a wake-up again at once.
    const TimePoint at = budget_.When(tokens).value_or(budget_.NextToken());
    if (at <= now && queued <= static_cast<std::size_t>(budget_.burst())) return now;
    return std::max(at, now + milliseconds(1));
}

bool OutputQueue::Prompt(const Line& line, TimePoint now) const
{
    switch (prompt_notices_) {
        case PromptNotices::All:
            return true;
        case PromptNotices::NotAgain:
            return line.lane == Lane::PleaseWait || now - line.queued >= settings_.again_patience;
        case PromptNotices::None:
            break;
    }
    return false;
}

std::deque<OutputQueue::Line>::iterator OutputQueue::FirstPrompt(TimePoint now, Duration waited)
{
    return std::find_if(please_wait_.begin(), please_wait_.end(), [&](const Line& line) {
        return Prompt(line, now) && TargetFreeAt(line) <= now && now - line.queued >= waited;
    });
}

bool OutputQueue::NextLineFirst(TimePoint now)
{
    // A reading's later line never passes a first line to its target queued
    // before it (its own reading's, which waits behind the kept notices).
    const auto found = std::find_if(reading_next_.begin(), reading_next_.end(), [&](const Line& line) {
        const std::string target = IrcLower(LineTarget(line.text));
        return TargetFreeAt(line) <= now &&
               std::none_of(reading_.begin(), reading_.end(), [&](const Line& first) {
                   return first.queued <= line.queued && IrcLower(LineTarget(first.text)) == target;
               });
    });
    if (found == reading_next_.end()) return false;
    std::rotate(reading_next_.begin(), found, std::next(found));
    return true;
}

std::deque<OutputQueue::Line>::iterator OutputQueue::FirstFree(std::deque<Line>& lane, TimePoint now) const
{
    return std::find_if(lane.begin(), lane.end(),
                        [&](const Line& line) { return TargetFreeAt(line) <= now; });
}

std::optional<TimePoint> OutputQueue::SoonestFree(const std::deque<Line>& lane) const
{
    std::optional<TimePoint> soonest;
    for (const Line& line : lane)
        if (const TimePoint at = TargetFreeAt(line); !soonest || at < *soonest) soonest = at;
    return soonest;
}

int OutputQueue::NoticeTokens() const
{
    if (reading_.empty() && reading_next_.empty() && last_reading_ &&
        budget_.NextToken() <= *last_reading_ + ReadingGap)
        return 1;
    return ReplyTokens();
}

void OutputQueue::Reset(TimePoint now)
{
    budget_.Reset(now);
    registration_.Reset(now);
    prompt_.Reset(now);
    registered_ = false;
    last_reading_.reset();
    gaps_.Clear();
    for (auto* lane :
         {&priority_, &control_lines_, &reading_next_, &please_wait_, &reading_, &reply_, &notice_}) {
        lane->clear();
        lane->shrink_to_fit();
    }
}

void OutputQueue::Registered(TimePoint now)
{
    registered_ = true;
    budget_.Reset(now);
}

}  // namespace biocompat::bot
