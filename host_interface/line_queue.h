// The paced release of an answer's lines: one per idle call, never two within
// 2 seconds, then one more idle call that returns the plug-in to idle. While
// lines are pending a further command gets a busy notice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host_interface/answer.h"

namespace biocompat {

constexpr std::int64_t ReleaseSpacingMilliseconds = 2000;

void QueueLine(std::string line);
void StartRelease();
bool ReleaseDue(const CountedString& sixth);
void ReleaseStep(CountedString& reply);
void BusyNotice(CountedString& reply, std::string_view sender);

}  // namespace biocompat
