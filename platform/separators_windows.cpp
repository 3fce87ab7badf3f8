#include "platform/separators.h"

#include <windows.h>

namespace biocompat {
namespace {

// The first character of a locale setting, or fallback when it is unset or
// has no single-byte form.
char FirstCharacterOf(LCTYPE setting, char fallback)
{
    char value[8] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, setting, value, sizeof value) < 2) return fallback;
    return value[0];
}

}  // namespace

Separators ReadLocaleSeparators()
{
    Separators separators;
    separators.date = FirstCharacterOf(LOCALE_SDATE, separators.date);
    separators.decimal = FirstCharacterOf(LOCALE_SDECIMAL, separators.decimal);
    return separators;
}

}  // namespace biocompat
