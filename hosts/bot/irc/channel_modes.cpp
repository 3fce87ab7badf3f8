/*
 * Turns a server's own tables into readings of member status. Isupport replaces the built-in
 * defaults with what 005 lines announce; ForEachName and ForEachStatus only read those tables, so
 * a 005 line has to be handled before the NAMES and MODE lines it describes. Results go to the
 * caller's visit function in line order, and nothing about members is kept here.
 */
#include "hosts/bot/irc/channel_modes.h"

namespace biocompat::bot {

void ChannelModes::Isupport(const IrcMessage& message)
{
    // 005 <nick> TOKEN[=VALUE]... :are supported by this server
    for (std::size_t i = 1; i + 1 < message.params.size(); ++i) {
        const std::string_view token = message.params[i];
        if (token.starts_with("PREFIX=(")) {
            const std::string_view value = token.substr(8);
            const auto close = value.find(')');
            // Both halves must be equally long, since ForEachName uses a symbol's position as the
            // index of its mode: "ohv)@%+" has 3 before the bracket and 3 after. Otherwise the
            // previous pair stays.
            if (close == std::string_view::npos || value.size() - close - 1 != close) continue;
            prefix_modes_ = value.substr(0, close);
            prefix_symbols_ = value.substr(close + 1);
        } else if (token.starts_with("CHANMODES=")) {
            // A,B,C,D: lists, always a parameter, a parameter when set, none.
            std::string_view lists = token.substr(10);
            std::string kinds[3];
            for (std::string& kind : kinds) {
                const auto comma = lists.find(',');
                kind = lists.substr(0, comma);
                // Without a further comma lists becomes empty, and so do the kinds still to come.
                // "beI,k,l,imnpst" gives "beI", "k" and "l"; the fourth list is left unread.
                lists.remove_prefix(comma == std::string_view::npos ? lists.size() : comma + 1);
            }
            always_param_ = kinds[0] + kinds[1];
            set_param_ = kinds[2];
        }
    }
}

void ChannelModes::ForEachName(
    const IrcMessage& names,
    const std::function<void(std::string_view nick, const std::string& modes)>& visit) const
{
    if (names.params.size() < 4) return;
    std::string_view list = names.params[3];
    while (!list.empty()) {
        const auto space = list.find(' ');
        std::string_view name = list.substr(0, space);
        list.remove_prefix(space == std::string_view::npos ? list.size() : space + 1);
        std::string modes;
        while (!name.empty()) {
            const auto symbol = prefix_symbols_.find(name.front());
            // The first character that is no status symbol starts the nick: "@+ann" gives "ov" and
            // "ann".
            if (symbol == std::string::npos) break;
            modes += prefix_modes_[symbol];
            name.remove_prefix(1);
        }
        visit(PrefixNick(name), modes);
    }
}

void ChannelModes::ForEachStatus(
    const IrcMessage& mode,
    const std::function<void(char mode, bool adding, std::string_view nick)>& visit) const
{
    // MODE <channel> <+-modes> [parameters...]
    if (mode.params.size() < 3) return;
    std::size_t next_param = 2;
    bool adding = true;
    for (const char letter : mode.params[1]) {
        if (letter == '+' || letter == '-') {
            adding = letter == '+';
            continue;
        }
        const bool prefix = prefix_modes_.find(letter) != std::string::npos;
        // A mode that has a parameter must use it up even when it is no status, or later nicks
        // shift: "+lo 10 ann" passes over 10, while in "-lo ann" l takes none and ann belongs to
        // o.
        const bool takes_param = prefix || always_param_.find(letter) != std::string::npos ||
                                 (adding && set_param_.find(letter) != std::string::npos);
        if (!takes_param) continue;
        if (next_param >= mode.params.size()) return;
        const std::string_view param = mode.params[next_param++];
        if (prefix) visit(letter, adding, param);
    }
}

}  // namespace biocompat::bot
