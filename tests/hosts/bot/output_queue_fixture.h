// What the output queue's tests share: settings without the gap between two
// lines to one target, and the lines popped at one moment.
#pragma once

#include <string>
#include <vector>

#include "hosts/bot/policy/output_queue.h"

namespace biocompat::bot::testing {

using Lines = std::vector<std::string>;

// For the tests of the budget and the lanes, whose lines share a target or two.
inline OutputQueue::Settings AnyTargets()
{
    OutputQueue::Settings settings;
    settings.target_gap = {};
    return settings;
}

inline Lines PopAll(OutputQueue& queue, TimePoint now)
{
    Lines lines;
    while (auto line = queue.Pop(now)) lines.push_back(*line);
    return lines;
}

}  // namespace biocompat::bot::testing
