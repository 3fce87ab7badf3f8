#include "platform/separators.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string>

namespace biocompat {
namespace {

bool IsAsciiPunctuation(char c)
{
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// Reads one langinfo item of the named locale; empty when the locale is not
// installed or unusable.
std::string LangInfoOf(std::string_view locale_name, int category_mask, nl_item item)
{
    if (locale_name.empty() || IsPortableLocale(locale_name)) return {};
    const std::string name(locale_name);
    locale_t locale = newlocale(category_mask, name.c_str(), static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return {};
    std::string value = nl_langinfo_l(item, locale);
    freelocale(locale);
    return value;
}

const char* GetEnvironment(const char* name) { return std::getenv(name); }

}  // namespace

bool IsPortableLocale(std::string_view name)
{
    return name == "C" || name == "POSIX" || name.starts_with("C.");
}

char DateSeparatorOfFormat(std::string_view date_format)
{
    for (std::size_t i = 0; i < date_format.size(); ++i) {
        if (date_format[i] == '%') {
            ++i;  // skip the conversion letter (and a modifier such as %Ey)
            while (i < date_format.size() && (date_format[i] == 'E' || date_format[i] == 'O')) ++i;
            continue;
        }
        if (IsAsciiPunctuation(date_format[i])) return date_format[i];
    }
    return 0;
}

Separators ReadLocaleSeparators(EnvironmentLookup lookup)
{
    // Only a locale named for the plug-in counts: the texts are Russian, and
    // so are the people who type the dates, whatever locale the host runs in.
    const char* named = lookup(LocaleVariable);
    const std::string_view locale_name = named == nullptr ? std::string_view() : std::string_view(named);

    Separators separators;
    const std::string date_format = LangInfoOf(locale_name, LC_TIME_MASK, D_FMT);
    if (const char date = DateSeparatorOfFormat(date_format); date != 0) separators.date = date;

    const std::string radix = LangInfoOf(locale_name, LC_NUMERIC_MASK, RADIXCHAR);
    if (radix.size() == 1 && radix[0] > ' ' && radix[0] < 0x7F) separators.decimal = radix[0];
    return separators;
}

Separators ReadLocaleSeparators() { return ReadLocaleSeparators(GetEnvironment); }

}  // namespace biocompat
