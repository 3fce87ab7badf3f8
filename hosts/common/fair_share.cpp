#include "hosts/common/fair_share.h"

#include <algorithm>
#include <tuple>

namespace biocompat::host {
namespace {

// Who was served when, and who was told they are not kept: enough for the
// people of many busy channels, and a bound whatever comes.
constexpr std::size_t MaxRemembered = 4096;

// A reading of four lines, and the first line of the next one, each more than
// 2 s apart: whoever asked longer ago than this has waited more than one
// reading already.
constexpr auto OneReading = std::chrono::seconds(10);

std::string Key(const Asker& asker) { return asker.origin + '\0' + asker.Who(); }

bool SameSender(const Asker& a, const Asker& b) { return a.origin == b.origin && a.Who() == b.Who(); }

// Notes key at now in a bounded record, the oldest forgotten first.
void Note(std::unordered_map<std::string, std::chrono::steady_clock::time_point>& times,
          std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>>& order, std::string key,
          std::chrono::steady_clock::time_point now)
{
    while (order.size() >= MaxRemembered) {
        const auto& [old, at] = order.front();
        if (const auto found = times.find(old); found != times.end() && found->second == at)
            times.erase(found);
        order.pop_front();
    }
    times[key] = now;
    order.emplace_back(std::move(key), now);
}

}  // namespace

StoredCall StoredCall::From(const PluginCall& call)
{
    return {std::string(call.text),    std::string(call.destination), std::string(call.sender),
            std::string(call.command), std::string(call.user_host),   std::string(call.prefix)};
}

bool FairShare::Rank::operator<(const Rank& other) const
{
    return std::tie(level, last_served, first_asked) <
           std::tie(other.level, other.last_served, other.first_asked);
}

std::optional<FairShare::TimePoint> FairShare::LastServed(const Asker& asker) const
{
    const auto found = served_.find(Key(asker));
    if (found == served_.end()) return std::nullopt;
    return found->second;
}

FairShare::Rank FairShare::RankOf(const Asker& asker, TimePoint first_asked) const
{
    int level = 3;
    if (asker.trusted)
        level = 0;
    else if (settings_.prefer_accounts && !asker.account.empty())
        level = 1;
    else if (asker.settled)
        level = 2;
    return {level, LastServed(asker).value_or(TimePoint::min()), first_asked};
}

FairShare::Duration FairShare::Share(int level) const
{
    if (level <= 1) return settings_.wait;
    if (level == 2) return settings_.wait * 3 / 4;
    return settings_.wait / 2;
}

bool FairShare::PassedOverLately(TimePoint now)
{
    while (!passed_over_order_.empty() && now - passed_over_order_.front().second >= settings_.passed_over) {
        const auto& [key, at] = passed_over_order_.front();
        if (const auto found = passed_over_.find(key);
            found != passed_over_.end() && found->second.latest == at)
            passed_over_.erase(found);
        passed_over_order_.pop_front();
    }
    return !passed_over_.empty();
}

bool FairShare::RefusedBefore(const std::string& key, int level, TimePoint now)
{
    PassedOverLately(now);
    const auto mine = passed_over_.find(key);
    const TimePoint since = mine == passed_over_.end() ? now : mine->second.first;
    // Only one who has asked again since their first refusal: one who asked
    // once may not come back, and holds no place.
    return std::any_of(passed_over_.begin(), passed_over_.end(), [&](const auto& other) {
        const Refusal& refusal = other.second;
        return other.first != key && refusal.level == level && refusal.first < since &&
               refusal.first < refusal.latest;
    });
}

void FairShare::NoteRefusal(const std::string& key, int level, TimePoint now)
{
    while (passed_over_order_.size() >= MaxRemembered) {
        const auto& [old, at] = passed_over_order_.front();
        if (const auto found = passed_over_.find(old);
            found != passed_over_.end() && found->second.latest == at)
            passed_over_.erase(found);
        passed_over_order_.pop_front();
    }
    const auto [found, fresh] = passed_over_.try_emplace(key, Refusal{now, now, level});
    if (!fresh) found->second.latest = now;
    passed_over_order_.emplace_back(key, now);
}

bool FairShare::HadReadingLately(const Asker& asker, TimePoint now) const
{
    const auto served = LastServed(asker);
    return served && now - *served < settings_.reading_cooldown;
}

void FairShare::ReadingFor(const Asker& asker, TimePoint now)
{
    Note(served_, served_order_, Key(asker), now);
    // A gap longer than the wait is an outage, not a reading's time.
    if (last_begun_ && waited_at_last_begun_ && now - *last_begun_ <= settings_.wait) {
        gaps_.push_back(now - *last_begun_);
        if (gaps_.size() > GapsKept) gaps_.pop_front();
    }
    last_begun_ = now;
    waited_at_last_begun_ = !waiting_.empty();
}

FairShare::Duration FairShare::ReadingTime() const
{
    if (gaps_.empty()) return settings_.reading_time;
    // The median: one slow reading (a reply the server held back) moves it
    // no more than one quick one.
    std::vector<Duration> gaps(gaps_.begin(), gaps_.end());
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
    return std::max(settings_.reading_time, gaps[gaps.size() / 2]);
}

void FairShare::DropStale(TimePoint now)
{
    // A kept request is read within the wait; one still here long after
    // that was promised wrongly (readings ran long), and goes.
    std::erase_if(waiting_, [&](const WaitingRequest& request) {
        if (now - request.first_asked < 2 * settings_.wait) return false;
        ++expired_.count;
        if (expired_.latest.size() >= MaxExpiredNamed) expired_.latest.erase(expired_.latest.begin());
        expired_.latest.push_back(request.asker);
        return true;
    });
}

std::size_t FairShare::Waiting(TimePoint now)
{
    DropStale(now);
    return waiting_.size();
}

std::vector<const WaitingRequest*> FairShare::InOrder(TimePoint now)
{
    DropStale(now);
    std::vector<const WaitingRequest*> order;
    for (const WaitingRequest& request : waiting_) order.push_back(&request);
    std::sort(order.begin(), order.end(),
              [&](const auto* a, const auto* b) { return RankOf(*a) < RankOf(*b); });
    return order;
}

void FairShare::NoteUnkeptNotice(const std::string& key, TimePoint now)
{
    Note(unkept_told_, unkept_order_, key, now);
}

WaitVerdict FairShare::Wait(WaitingRequest request, TimePoint now, Duration busy_for)
{
    const std::vector<const WaitingRequest*> order = InOrder(now);
    // When the one at place q (0: next) can begin.
    const Duration reading_time = ReadingTime();
    const auto begins = [&](std::size_t q) { return now + busy_for + reading_time * static_cast<long>(q); };
    request.asked = now;
    for (std::size_t q = 0; q < order.size(); ++q) {
        if (!SameSender(order[q]->asker, request.asker)) continue;
        // The latest request replaces the earlier in its place; the notice
        // went out already.
        auto same = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const WaitingRequest& other) { return &other == order[q]; });
        same->call = std::move(request.call);
        same->destination_name = std::move(request.destination_name);
        same->sender_name = std::move(request.sender_name);
        same->asker.nick = request.asker.nick;
        same->asker.account = request.asker.account;
        same->asker.place = request.asker.place;
        same->asker.trusted = same->asker.trusted || request.asker.trusted;
        same->asker.settled = same->asker.settled || request.asker.settled;
        same->asked = now;
        return {WaitVerdict::StillKept, q + 1, begins(q) - now};
    }
    request.first_asked = now;
    const Rank rank = RankOf(request);
    const std::size_t place = std::count_if(order.begin(), order.end(),
                                            [&](const auto* other) { return !(rank < RankOf(*other)); });
    bool kept = waiting_.size() < settings_.most_waiting && begins(place) - now <= Share(rank.level);
    // Those after it move one place back: each must still begin within the
    // wait it was promised.
    for (std::size_t q = place; kept && q < order.size(); ++q)
        kept = begins(q + 1) <= order[q]->first_asked + settings_.wait;
    // A place that frees goes to one refused a place lately who had no
    // reading lately (they ask again soon), before one who had a reading:
    // else whoever asks first as a reading begins takes it, and some are
    // read twice while others are never kept.
    const bool lately = HadReadingLately(request.asker, now);
    const std::string key = Key(request.asker);
    if (kept && lately && PassedOverLately(now)) kept = false;
    // Among those with none lately, who was refused first: else one of
    // them may be refused at every ask while others take each place.
    if (kept && !lately && RefusedBefore(key, rank.level, now)) kept = false;
    if (kept) {
        passed_over_.erase(key);
        waiting_.push_back(std::move(request));
        return {WaitVerdict::Kept, place + 1, begins(place) - now};
    }
    if (!lately) {
        PassedOverLately(now);  // one refused too long ago asks anew
        NoteRefusal(key, rank.level, now);
    }
    if (const auto told = unkept_told_.find(key);
        told != unkept_told_.end() && now - told->second < settings_.unkept_notice_every)
        return {WaitVerdict::NotKeptQuiet, 0, {}};
    NoteUnkeptNotice(key, now);
    return {WaitVerdict::NotKept, 0, {}};
}

std::vector<WaitingRequest>::iterator FairShare::Best(TimePoint now)
{
    DropStale(now);
    return std::min_element(waiting_.begin(), waiting_.end(),
                            [&](const auto& a, const auto& b) { return RankOf(a) < RankOf(b); });
}

bool FairShare::LoggedInWaits(TimePoint now)
{
    DropStale(now);
    return settings_.prefer_accounts &&
           std::any_of(waiting_.begin(), waiting_.end(),
                       [](const WaitingRequest& request) { return !request.asker.account.empty(); });
}

bool FairShare::Newcomer(const WaitingRequest& request, TimePoint now) const
{
    return !HadReadingLately(request.asker, now) && now - request.first_asked < OneReading;
}

bool FairShare::NewcomerNext(TimePoint now)
{
    const auto best = Best(now);
    return best != waiting_.end() && Newcomer(*best, now);
}

bool FairShare::WaitingGoFirst(const Asker& asker, TimePoint now)
{
    const auto best = Best(now);
    if (best == waiting_.end()) return false;
    return !(RankOf(asker, now) < RankOf(*best));
}

std::optional<WaitingRequest> FairShare::TakeNext(TimePoint now)
{
    const auto best = Best(now);
    if (best == waiting_.end()) return std::nullopt;
    WaitingRequest request = std::move(*best);
    waiting_.erase(best);
    return request;
}

void FairShare::PutBack(WaitingRequest request) { waiting_.push_back(std::move(request)); }

void FairShare::Forget(const Asker& asker)
{
    std::erase_if(waiting_, [&](const WaitingRequest& request) {
        return SameSender(request.asker, asker) ||
               (asker.identity.empty() && request.asker.origin == asker.origin &&
                request.asker.nick == asker.nick);
    });
}

void FairShare::NoticeLost(const Asker& asker) { unkept_told_.erase(Key(asker)); }

void FairShare::ForgetOrigin(std::string_view origin)
{
    std::erase_if(waiting_, [&](const WaitingRequest& request) { return request.asker.origin == origin; });
}

}  // namespace biocompat::host
