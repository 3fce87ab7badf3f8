// The date and decimal separators of the operating system's locale settings,
// read once when the plug-in loads. Without a usable locale (or under the C
// and POSIX locales) the Russian conventions the texts are written for hold:
// a full stop between date parts and a comma before decimals.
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
// The locale the environment names for a category (LC_ALL, then the
// category's own variable, then LANG); empty when none is named.
std::string_view LocaleNameFor(const char* category_variable, EnvironmentLookup lookup);
bool IsPortableLocale(std::string_view name);  // C, POSIX, C.UTF-8 and the like
// The separator in a date format such as "%d.%m.%Y"; 0 when it has none.
char DateSeparatorOfFormat(std::string_view date_format);
Separators ReadLocaleSeparators(EnvironmentLookup lookup);
#endif

}  // namespace biocompat
