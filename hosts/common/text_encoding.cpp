#include "hosts/common/text_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace biocompat::host {
namespace {

// Length of the UTF-8 sequence that a lead byte starts; 0 for no lead byte.
int SequenceLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// ASCII is the same in both encodings: nicks, channels and commands
// mostly are, and need no trip through iconv.
bool IsAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from))
    {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no Windows-1251");
    }
    ~Converter() { iconv_close(handle_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts all of text; each input character that cannot be converted
    // (skip bytes of it) becomes '?'.
    template <typename SkipLength>
    std::string Convert(std::string_view text, SkipLength skip_length)
    {
        std::string out;
        char* in = const_cast<char*>(text.data());
        std::size_t in_left = text.size();
        char buffer[256];
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        while (in_left > 0) {
            char* out_ptr = buffer;
            std::size_t out_left = sizeof buffer;
            const std::size_t result = iconv(handle_, &in, &in_left, &out_ptr, &out_left);
            out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
            if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
            // EILSEQ or EINVAL: the character at `in` has no form in the target.
            const std::size_t skip = std::min(in_left, skip_length(static_cast<unsigned char>(*in)));
            out += '?';
            in += skip;
            in_left -= skip;
        }
        return out;
    }

private:
    iconv_t handle_;
};

// One converter each way per thread, opened on first use: opening one means
// finding and loading iconv's tables, which costs more than a conversion.
Converter& ToCp1251()
{
    thread_local Converter converter("CP1251", "UTF-8");
    return converter;
}

Converter& FromCp1251()
{
    thread_local Converter converter("UTF-8", "CP1251");
    return converter;
}

}  // namespace

void PrepareConversions()
{
    ToCp1251();
    FromCp1251();
}

bool IsValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = SequenceLength(lead);
        if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) return false;
        for (int k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        if (length >= 3) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            if (lead == 0xE0 && second < 0xA0) return false;  // overlong
            if (lead == 0xED && second > 0x9F) return false;  // surrogate
            if (lead == 0xF0 && second < 0x90) return false;  // overlong
            if (lead == 0xF4 && second > 0x8F) return false;  // beyond U+10FFFF
        }
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::string Utf8ToCp1251(std::string_view text)
{
    if (IsAscii(text) || !IsValidUtf8(text)) return std::string(text);
    return ToCp1251().Convert(
        text, [](unsigned char lead) { return static_cast<std::size_t>(SequenceLength(lead)); });
}

std::string Cp1251ToUtf8(std::string_view text)
{
    if (IsAscii(text)) return std::string(text);
    return FromCp1251().Convert(text, [](unsigned char) { return std::size_t{1}; });
}

}  // namespace biocompat::host
