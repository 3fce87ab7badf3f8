// Whether a message is the compatibility command: it begins with one of the
// four command words, in any case. Hosts link this too, to tell a request
// from chat by the plug-in's own rule.
#pragma once

#include <string_view>

namespace biocompat {

bool IsCompatibilityCommand(std::string_view text);

}  // namespace biocompat
