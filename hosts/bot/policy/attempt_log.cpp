/*
 * Words the start and the end of a connection attempt for the log, giving Log::Summarise both a
 * short text without the varying details and the full line.
 */
#include "hosts/bot/policy/attempt_log.h"

#include <cstdio>

namespace biocompat::bot {

void LogConnecting(Log& log, const ServerAddress& server, bool tls, bool by_sts, TimePoint now)
{
    const std::string where = DescribeServer(server);
    log.Summarise(LogLevel::Info, "connecting to " + where,
                  "connecting to " + where + (tls ? " with TLS" : " without TLS") +
                      (by_sts ? " (the server's STS policy)" : ""),
                  now);
}

void LogAttemptEnd(Log& log, const ServerAddress& server, bool connected, const std::string& why,
                   Duration delay, TimePoint now)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(delay).count());
    // Neither the reason nor the delay is part of this text, so repeated failures share it even
    // while the delay grows.
    const std::string what = (connected ? "lost " : "no connection to ") + DescribeServer(server);
    log.Summarise(LogLevel::Warning, what, what + ": " + why + "; reconnecting in " + text + " s", now, true);
}

}  // namespace biocompat::bot
