// The bot's log: one line per event on standard error, with the time. With
// verbose on, the raw protocol too, SASL payloads hidden.
#pragma once

#include <string_view>

namespace biocompat::bot {

void SetVerbose(bool verbose);
bool Verbose();

void LogEvent(std::string_view text);
// A line as sent (out) or received (in), when verbose.
void LogProtocol(bool out, std::string_view line);

// What LogProtocol writes for a line: AUTHENTICATE data replaced, bytes
// below the space shown as \xNN.
std::string RedactedLine(std::string_view line);

}  // namespace biocompat::bot
