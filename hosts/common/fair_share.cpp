#include "hosts/common/fair_share.h"

#include <algorithm>
#include <tuple>

namespace biocompat::host {
namespace {

// Readings within one cooldown are few (one per 2 s at most); this bounds
// the record whatever the settings.
constexpr std::size_t MaxReadingsTracked = 1024;

// A reading of four lines, and the first line of the next one, each more than
// 2 s apart: whoever asked longer ago than this has waited more than one
// reading already.
constexpr auto OneReading = std::chrono::seconds(10);

std::string SeenKey(const Asker& asker)
{
    std::string key = asker.origin;
    key += '\0';
    key += asker.place;
    key += '\0';
    key += asker.nick;
    return key;
}

std::string NickKey(const Asker& asker) { return "n:" + asker.origin + '\0' + asker.nick; }
std::string AccountKey(const Asker& asker) { return "a:" + asker.origin + '\0' + asker.account; }

bool SameSender(const Asker& a, const Asker& b) { return a.origin == b.origin && a.nick == b.nick; }

}  // namespace

StoredCall StoredCall::From(const PluginCall& call)
{
    return {std::string(call.text),    std::string(call.destination), std::string(call.sender),
            std::string(call.command), std::string(call.user_host),   std::string(call.prefix)};
}

bool FairShare::Rank::operator<(const Rank& other) const
{
    return std::tie(cooled, no_account, unseen, first_asked) <
           std::tie(other.cooled, other.no_account, other.unseen, other.first_asked);
}

bool FairShare::Rank::SameClassOrBetter(const Rank& other) const
{
    return std::tie(cooled, no_account, unseen) <= std::tie(other.cooled, other.no_account, other.unseen);
}

bool FairShare::Cooled(const Asker& asker, TimePoint now) const
{
    const auto within = [&](const std::string& key) {
        const auto found = readings_.find(key);
        return found != readings_.end() && now - found->second < settings_.reading_cooldown;
    };
    return within(NickKey(asker)) || (!asker.account.empty() && within(AccountKey(asker)));
}

bool FairShare::Seen(const Asker& asker) const
{
    return !asker.place.empty() && seen_.contains(SeenKey(asker));
}

FairShare::Rank FairShare::RankOf(const Asker& asker, bool seen, TimePoint first_asked, TimePoint now) const
{
    return {Cooled(asker, now), !settings_.prefer_accounts || asker.account.empty(), !seen, first_asked};
}

FairShare::Rank FairShare::RankOf(const WaitingRequest& request, TimePoint now) const
{
    return RankOf(request.asker, request.seen, request.first_asked, now);
}

void FairShare::Chatted(const Asker& asker, TimePoint now)
{
    if (asker.place.empty() || settings_.seen_capacity == 0) return;
    std::string key = SeenKey(asker);
    if (seen_.contains(key)) return;
    while (seen_.size() >= settings_.seen_capacity) {
        seen_.erase(seen_order_.front());
        seen_order_.pop_front();
    }
    seen_.emplace(key, now);
    seen_order_.push_back(std::move(key));
}

void FairShare::ReadingFor(const Asker& asker, TimePoint now)
{
    // Expired ones go first; the order is the order of time.
    while (!readings_order_.empty() && (now - readings_order_.front().second >= settings_.reading_cooldown ||
                                        readings_order_.size() + 2 > MaxReadingsTracked)) {
        const auto& [key, at] = readings_order_.front();
        if (const auto found = readings_.find(key); found != readings_.end() && found->second == at)
            readings_.erase(found);
        readings_order_.pop_front();
    }
    const auto note = [&](std::string key) {
        readings_[key] = now;
        readings_order_.emplace_back(std::move(key), now);
    };
    note(NickKey(asker));
    if (!asker.account.empty()) note(AccountKey(asker));
}

void FairShare::DropStale(TimePoint now)
{
    std::erase_if(waiting_, [&](const WaitingRequest& request) {
        if (now - request.asked < settings_.wait) return false;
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

bool FairShare::Wait(WaitingRequest request, TimePoint now)
{
    DropStale(now);
    request.asked = now;
    const auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const WaitingRequest& other) {
        return SameSender(other.asker, request.asker);
    });
    if (same != waiting_.end()) {
        // The latest request replaces the earlier in its place; the notice
        // went out already.
        same->call = std::move(request.call);
        same->context = std::move(request.context);
        same->destination_name = std::move(request.destination_name);
        same->sender_name = std::move(request.sender_name);
        same->asker.account = request.asker.account;
        same->asker.place = request.asker.place;
        same->asked = now;
        return false;
    }
    request.first_asked = now;
    request.seen = Seen(request.asker);
    if (settings_.capacity == 0) return true;
    if (waiting_.size() >= settings_.capacity) {
        // Full: the one served last makes room, if it comes after this one.
        const auto last =
            std::max_element(waiting_.begin(), waiting_.end(),
                             [&](const auto& a, const auto& b) { return RankOf(a, now) < RankOf(b, now); });
        if (!(RankOf(request, now) < RankOf(*last, now))) return true;
        waiting_.erase(last);
    }
    waiting_.push_back(std::move(request));
    return true;
}

std::vector<WaitingRequest>::iterator FairShare::Best(TimePoint now)
{
    DropStale(now);
    return std::min_element(waiting_.begin(), waiting_.end(),
                            [&](const auto& a, const auto& b) { return RankOf(a, now) < RankOf(b, now); });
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
    return !Cooled(request.asker, now) && now - request.first_asked < OneReading;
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
    const Rank fresh = RankOf(asker, Seen(asker), now, now);
    return RankOf(*best, now).SameClassOrBetter(fresh);
}

std::optional<WaitingRequest> FairShare::TakeNext(TimePoint now)
{
    const auto best = Best(now);
    if (best == waiting_.end()) return std::nullopt;
    WaitingRequest request = std::move(*best);
    waiting_.erase(best);
    return request;
}

void FairShare::PutBack(WaitingRequest request)
{
    if (waiting_.size() >= settings_.capacity) return;
    waiting_.push_back(std::move(request));
}

void FairShare::Forget(const Asker& asker)
{
    std::erase_if(waiting_, [&](const WaitingRequest& request) { return SameSender(request.asker, asker); });
}

void FairShare::ForgetOrigin(std::string_view origin)
{
    std::erase_if(waiting_, [&](const WaitingRequest& request) { return request.asker.origin == origin; });
}

}  // namespace biocompat::host
