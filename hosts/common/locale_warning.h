// The locale named for the plug-in's separators (BIOCOMPAT_LOCALE, which
// --locale sets) is looked up by the plug-in when it loads; one that is not
// installed is passed over without a word, and the defaults ("." in dates,
// "," in decimals) hold. Hosts warn about it at start instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace biocompat::host {

// The warning for the locale NAME (empty: none named), given whether this
// system has it; nothing when there is nothing to warn of.
std::optional<std::string> LocaleWarning(std::string_view name, bool installed);

// The warning for what BIOCOMPAT_LOCALE names now, checked on this system.
std::optional<std::string> SeparatorLocaleWarning();

}  // namespace biocompat::host
