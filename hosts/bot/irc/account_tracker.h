// Which nicks are logged in to an account, as the server says it: the
// account tag on their messages (account-tag), the account in an extended
// JOIN (extended-join) and ACCOUNT when it changes (account-notify). Nothing
// is taken from a server that did not acknowledge the capability, and the
// record is bounded. Nicks and accounts are folded as the server's
// CASEMAPPING says (UseNames).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "hosts/bot/irc/irc_message.h"
#include "hosts/common/network_names.h"

namespace biocompat::bot {

struct AccountCaps {
    bool account_tag = false;
    bool extended_join = false;
    bool account_notify = false;
};

class AccountTracker {
public:
    static constexpr std::size_t MaxTracked = 4096;

    // How the server folds names (ISUPPORT CASEMAPPING); rfc1459 until then.
    void UseNames(const host::NetworkNames& names) { names_ = names; }
    // Every message from the server after registration.
    void OnMessage(const IrcMessage& message, const AccountCaps& caps);
    // The account of the sender of message (folded), or empty.
    std::string AccountOf(const IrcMessage& message, const AccountCaps& caps) const;
    std::size_t tracked() const { return accounts_.size(); }

private:
    void Set(std::string_view nick, std::string_view account);

    host::NetworkNames names_;
    std::unordered_map<std::string, std::string> accounts_;  // folded nick -> folded account
};

}  // namespace biocompat::bot
