/*
 * Upper-cases a Windows-1251 byte by looking it up in a 256-entry table built at compile time; a
 * byte with no capital listed maps to itself.
 */
#include "platform/cp1251_upper.h"

#include <array>

namespace biocompat {
namespace {

constexpr std::array<unsigned char, 256> MakeUpperTable()
{
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(c);
    for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<unsigned char>(c - 'a' + 'A');
    // Here a capital lies 0x20 below its small letter: 0xE0 becomes 0xC0, 0xFF becomes 0xDF.
    for (int c = 0xE0; c <= 0xFF; ++c) table[c] = static_cast<unsigned char>(c - 0x20);  // а-я
    // Letters of the other Cyrillic alphabets, small -> capital.
    constexpr unsigned char pairs[][2] = {
        {0xB8, 0xA8},  // ё
        {0x90, 0x80}, {0x83, 0x81}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F},
        {0xA2, 0xA1}, {0xBC, 0xA3}, {0xB4, 0xA5}, {0xBA, 0xAA}, {0xBF, 0xAF}, {0xB3, 0xB2}, {0xBE, 0xBD},
    };
    for (const auto& pair : pairs) table[pair[0]] = pair[1];
    return table;
}

constexpr auto UpperTable = MakeUpperTable();

}  // namespace

// Where char is signed, Cyrillic bytes are negative, so they are made unsigned before indexing.
char UpperCase1251(char c) { return static_cast<char>(UpperTable[static_cast<unsigned char>(c)]); }

}  // namespace biocompat
