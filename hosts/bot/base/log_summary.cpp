/*
 * Decides, per kind of event, whether a text is logged now or only counted. Note returns the text
 * or raises the kind's held count; Take, TakeKind and Flush turn held counts into lines and differ
 * in what they leave behind for the next Note. The caller passes in the time and has to call Take,
 * with NextDue telling when.
 */
#include "hosts/bot/base/log_summary.h"

#include <algorithm>

namespace biocompat::bot {

std::optional<std::string> LogSummary::Note(std::string_view kind, std::string text, TimePoint now,
                                            bool with_last)
{
    auto found = kinds_.find(kind);
    if (found == kinds_.end()) found = kinds_.emplace(std::string(kind), Kind{}).first;
    Kind& state = found->second;
    // While a count is held, even an event after the period is counted, so the count line comes
    // out before any new full text. A default since marks a kind not logged yet.
    if (state.held == 0 &&
        (state.since == TimePoint{} || now - state.since >= period_ || now < state.since)) {
        state.since = now;
        return text;
    }
    ++state.held;
    if (with_last) state.last = std::move(text);
    return std::nullopt;
}

std::string LogSummary::CountLine(const std::string& kind, const Kind& state,
                                  std::optional<Duration> span) const
{
    // A part of a second counts as one: "in the last 0 s" would say nothing.
    const auto whole = std::chrono::ceil<seconds>(std::max(span.value_or(period_), Duration(seconds(1))));
    return kind + ": " + std::to_string(state.held) + " more in the last " + std::to_string(whole.count()) +
           " s" + (state.last.empty() ? std::string() : "; the last: " + state.last);
}

std::vector<std::string> LogSummary::Take(TimePoint now)
{
    std::vector<std::string> lines;
    for (auto& [kind, state] : kinds_) {
        if (state.held == 0 || now - state.since < period_) continue;
        lines.push_back(CountLine(kind, state));
        state.held = 0;
        state.last.clear();
        state.since = now;  // what comes within the next minute is counted again
    }
    return lines;
}

std::vector<std::string> LogSummary::TakeKind(std::string_view kind, TimePoint now)
{
    const auto found = kinds_.find(kind);
    if (found == kinds_.end() || found->second.held == 0) return {};
    // The start of the period stays as it was, so further events within it are still counted, not
    // logged in full. The span is kept between zero and one period.
    const Duration span = std::min(std::max(now - found->second.since, Duration::zero()), period_);
    std::vector<std::string> lines{CountLine(found->first, found->second, span)};
    found->second.held = 0;
    found->second.last.clear();
    return lines;
}

std::vector<std::string> LogSummary::Flush()
{
    std::vector<std::string> lines;
    for (auto& [kind, state] : kinds_) {
        if (state.held > 0) lines.push_back(CountLine(kind, state));
        // Resetting since as well makes the next event of this kind log in full.
        state = Kind{};
    }
    return lines;
}

std::optional<TimePoint> LogSummary::NextDue() const
{
    std::optional<TimePoint> next;
    for (const auto& [kind, state] : kinds_)
        if (state.held > 0 && (!next || state.since + period_ < *next)) next = state.since + period_;
    return next;
}

}  // namespace biocompat::bot
