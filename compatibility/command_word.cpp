#include "compatibility/command_word.h"

#include "platform/cp1251_literal.h"
#include "platform/cp1251_upper.h"

namespace biocompat {
namespace {

// Compared as prefixes of the upper-cased message. "!СР" is Cyrillic and
// "!CP" Latin: they look alike and both are accepted.
constexpr auto CyrillicShortWord = ToCp1251(u8"!СР");
constexpr auto CyrillicLongWord = ToCp1251(u8"!СОВМЕСТИМОСТЬ");
constexpr std::string_view LatinShortWord = "!CP";
constexpr std::string_view LatinLongWord = "!COMPATIBILITY";

bool StartsWithUpperCased(std::string_view text, std::string_view word)
{
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (UpperCase1251(text[i]) != word[i]) return false;
    return true;
}

}  // namespace

bool IsCompatibilityCommand(std::string_view text)
{
    for (std::string_view word :
         {CyrillicShortWord.view(), CyrillicLongWord.view(), LatinShortWord, LatinLongWord})
        if (StartsWithUpperCased(text, word)) return true;
    return false;
}

}  // namespace biocompat
