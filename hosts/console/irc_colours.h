// IRC formatting on a terminal: the 16 standard IRC colours become ANSI
// colours, and bold, italics, underline and reverse their ANSI attributes.
#pragma once

#include <string>
#include <string_view>

namespace biocompat::console {

enum class Formatting { Ansi, Plain };

// The text with its IRC formatting codes turned into ANSI escape sequences
// (ending in a reset when anything is still switched on), or removed. Other
// control bytes are dropped in both forms, so that no reply steers the
// terminal.
std::string RenderIrcFormatting(std::string_view text, Formatting formatting);

}  // namespace biocompat::console
