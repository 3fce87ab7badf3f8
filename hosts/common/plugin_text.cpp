/*
 * Tests strings for blankness and uses that test to choose a sender name.
 */
#include "hosts/common/plugin_text.h"

#include <algorithm>

namespace biocompat::host {

bool IsBlankToPlugin(std::string_view text)
{
    // The cast keeps Windows-1251 letters, negative as signed char, from counting as blank; empty
    // text does count.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

std::string_view MessageSender(std::string_view user_host, std::string_view nick)
{
    if (!IsBlankToPlugin(user_host)) return user_host;
    if (!IsBlankToPlugin(nick)) return nick;
    return "unknown";
}

}  // namespace biocompat::host
