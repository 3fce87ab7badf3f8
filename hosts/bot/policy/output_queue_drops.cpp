// What the output queue drops rather than sends: lines shed for room, stale
// ones, those to a place that refused them, and those to someone who has
// left the nick they were queued for.
#include "hosts/bot/policy/output_queue.h"

#include <algorithm>
#include <map>

#include "hosts/bot/irc/refusals.h"

namespace biocompat::bot {

// Sheds one line of the chat lanes that may be shed: the oldest line of the
// sender with most lines waiting (a busy notice or CTCP reply before a
// reply), or else the oldest notice, or else the oldest reply, or else the
// oldest please-wait.
bool OutputQueue::MakeChatRoom()
{
    std::map<std::string_view, std::size_t> waiting;
    std::string_view flooder;
    std::size_t most = 0;
    for (const auto* lane : {&please_wait_, &reply_, &notice_})
        for (const Line& line : *lane)
            if (const std::size_t count = ++waiting[line.sender]; count > most) {
                most = count;
                flooder = line.sender;
            }
    const auto drop_first = [&](std::deque<Line>& lane, bool only_flooder) {
        const auto found = std::find_if(lane.begin(), lane.end(), [&](const Line& line) {
            return !only_flooder || line.sender == flooder;
        });
        if (found == lane.end()) return false;
        if (on_dropped_) on_dropped_(*found);
        lane.erase(found);
        ++shed_;
        return true;
    };
    if (most >= 2 &&
        (drop_first(notice_, true) || drop_first(reply_, true) || drop_first(please_wait_, true)))
        return true;
    return drop_first(notice_, false) || drop_first(reply_, false) || drop_first(please_wait_, false);
}

void OutputQueue::DropStale(TimePoint now)
{
    const auto drop = [&](std::deque<Line>& lane, Duration life) {
        while (!lane.empty() && now - lane.front().queued > life) {
            if (on_dropped_) on_dropped_(lane.front());
            lane.pop_front();
            ++shed_;
        }
    };
    drop(reply_, settings_.reply_life);
    drop(notice_, settings_.notice_life);
    drop(please_wait_, settings_.notice_life);
}

void OutputQueue::Readdress()
{
    if (!addressees_) return;
    for (auto* lane : {&reading_next_, &please_wait_, &reading_, &reply_, &notice_}) {
        const auto before = lane->size();
        std::erase_if(*lane, [&](Line& line) {
            if (line.claim == 0) return false;
            const std::string_view target = LineTarget(line.text);
            const auto now_theirs = addressees_->Resolve(target, line.claim);
            if (!now_theirs) return true;
            if (*now_theirs != target) {
                // "PRIVMSG old :text" to "PRIVMSG new :text".
                const auto at = static_cast<std::size_t>(target.data() - line.text.data());
                line.text = line.text.substr(0, at) + *now_theirs + line.text.substr(at + target.size());
                line.claim = addressees_->Current(*now_theirs);
            }
            return false;
        });
        dropped_ += before - lane->size();
    }
}

void OutputQueue::DropRefused(TimePoint now)
{
    Readdress();
    if (!drop_check_) return;
    for (auto* lane : {&reading_next_, &please_wait_, &reading_, &reply_, &notice_}) {
        const auto before = lane->size();
        std::erase_if(*lane, [&](const Line& line) { return drop_check_(line, now); });
        dropped_ += before - lane->size();
    }
}

std::vector<std::string> OutputQueue::TakeControl(const std::function<bool(std::string_view line)>& matches)
{
    std::vector<std::string> taken;
    std::erase_if(control_lines_, [&](Line& line) {
        if (!matches(line.text)) return false;
        taken.push_back(std::move(line.text));
        return true;
    });
    return taken;
}

}  // namespace biocompat::bot
