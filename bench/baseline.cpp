// The least any call must do, built like the plug-in (a shared library,
// position-independent, loaded with dlopen) so that the two cost the same to
// reach: copy the six inputs, their length byte and characters, and write an
// empty Reply.
#include <cstring>

#include "host_interface/answer.h"

extern "C" __attribute__((visibility("default"))) void BaselineAnswer(
    CountedString* reply, const CountedString* text, const CountedString* destination,
    const CountedString* sender, const CountedString* fifth, const CountedString* sixth,
    const CountedString* seventh)
{
    const CountedString* inputs[] = {text, destination, sender, fifth, sixth, seventh};
    CountedString copies[6];
    for (int i = 0; i < 6; ++i) {
        copies[i].length = inputs[i]->length;
        std::memcpy(copies[i].text, inputs[i]->text, copies[i].length);
    }
    // The copies count as used, so the compiler keeps them.
    __asm__ volatile("" : : "r"(copies) : "memory");
    reply->length = 0;
}
