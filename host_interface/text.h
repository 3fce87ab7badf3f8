// Small procedures over the plug-in's 8-bit texts and counted strings.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "host_interface/answer.h"

namespace biocompat {

constexpr char Blank = ' ';
constexpr std::size_t MaxCountedLength = 255;

inline std::string_view View(const CountedString& s) { return {s.text, s.length}; }

inline bool IsAtOrBelowBlank(char c) { return static_cast<unsigned char>(c) <= Blank; }

// Nothing but characters at or below the blank, or nothing at all.
inline bool IsBlankText(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), IsAtOrBelowBlank);
}

// Removes all leading and trailing characters at or below the blank.
inline std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsAtOrBelowBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsAtOrBelowBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A name as a reply may carry it: the text up to its first character at or
// below the blank, and nothing at all for a text that begins with ':'.
// Channel names and nicks never hold a blank nor begin with ':', so a host's
// string cannot smuggle a further IRC parameter or command into a reply
// line, nor turn the target into the text ("NOTICE :x :..." has no target).
// Such a name is no one to answer: dropping only the colons could send the
// answer to a different nick.
inline std::string_view TargetWord(std::string_view text)
{
    if (text.starts_with(':')) return {};
    const auto end = std::find_if(text.begin(), text.end(), IsAtOrBelowBlank);
    return text.substr(0, static_cast<std::size_t>(end - text.begin()));
}

// Appends as much of text as fits in 255 characters.
inline void Append(CountedString& s, std::string_view text)
{
    const std::size_t room = MaxCountedLength - s.length;
    const std::size_t count = std::min(room, text.size());
    if (count == 0) return;  // an empty view may have no storage at all
    std::memcpy(s.text + s.length, text.data(), count);
    s.length = static_cast<unsigned char>(s.length + count);
}

inline void Assign(CountedString& s, std::string_view text)
{
    s.length = 0;
    Append(s, text);
}

}  // namespace biocompat
