// Conversions between the UTF-8 that people and networks mostly use and the
// Windows-1251 the plug-in speaks.
#pragma once

#include <string>
#include <string_view>

namespace biocompat::host {

bool IsValidUtf8(std::string_view text);

// Opens the converters now, so that the first message does not wait while
// iconv loads its tables; throws std::runtime_error when iconv has none for
// Windows-1251.
void PrepareConversions();

// A character without a Windows-1251 form becomes '?'. Text that is not
// valid UTF-8 is taken to be Windows-1251 already and passes as it stands.
std::string Utf8ToCp1251(std::string_view text);

// The one byte Windows-1251 leaves undefined (0x98) becomes '?'.
std::string Cp1251ToUtf8(std::string_view text);

}  // namespace biocompat::host
