// Keeps what a server can repeat at will from growing the log: of each kind
// of event, the first is logged as it is, and the ones after it are counted
// and logged as one line a minute with their number. A kind that has been
// quiet for a minute is logged in full again. The kinds are the bot's own
// words, never a server's, so their number is bounded by the code.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/bot/base/bot_clock.h"

namespace biocompat::bot {

class LogSummary {
public:
    explicit LogSummary(Duration period = seconds(60)) : period_(period) {}

    // An event of kind at now, said as text; the line to log now, if any.
    // with_last: the count line ends with the text of the latest one held
    // ("...: 59 more in the last 60 s; the last: connection refused").
    std::optional<std::string> Note(std::string_view kind, std::string text, TimePoint now,
                                    bool with_last = false);
    // The count lines due at now ("joined a channel: 499 more in the last 60 s").
    std::vector<std::string> Take(TimePoint now);
    // The count of one kind now, due or not (what it counts is over), over
    // the time since the first of them was logged.
    std::vector<std::string> TakeKind(std::string_view kind, TimePoint now);
    // Every count not yet logged, due or not (the connection ends).
    std::vector<std::string> Flush();
    // When Take next has a line.
    std::optional<TimePoint> NextDue() const;

private:
    struct Kind {
        TimePoint since{};  // the first event of the period
        std::size_t held = 0;
        std::string last;  // the latest held, when the count line names it
    };

    // "kind: N more in the last S s", S the period or the span given.
    std::string CountLine(const std::string& kind, const Kind& state,
                          std::optional<Duration> span = std::nullopt) const;

    Duration period_;
    std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace biocompat::bot
