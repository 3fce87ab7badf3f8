// The formatting stripper on raw bytes: the result holds no byte below 32,
// is never longer than the input, and differs from it only by dropped
// control bytes and by the digits and commas of colour codes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "host_interface/strip_formatting.h"
#include "invariant.h"

namespace {

bool IsDigitOrComma(unsigned char c) { return (c >= '0' && c <= '9') || c == ','; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 255) return -1;  // a counted string holds 255 characters
    // Its own heap block, so that ASan sees any access past the 256 bytes.
    auto text = std::make_unique<CountedString>();
    text->length = static_cast<unsigned char>(size);
    if (size > 0) std::memcpy(text->text, data, size);

    biocompat::StripFormatting(*text);

    BIOCOMPAT_REQUIRE(text->length <= size, "the stripped text is longer than its input");
    std::size_t in = 0;
    for (std::size_t out = 0; out < text->length; ++out) {
        const auto c = static_cast<unsigned char>(text->text[out]);
        BIOCOMPAT_REQUIRE(c >= 32, "a byte below 32 is left in the stripped text");
        // Walk the input to this byte; whatever is passed over was removed,
        // and only control bytes and the digits and commas of colour codes
        // are ever removed.
        while (in < size && data[in] != c) {
            BIOCOMPAT_REQUIRE(data[in] < 32 || IsDigitOrComma(data[in]),
                              "a character other than a code, digit or comma was removed");
            ++in;
        }
        BIOCOMPAT_REQUIRE(in < size, "the stripped text holds a character not in its input order");
        ++in;
    }
    for (; in < size; ++in)
        BIOCOMPAT_REQUIRE(data[in] < 32 || IsDigitOrComma(data[in]),
                          "a character other than a code, digit or comma was removed");
    return 0;
}
