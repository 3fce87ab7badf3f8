// Cuts what is typed or piped into the console into lines for the plug-in.
// The plug-in takes at most 255 Windows-1251 bytes of text, so a line is cut
// there, between characters: 255 characters of UTF-8 (each becomes one
// byte, or '?'), or 255 bytes of anything else (taken for Windows-1251). The
// rest of a longer line is discarded up to its newline without being kept,
// so input without line ends cannot grow the console's memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace biocompat::console {

inline constexpr std::size_t MaxLineCharacters = 255;

// A line (without its line end) cut to what the plug-in takes. truncated:
// the line went on beyond what was kept, so a character split at the end is
// dropped rather than taken for Windows-1251.
std::string CutForPlugin(std::string_view line, bool truncated = false);

class InputLines {
public:
    // The lines that bytes complete, each without its line end and cut.
    std::vector<std::string> Feed(std::string_view bytes);
    // At the end of the input: a last line without a line end, if any.
    std::optional<std::string> Finish();

private:
    // Enough bytes for 255 characters of up to four bytes each.
    static constexpr std::size_t MaxKeptBytes = 4 * MaxLineCharacters;

    std::string Complete();

    std::string pending_;
    bool truncated_ = false;
};

}  // namespace biocompat::console
