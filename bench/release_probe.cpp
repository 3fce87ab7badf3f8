// A stand-in plug-in for the pacing measurements: a host loads it in place
// of libbiocompat.so, and it loads the real plug-in (BIOCOMPAT_PROBE_PLUGIN)
// and passes every call on. It notes, on the monotonic clock the plug-in
// paces by, each chat event and each non-empty reply in the file named by
// BIOCOMPAT_PROBE_LOG, one line "<nanoseconds> event", "<nanoseconds> answer"
// (a reply to a chat event) or "<nanoseconds> release" (a queued line given
// out on an idle call), so that the gaps between releases are known at the
// plug-in's boundary, apart from the delays of the host's output and of the
// server.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "host_interface/answer.h"

namespace {

AnswerFunction RealAnswer = nullptr;
int Log = -1;

[[gnu::constructor]] void OnLoad()
{
    const char* plugin = std::getenv("BIOCOMPAT_PROBE_PLUGIN");
    const char* log = std::getenv("BIOCOMPAT_PROBE_LOG");
    if (plugin == nullptr || log == nullptr) {
        std::fputs("release probe: BIOCOMPAT_PROBE_PLUGIN and BIOCOMPAT_PROBE_LOG must be set\n", stderr);
        return;
    }
    if (void* library = dlopen(plugin, RTLD_NOW | RTLD_LOCAL))
        RealAnswer = reinterpret_cast<AnswerFunction>(dlsym(library, "Answer"));
    if (RealAnswer == nullptr) std::fprintf(stderr, "release probe: cannot load Answer from %s\n", plugin);
    Log = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

bool IsBlank(const CountedString* s)
{
    if (s == nullptr) return true;
    for (int i = 0; i < s->length; ++i)
        if (static_cast<unsigned char>(s->text[i]) > ' ') return false;
    return true;
}

void Note(const char* what)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%lld %s\n",
                                     static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec, what);
    if (Log >= 0 && length > 0 && write(Log, line, static_cast<std::size_t>(length)) < 0) Log = -1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void Answer(CountedString* reply, const CountedString* text,
                                                              const CountedString* destination,
                                                              const CountedString* sender,
                                                              const CountedString* fifth,
                                                              const CountedString* sixth,
                                                              const CountedString* seventh)
{
    // The time of a chat event is taken before the plug-in sees it, that of
    // a release after the plug-in wrote it.
    const bool event = !IsBlank(sixth);
    if (event) Note("event");
    if (RealAnswer == nullptr) {
        if (reply != nullptr) reply->length = 0;
        return;
    }
    RealAnswer(reply, text, destination, sender, fifth, sixth, seventh);
    if (reply != nullptr && reply->length != 0) Note(event ? "answer" : "release");
}
