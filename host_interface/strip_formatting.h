// Removes IRC formatting codes (bold, colour with its digits, plain, reverse,
// underline) and every other control byte, so that a command typed in colour
// or bold is still recognised.
#pragma once

#include "host_interface/answer.h"

namespace biocompat {

void StripFormatting(CountedString& text);

}  // namespace biocompat
