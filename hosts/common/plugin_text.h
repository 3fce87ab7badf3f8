// How the plug-in reads the strings a host hands it, one rule for every host.
#pragma once

#include <string_view>

namespace biocompat::host {

// Blank as the plug-in sees a string: nothing but bytes up to the space.
bool IsBlankToPlugin(std::string_view text);

// Who sent a message, as the plug-in's Sixth: the sender's user@host, else
// the nick, else "unknown"; never blank, since a blank Sixth makes the call
// an idle tick.
std::string_view MessageSender(std::string_view user_host, std::string_view nick);

}  // namespace biocompat::host
