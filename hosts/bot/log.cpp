/*
 * Writes lines stamped with UTC time to standard error. LogEvent passes its text on unchanged,
 * while LogProtocol writes only when the process-wide verbose flag is set, and sends the line
 * through RedactedLine first.
 */
#include "hosts/bot/log.h"

#include "hosts/bot/sasl_mechanism.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace biocompat::bot {
namespace {

bool verbose_log = false;

void WriteLine(std::string_view text)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Joined into one string so that stamp, text and line end go out in a single write.
    std::string line = std::string(stamp) + " " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void SetVerbose(bool verbose) { verbose_log = verbose; }
bool Verbose() { return verbose_log; }

void LogEvent(std::string_view text) { WriteLine(text); }

std::string RedactedLine(std::string_view line)
{
    std::string shown;
    constexpr std::string_view authenticate = "AUTHENTICATE ";
    // A mechanism's name, "+" and the "*" that aborts are no secret; the data is.
    if (line.starts_with(authenticate)) {
        const std::string_view data = line.substr(authenticate.size());
        // The view now points at a literal, which outlives the loop below.
        if (data != "+" && data != "*" && !IsKnownSaslMechanism(data)) line = "AUTHENTICATE <hidden>";
    }
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            // An escape is four characters and a NUL: byte 0x01 is shown as \x01, so a raw control
            // byte cannot break the log line.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

void LogProtocol(bool out, std::string_view line)
{
    if (!verbose_log) return;
    WriteLine(std::string(out ? ">> " : "<< ") + RedactedLine(line));
}

}  // namespace biocompat::bot
