#include "host_interface/module_state.h"

#include "platform/clock.h"

namespace biocompat {

CountedString ReplyTarget{};
std::vector<std::string> LineQueue;
std::size_t QueuePosition = 0;
std::int64_t LastReleaseTime = 0;
Separators LocaleSeparators;

void PluginLoad()
{
    LocaleSeparators = ReadLocaleSeparators();
    LineQueue.clear();
    QueuePosition = 0;
    LastReleaseTime = MonotonicMilliseconds();
    ReplyTarget.length = 0;
}

void PluginUnload()
{
    // Lines still queued are dropped; the memory goes back at once rather
    // than whenever the run-time finalises the module.
    std::vector<std::string>().swap(LineQueue);
    QueuePosition = 0;
    ReplyTarget.length = 0;
}

}  // namespace biocompat
