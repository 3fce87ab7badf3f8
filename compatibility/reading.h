// Turns a reading into the IRC lines of one answer and queues them.
#pragma once

#include <string>

#include "compatibility/cycles.h"

namespace biocompat {

// The four percentages with their colour codes, cut to 255 characters.
std::string ReadingLine(const Reading& reading, char decimal_separator);

// Queues the reading line, the two lines of band texts and, when due, the
// warning, each addressed to the current ReplyTarget, and starts the release.
void ComposeReading(const Reading& reading);

}  // namespace biocompat
