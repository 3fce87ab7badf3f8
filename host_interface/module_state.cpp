#include "host_interface/module_state.h"

#include "platform/clock.h"

namespace biocompat {

CountedString ReplyTarget{};
namespace {

// The queue is never destroyed by the run-time. At process exit the
// run-time destroys a shared library's objects before it sends the library
// its unload notification, so PluginUnload would otherwise find the queue
// already gone; PluginUnload alone releases its memory.
union QueueStorage {
    constexpr QueueStorage() : queue() {}
    // NOLINTNEXTLINE(modernize-use-equals-default): = default would delete it, the vector not being trivial
    ~QueueStorage() {}
    std::vector<std::string> queue;
};
constinit QueueStorage LineQueueStorage;

}  // namespace

std::vector<std::string>& LineQueue = LineQueueStorage.queue;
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
