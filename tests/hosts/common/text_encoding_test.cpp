/*
 * Checks the conversion between UTF-8, which the host side speaks, and Windows-1251. The validity
 * check comes first, as text that is not valid UTF-8 passes through the conversion with its bytes
 * unchanged. The tables hold raw bytes, so the results do not hang on the encoding of the source.
 */
#include "hosts/common/text_encoding.h"

#include <gtest/gtest.h>

namespace biocompat::host {
namespace {

struct Utf8Case {
    const char* name;
    std::string text;
    bool valid;
};

// Both overlong rows spell '/', 0x2F, in two and three bytes. The surrogate row is U+D800, and the
// row past the limit is U+110000, one above the last code point.
const Utf8Case Utf8Cases[] = {
    {"ASCII", "!cp 11.11.1981", true},
    {"Cyrillic", "\xd0\xa1\xd0\xbe\xd0\xb2", true},
    {"four-byte character", "\xf0\x9f\x98\x80", true},
    {"empty", "", true},
    {"Windows-1251 bytes", "\xd1\xee\xe2", false},
    {"truncated sequence", "\xd0", false},
    {"overlong slash", "\xc0\xaf", false},
    {"overlong three-byte", "\xe0\x80\xaf", false},
    {"surrogate", "\xed\xa0\x80", false},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
    {"stray continuation byte", "a\x80", false},
};

TEST(IsValidUtf8, AcceptsOnlyWellFormedText)
{
    for (const auto& row : Utf8Cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsValidUtf8(row.text), row.valid);
    }
}

struct ConversionCase {
    const char* name;
    std::string utf8;
    std::string cp1251;
};

// A character that Windows-1251 lacks becomes one '?', however many bytes it had: the four-byte
// and the three-byte character give one each.
const ConversionCase ToCp1251Cases[] = {
    {"ASCII with colour codes",
     "!cp \x03"
     "04x",
     "!cp \x03"
     "04x"},
    {"Russian", "\xd0\xa1\xd0\xbe\xd0\xb2\xd1\x91", "\xd1\xee\xe2\xb8"},
    {"no Windows-1251 form",
     "a\xf0\x9f\x98\x80"
     "b\xe4\xb8\xad",
     "a?b?"},
    {"invalid UTF-8 taken as it stands", "!\xf1\xf0 11.11.1981", "!\xf1\xf0 11.11.1981"},
    {"long text", std::string(300, 'x') + "\xd1\x8f", std::string(300, 'x') + "\xff"},
};

TEST(Utf8ToCp1251, ConvertsOrKeepsTheBytes)
{
    for (const auto& row : ToCp1251Cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Utf8ToCp1251(row.utf8), row.cp1251);
    }
}

TEST(Cp1251ToUtf8, ConvertsEveryDefinedByte)
{
    EXPECT_EQ(Cp1251ToUtf8("\xd1\xee\xe2\xb8 \x03"
                           "10!"),
              "\xd0\xa1\xd0\xbe\xd0\xb2\xd1\x91 \x03"
              "10!");
    // 0x98 has no character in Windows-1251. The literal is split because 'b' is a hex digit and
    // would join the escape.
    EXPECT_EQ(Cp1251ToUtf8("a\x98"
                           "b"),
              "a?b");
    // 0x98 is left out as it would come back as '?'; the other 254 bytes must survive the round
    // trip.
    std::string all;
    for (int c = 1; c < 256; ++c)
        if (c != 0x98) all += static_cast<char>(c);
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

}  // namespace
}  // namespace biocompat::host
