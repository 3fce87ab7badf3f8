#include "host_interface/strip_formatting.h"

#include <cstring>

namespace biocompat {
namespace {

constexpr unsigned char Bold = 2, Colour = 3, Plain = 15, Reverse = 22, Underline = 31;

bool IsFormattingCode(unsigned char c)
{
    return c == Bold || c == Colour || c == Plain || c == Reverse || c == Underline;
}

// Positions count from 1; a position past either end holds no character.
class Cursor {
public:
    explicit Cursor(CountedString& text) : text_(text) {}

    int Length() const { return text_.length; }
    int At(int position) const
    {
        if (position < 1 || position > text_.length) return NoCharacter;
        return static_cast<unsigned char>(text_.text[position - 1]);
    }
    bool IsDigitAt(int position) const { return At(position) >= '0' && At(position) <= '9'; }

    void Delete(int position, int count)
    {
        if (position < 1 || position > text_.length || count <= 0) return;
        const int available = text_.length - position + 1;
        if (count > available) count = available;
        char* start = text_.text + (position - 1);
        std::memmove(start, start + count, static_cast<std::size_t>(available - count));
        text_.length = static_cast<unsigned char>(text_.length - count);
    }

    static constexpr int NoCharacter = -1;

private:
    CountedString& text_;
};

void DropOtherControlBytes(CountedString& text)
{
    unsigned char kept = 0;
    for (unsigned char i = 0; i < text.length; ++i) {
        const auto c = static_cast<unsigned char>(text.text[i]);
        if (c >= 32 || IsFormattingCode(c)) text.text[kept++] = static_cast<char>(c);
    }
    text.length = kept;
}

// A colour byte has just been deleted at i: remove the digits of its
// foreground and background colour that stand there.
void DeleteColourDigits(Cursor& s, int i)
{
    const bool f1 = s.IsDigitAt(i);
    const bool f2 = s.IsDigitAt(i + 1);
    const bool background = f2 ? s.At(i + 2) == ',' : s.At(i + 1) == ',';
    bool b1 = false, b2 = false;
    if (background) {
        const int first = f2 ? i + 3 : i + 2;
        b1 = s.IsDigitAt(first);
        b2 = s.IsDigitAt(first + 1);
    }
    if (!f1) return;  // a comma and digits after a bare colour byte stay
    s.Delete(i, f2 ? 2 : 1);
    if (b1) s.Delete(i, b2 ? 3 : 2);
}

// Every byte the stripper removes is a control byte, below 32.
bool HasControlByte(const CountedString& text)
{
    // No early exit: the loop stays branch-free and vectorises.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.text);
    unsigned found = 0;
    for (std::size_t i = 0; i < text.length; ++i) found |= bytes[i] < 32 ? 1u : 0u;
    return found != 0;
}

}  // namespace

void StripFormatting(CountedString& text)
{
    // Most chat lines hold no code at all and are left as they are at the
    // cost of one pass.
    if (!HasControlByte(text)) return;
    DropOtherControlBytes(text);

    Cursor s(text);
    int i = 0;
    while (s.Length() >= i) {
        ++i;
        // A code left just before the cursor is looked at once more.
        if (i > 1 && s.At(i - 1) != Cursor::NoCharacter && s.At(i - 1) <= 31) --i;
        if (s.At(i) == Bold) s.Delete(i, 1);
        if (s.At(i) == Underline) s.Delete(i, 1);
        if (s.At(i) == Reverse) s.Delete(i, 1);
        if (s.At(i) == Plain) s.Delete(i, 1);
        if (s.At(i) == Colour) {
            s.Delete(i, 1);
            DeleteColourDigits(s, i);
        }
    }
}

}  // namespace biocompat
