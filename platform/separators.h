// The date and decimal separators, read once when the plug-in loads. By
// default the Russian conventions the texts are written for hold: a full stop
// between date parts and a comma before decimals. On Windows they come from
// the user's regional settings; elsewhere from the locale that
// BIOCOMPAT_LOCALE names, and only from it (LANG and LC_* are not looked at;
// a locale that is not installed, or C and POSIX, keeps the defaults).
#pragma once

#include <string_view>

namespace biocompat {

struct Separators {
    char date = '.';
    char decimal = ',';
};

Separators ReadLocaleSeparators();

#ifndef _WIN32
// The pieces of the POSIX reading, exposed for tests.
using EnvironmentLookup = const char* (*)(const char* name);
// The environment variable that names the locale of the separators.
inline constexpr const char* LocaleVariable = "BIOCOMPAT_LOCALE";
bool IsPortableLocale(std::string_view name);  // C, POSIX, C.UTF-8 and the like
// The separator in a date format such as "%d.%m.%Y"; 0 when it has none.
char DateSeparatorOfFormat(std::string_view date_format);
Separators ReadLocaleSeparators(EnvironmentLookup lookup);
#endif

}  // namespace biocompat
