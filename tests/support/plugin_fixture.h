// A freshly loaded plug-in on the fake clock, with the Russian separators,
// and a way to call Answer as a host does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "host_interface/answer.h"
#include "host_interface/module_state.h"
#include "support/fake_clock.h"

namespace biocompat::testing {

inline CountedString Counted(std::string_view text)
{
    CountedString s{};
    s.length = static_cast<unsigned char>(text.size() > 255 ? 255 : text.size());
    text.copy(s.text, s.length);
    return s;
}

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallFakeClock(0, 2026);
        PluginLoad();
        LocaleSeparators = {'.', ','};
    }
    void TearDown() override
    {
        PluginUnload();
        RemoveFakeClock();
    }

    // A chat event: Sixth carries the sender's address, so it is never idle.
    std::string Say(std::string_view text, std::string_view destination = "#chan",
                    std::string_view sender = "bob", std::string_view sixth = "bob@example.org")
    {
        return Call(text, destination, sender, sixth);
    }
    std::string Idle() { return Call("", "", "", ""); }

    std::string Call(std::string_view text, std::string_view destination, std::string_view sender,
                     std::string_view sixth)
    {
        CountedString reply;
        std::memset(&reply, 'x', sizeof reply);
        reply.length = 200;  // stale: Answer must write it on every call
        const CountedString t = Counted(text), d = Counted(destination), s = Counted(sender),
                            fifth = Counted("PRIVMSG"), six = Counted(sixth), seventh = Counted(":x!y@z");
        Answer(&reply, &t, &d, &s, &fifth, &six, &seventh);
        return std::string(reply.text, reply.length);
    }

    std::string Target() const { return std::string(ReplyTarget.text, ReplyTarget.length); }
};

}  // namespace biocompat::testing
