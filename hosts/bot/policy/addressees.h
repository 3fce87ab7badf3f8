// Who holds each nick that a private line waits for, as far as the bot has
// seen: NICK, QUIT, and the prefix of the nick's latest message. A line to a
// nick is queued for whoever holds it then (a claim); when its turn comes it
// goes to that person, under the nick they have taken since, or to no one
// once they have left, never to whoever holds the nick by then. Lines to a
// channel carry no claim.
//
// Bounded: the names heard least lately are forgotten first, and a line
// claimed for a name forgotten goes to no one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "hosts/common/network_names.h"

namespace biocompat::bot {

class Addressees {
public:
    using Claim = std::uint64_t;  // 0: no claim (a channel)
    static constexpr std::size_t MaxNames = 4096;

    void UseNames(const host::NetworkNames& names) { names_ = names; }
    // A line to name is queued now, for whoever holds it now.
    Claim ClaimFor(std::string_view name);
    // Where a line claimed so for name goes now: name, the nick its person
    // took since, or nothing once they left it.
    std::optional<std::string> Resolve(std::string_view name, Claim claim) const;
    // The current claim of name, for a line that followed its person there.
    Claim Current(std::string_view name) const;

    // old_name is now new_name: that person's lines follow, and whoever
    // takes old_name next, or held new_name before, is someone else.
    void Renamed(std::string_view old_name, std::string_view new_name);
    // name left the network (QUIT): nothing claimed for it goes out.
    void Left(std::string_view name);
    // A message came under name from address (user@host): if the nick was
    // someone else's, it changed hands unseen, and their lines go nowhere.
    void Seen(std::string_view name, std::string_view address);
    // A new connection: whoever held a name there need not hold it here.
    void Clear();

    std::size_t size() const { return holders_.size(); }

private:
    struct Holder {
        Claim claim = 0;
        std::string address;  // lowered; empty: not known yet
        std::uint64_t touched = 0;
    };
    Holder& Fresh(const std::string& folded, std::string address);
    void Touch(const std::string& folded, Holder& holder);

    host::NetworkNames names_;
    std::unordered_map<std::string, Holder> holders_;
    std::deque<std::pair<std::string, std::uint64_t>> order_;  // oldest touch first
    // A claim whose person took another nick: that nick, and its claim there.
    std::map<Claim, std::pair<std::string, Claim>> moved_;
    Claim last_claim_ = 0;
    std::uint64_t touches_ = 0;
};

}  // namespace biocompat::bot
