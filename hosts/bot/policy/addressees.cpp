/*
 * Hands out a numbered claim for a nick when a line is queued and later checks whether that number
 * still belongs to someone. ClaimFor issues or reuses the number; Renamed, Left and Seen replace
 * or drop holders as events come in; Resolve compares numbers and follows the renames recorded in
 * between. Claim numbers only grow, and Clear does not reset them, so a claim from before it
 * matches nobody afterwards.
 */
#include "hosts/bot/policy/addressees.h"

namespace biocompat::bot {
namespace {

// How many renames a line follows at most while it waits: more is a nick
// war, and the line goes to no one.
constexpr int MostMoves = 16;

std::string LowerAddress(std::string_view address)
{
    std::string lowered(address);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

}  // namespace

void Addressees::Touch(const std::string& folded, Holder& holder)
{
    holder.touched = ++touches_;
    // A touch appends an entry and leaves older ones for the same name in place; only the entry
    // whose number equals holder.touched is current.
    order_.emplace_back(folded, holder.touched);
    // Each holder's latest touch is in this queue, so bounding the queue bounds holders_ too. The
    // entry just added is at the back, so the caller's holder survives the trimming.
    while (order_.size() > MaxNames) {
        const auto& [name, touched] = order_.front();
        // A stale entry is dropped without its holder: after touches a=1, b=2, a=3, removing (a,
        // 1) leaves a alone, because its holder now says 3.
        if (const auto found = holders_.find(name);
            found != holders_.end() && found->second.touched == touched)
            holders_.erase(found);
        order_.pop_front();
    }
}

Addressees::Holder& Addressees::Fresh(const std::string& folded, std::string address)
{
    Holder& holder = holders_[folded];
    holder.claim = ++last_claim_;
    holder.address = std::move(address);
    Touch(folded, holder);
    return holder;
}

Addressees::Claim Addressees::ClaimFor(std::string_view name)
{
    if (name.empty() || names_.IsChannel(name)) return 0;
    const std::string folded = names_.Fold(name);
    const auto found = holders_.find(folded);
    // A nick not seen before gets a claim with an empty address, which Seen can fill in later
    // without changing the claim.
    if (found == holders_.end()) return Fresh(folded, {}).claim;
    Touch(folded, found->second);  // kept at least as long as a line may wait
    return found->second.claim;
}

Addressees::Claim Addressees::Current(std::string_view name) const
{
    const auto found = holders_.find(names_.Fold(name));
    return found == holders_.end() ? 0 : found->second.claim;
}

std::optional<std::string> Addressees::Resolve(std::string_view name, Claim claim) const
{
    std::string current(name);
    // Each round follows one rename. If claim 5 was for Ann, who became Bea with claim 8,
    // Current("Ann") no longer gives 5, moved_[5] leads to Bea and 8, and the next round returns
    // Bea.
    for (int move = 0; move <= MostMoves; ++move) {
        if (claim == 0) return current;
        if (Current(current) == claim) return current;
        const auto moved = moved_.find(claim);
        if (moved == moved_.end()) return std::nullopt;  // its person left the nick
        current = moved->second.first;
        claim = moved->second.second;
    }
    return std::nullopt;
}

void Addressees::Renamed(std::string_view old_name, std::string_view new_name)
{
    const std::string old_folded = names_.Fold(old_name), new_folded = names_.Fold(new_name);
    if (old_folded == new_folded) return;  // the same nick in another case
    std::string address;
    std::optional<Claim> old_claim;
    // The address goes along to the new nick, so a later message from the same address does not
    // look like a change of hands.
    if (const auto found = holders_.find(old_folded); found != holders_.end()) {
        old_claim = found->second.claim;
        address = std::move(found->second.address);
        holders_.erase(found);
    }
    // Fresh overwrites whatever was known of the new nick, so claims on its former holder stop
    // matching.
    const Claim claim = Fresh(new_folded, std::move(address)).claim;
    if (!old_claim) return;
    // The map is ordered by claim, so the trimming below starts with the oldest claims.
    moved_[*old_claim] = {std::string(new_name), claim};
    while (moved_.size() > MaxNames) moved_.erase(moved_.begin());
}

void Addressees::Left(std::string_view name) { holders_.erase(names_.Fold(name)); }

void Addressees::Seen(std::string_view name, std::string_view address)
{
    if (name.empty() || address.find('@') == std::string_view::npos) return;
    const std::string folded = names_.Fold(name);
    std::string lowered = LowerAddress(address);
    const auto found = holders_.find(folded);
    // Only a known address that differs proves another person and costs the nick its claim; an
    // empty one is simply filled in below.
    if (found == holders_.end() || (!found->second.address.empty() && found->second.address != lowered)) {
        Fresh(folded, std::move(lowered));
        return;
    }
    found->second.address = std::move(lowered);
    Touch(folded, found->second);
}

void Addressees::Clear()
{
    holders_.clear();
    order_.clear();
    moved_.clear();
}

}  // namespace biocompat::bot
