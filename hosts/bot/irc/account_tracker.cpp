/*
 * Keeps a map from nick to account, fed by OnMessage, and tells a sender's account in AccountOf.
 * Where the server tags messages, the tag alone answers and a missing one means no account,
 * whatever the map holds; otherwise the map does.
 */
#include "hosts/bot/irc/account_tracker.h"

namespace biocompat::bot {

void AccountTracker::Set(std::string_view nick, std::string_view account)
{
    std::string key = names_.Fold(nick);
    // "*" and "0" say: logged in to no account.
    if (account.empty() || account == "*" || account == "0") {
        accounts_.erase(key);
        return;
    }
    // Full: the record starts again; the tags on messages still tell.
    if (accounts_.size() >= MaxTracked && !accounts_.contains(key)) accounts_.clear();
    accounts_[std::move(key)] = names_.Fold(account);
}

void AccountTracker::OnMessage(const IrcMessage& message, const AccountCaps& caps)
{
    const std::string_view nick = PrefixNick(message.prefix);
    if (nick.empty() || PrefixUserHost(message.prefix).empty()) return;  // a server, not a person
    const std::string& command = message.command;
    if (caps.account_tag && command == "PRIVMSG") {
        // No tag on a tagged connection means not logged in: the empty account makes Set erase the
        // record.
        Set(nick, message.Tag("account").value_or(""));
    } else if (command == "JOIN" && caps.extended_join && message.params.size() >= 2) {
        Set(nick, message.params[1]);
    } else if (command == "ACCOUNT" && caps.account_notify && !message.params.empty()) {
        Set(nick, message.params[0]);
    } else if (command == "NICK" && !message.params.empty()) {
        const auto found = accounts_.find(names_.Fold(nick));
        if (found == accounts_.end()) return;
        // The account is taken out before its record goes, and the record goes before Set writes
        // the new one: when only the case of the nick changes, both have the same key, and erasing
        // last would lose the account.
        std::string account = std::move(found->second);
        accounts_.erase(found);
        Set(message.params[0], account);
    } else if (command == "QUIT") {
        accounts_.erase(names_.Fold(nick));
    }
}

std::string AccountTracker::AccountOf(const IrcMessage& message, const AccountCaps& caps) const
{
    if (caps.account_tag) {
        const auto tag = message.Tag("account");
        return tag && *tag != "*" && !tag->empty() ? names_.Fold(*tag) : std::string();
    }
    const auto found = accounts_.find(names_.Fold(PrefixNick(message.prefix)));
    return found == accounts_.end() ? std::string() : found->second;
}

}  // namespace biocompat::bot
