// A host's call of the plug-in linked into the test (its static library),
// for tests that drive a host's code with the plug-in's own answers.
#pragma once

#include <string>

#include "host_interface/answer.h"
#include "hosts/common/plugin_library.h"
#include "support/plugin_fixture.h"

namespace biocompat::testing {

inline std::string CallLinkedPlugin(const host::PluginCall& call)
{
    CountedString reply{};
    const CountedString text = Counted(call.text), destination = Counted(call.destination),
                        sender = Counted(call.sender), fifth = Counted(call.command),
                        sixth = Counted(call.user_host), seventh = Counted(call.prefix);
    Answer(&reply, &text, &destination, &sender, &fifth, &sixth, &seventh);
    return std::string(reply.text, reply.length);
}

}  // namespace biocompat::testing
