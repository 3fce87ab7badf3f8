// The plug-in's module-wide state. It lives from load to unload; the host's
// single thread is its only user, so nothing guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_interface/answer.h"
#include "platform/separators.h"

namespace biocompat {

// Where PRIVMSG replies go: a channel name or a nick.
extern CountedString ReplyTarget;
// Complete IRC lines of the request in progress, waiting to be released.
extern std::vector<std::string>& LineQueue;
// 0: no request in progress; k >= 1: the k-th queued line is released next.
extern std::size_t QueuePosition;
// Monotonic milliseconds of the last release or reset (or of the load).
extern std::int64_t LastReleaseTime;
// The locale's separators, read at load.
extern Separators LocaleSeparators;

void PluginLoad();
void PluginUnload();

}  // namespace biocompat
