// The names the bot may send a reply to on one connection. The plug-in sees
// names in Windows-1251 and writes its reply's target in that form, so a name
// that Windows-1251 cannot write (#müller, ünal) would come back as #m?ller.
// The names of the latest chat events are kept, to map a reply's target back
// to the name it came from; and every target is checked before a line goes
// to it: a nick, or a channel the bot is in.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace biocompat::bot {

// A reading in progress needs the names of the event that asked for it for
// some 6 s; this many of the latest names cover that with room to spare.
inline constexpr std::size_t MaxReplyTargets = 32;

// A name that a private reply may go to: not empty, no blank, control byte
// or comma (a list of targets), and not beginning as a channel (# & + !), a
// message to a channel's operators (@#chan, %#chan) or a trailing
// parameter (:) would.
bool IsNickTarget(std::string_view name);

class ReplyTargets {
public:
    using ChannelCheck = std::function<bool(std::string_view channel)>;
    explicit ReplyTargets(ChannelCheck is_joined) : is_joined_(std::move(is_joined)) {}

    // A name of a chat event, as the plug-in got it and as the network wrote it.
    void Remember(std::string_view plugin_name, std::string_view network_name);
    // The network's name for a target the plug-in wrote: the remembered one,
    // else fallback (the target converted as it stands). Nothing when it is
    // neither a nick nor a channel the bot is in.
    std::optional<std::string> Resolve(std::string_view plugin_name, std::string fallback);
    // True once after replies were sent to name: the server's refusal of
    // them (401, 404) is worth a log line, and a server cannot make more.
    bool TakeRefusal(std::string_view name);

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string plugin_name;
        std::string network_name;
        bool reply_sent = false;
    };

    Entry& Keep(std::string_view plugin_name, std::string_view network_name);

    ChannelCheck is_joined_;
    std::deque<Entry> entries_;  // the latest first
};

}  // namespace biocompat::bot
