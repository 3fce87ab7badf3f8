// Texts are written in the source as UTF-8 and stored in the binary as their
// Windows-1251 bytes, converted at compile time so that every compiler (and
// every cross compiler) produces the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace biocompat {

template <std::size_t Capacity>
struct Cp1251Text {
    std::array<char, Capacity> bytes{};
    std::size_t size = 0;

    constexpr std::string_view view() const { return {bytes.data(), size}; }
    constexpr operator std::string_view() const { return view(); }
};

namespace detail {

// A character outside this set is a compile error: the plug-in's texts are
// ASCII and Russian only.
consteval char Cp1251Byte(char32_t code_point)
{
    if (code_point < 0x80) return static_cast<char>(code_point);
    if (code_point >= 0x0410 && code_point <= 0x044F) return static_cast<char>(0xC0 + (code_point - 0x0410));
    if (code_point == 0x0401) return static_cast<char>(0xA8);  // Ё
    if (code_point == 0x0451) return static_cast<char>(0xB8);  // ё
    throw "character has no place in the plug-in's texts";
}

}  // namespace detail

template <std::size_t N>
consteval Cp1251Text<N> ToCp1251(const char8_t (&utf8)[N])
{
    Cp1251Text<N> out;
    for (std::size_t i = 0; i + 1 < N;) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        char32_t code_point = 0;
        std::size_t length = 1;
        if (lead < 0x80) {
            code_point = lead;
        } else if ((lead & 0xE0) == 0xC0 && i + 2 < N) {
            code_point = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            length = 2;
        } else {
            throw "only one- and two-byte UTF-8 sequences are expected";
        }
        out.bytes[out.size++] = detail::Cp1251Byte(code_point);
        i += length;
    }
    return out;
}

}  // namespace biocompat
