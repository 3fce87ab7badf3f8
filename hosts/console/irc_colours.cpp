#include "hosts/console/irc_colours.h"

#include <optional>

namespace biocompat::console {
namespace {

constexpr char BoldCode = 0x02;
constexpr char ColourCode = 0x03;
constexpr char PlainCode = 0x0F;
constexpr char ReverseCode = 0x16;
constexpr char ItalicCode = 0x1D;
constexpr char UnderlineCode = 0x1F;

constexpr int NoColour = -1;

// The ANSI foreground code for each standard IRC colour (white, black, blue,
// green, red, brown, purple, orange, yellow, light green, cyan, light cyan,
// light blue, pink, grey, light grey); the background code is 10 higher.
constexpr int AnsiForeground[16] = {97, 30, 34, 32, 91, 31, 35, 33, 93, 92, 36, 96, 94, 95, 90, 37};

struct Attributes {
    bool bold = false, italic = false, underline = false, reverse = false;
    int foreground = NoColour, background = NoColour;
    bool operator==(const Attributes&) const = default;
};

std::string SelectGraphicRendition(const Attributes& a)
{
    std::string sequence = "\x1b[0";
    if (a.bold) sequence += ";1";
    if (a.italic) sequence += ";3";
    if (a.underline) sequence += ";4";
    if (a.reverse) sequence += ";7";
    if (a.foreground != NoColour) sequence += ";" + std::to_string(AnsiForeground[a.foreground]);
    if (a.background != NoColour) sequence += ";" + std::to_string(AnsiForeground[a.background] + 10);
    return sequence + "m";
}

bool IsDigit(std::string_view text, std::size_t i)
{
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// One or two digits at i, moving i past them.
std::optional<int> ReadColourNumber(std::string_view text, std::size_t& i)
{
    if (!IsDigit(text, i)) return std::nullopt;
    int number = text[i++] - '0';
    if (IsDigit(text, i)) number = number * 10 + (text[i++] - '0');
    return number;
}

// 99 is "the default colour"; the extended colours 16 to 98 are shown as the
// default too.
int StandardColour(int number) { return number < 16 ? number : NoColour; }

}  // namespace

std::string RenderIrcFormatting(std::string_view text, Formatting formatting)
{
    std::string out;
    Attributes wanted, shown;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i++];
        switch (c) {
            case BoldCode:
                wanted.bold = !wanted.bold;
                continue;
            case ItalicCode:
                wanted.italic = !wanted.italic;
                continue;
            case UnderlineCode:
                wanted.underline = !wanted.underline;
                continue;
            case ReverseCode:
                wanted.reverse = !wanted.reverse;
                continue;
            case PlainCode:
                wanted = Attributes();
                continue;
            case ColourCode: {
                const auto foreground = ReadColourNumber(text, i);
                if (!foreground) {
                    wanted.foreground = wanted.background = NoColour;
                    continue;
                }
                wanted.foreground = StandardColour(*foreground);
                // A comma belongs to the code only when a digit follows it.
                if (i < text.size() && text[i] == ',' && IsDigit(text, i + 1)) {
                    ++i;
                    wanted.background = StandardColour(*ReadColourNumber(text, i));
                }
                continue;
            }
            default:
                break;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
        // Escape sequences are written only in front of a character they
        // change, so codes that follow each other cost one sequence.
        if (formatting == Formatting::Ansi && wanted != shown) {
            out += SelectGraphicRendition(wanted);
            shown = wanted;
        }
        out += c;
    }
    if (shown != Attributes()) out += "\x1b[0m";
    return out;
}

}  // namespace biocompat::console
