// The exported entry point and the fixed order in which one call is handled.
#include "host_interface/answer.h"

#include <cstring>

#include "compatibility/command.h"
#include "host_interface/line_queue.h"
#include "host_interface/module_state.h"
#include "host_interface/strip_formatting.h"
#include "host_interface/text.h"

namespace biocompat {
namespace {

// The plug-in works on copies and never writes an input. Exactly length + 1
// bytes of each input are read; a missing buffer counts as empty.
void CopyInput(CountedString& copy, const CountedString* input)
{
    copy.length = 0;
    if (input == nullptr) return;
    copy.length = input->length;
    std::memcpy(copy.text, input->text, copy.length);
}

void UpdateReplyTarget(std::string_view destination, std::string_view sender)
{
    if (destination.empty()) return;
    const bool channel = destination.front() == '#' || destination.front() == '&';
    Assign(ReplyTarget, TargetWord(channel ? destination : sender));
}

struct CallInputs {
    CountedString text, destination, sender, fifth, sixth, seventh;
};

void HandleCall(CountedString& reply, CallInputs& in)
{
    if (ReleaseDue(in.sixth)) {
        ReleaseStep(reply);
        return;
    }
    StripFormatting(in.text);
    reply.length = 0;
    if (in.text.length == 0) return;
    UpdateReplyTarget(View(in.destination), View(in.sender));
    if (!IsCompatibilityCommand(View(in.text))) return;
    if (QueuePosition != 0) {
        BusyNotice(reply, View(in.sender));
        return;
    }
    HandleRequest(reply, View(in.text));
}

}  // namespace
}  // namespace biocompat

extern "C" void BIOCOMPAT_CALL Answer(CountedString* reply, const CountedString* text,
                                      const CountedString* destination, const CountedString* sender,
                                      const CountedString* fifth, const CountedString* sixth,
                                      const CountedString* seventh)
{
    using namespace biocompat;
    CallInputs in;
    CopyInput(in.text, text);
    CopyInput(in.destination, destination);
    CopyInput(in.sender, sender);
    CopyInput(in.fifth, fifth);
    CopyInput(in.sixth, sixth);
    CopyInput(in.seventh, seventh);

    CountedString scratch;
    CountedString& out = reply != nullptr ? *reply : scratch;
    out.length = 0;
    try {
        HandleCall(out, in);
    } catch (...) {
        // Nothing is reported to the host as an error; out of memory while
        // queueing a reading drops that request.
        LineQueue.clear();
        QueuePosition = 0;
        out.length = 0;
    }
}
