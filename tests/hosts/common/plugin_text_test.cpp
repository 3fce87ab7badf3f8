#include "hosts/common/plugin_text.h"

#include <gtest/gtest.h>

namespace biocompat::host {
namespace {

// The sender the plug-in is given is never blank as it reads blank: bytes
// up to the space, tabs and control bytes among them.
TEST(MessageSender, UserHostElseNickElseUnknown)
{
    struct Row {
        const char* name;
        std::string_view user_host, nick, sender;
    };
    const Row rows[] = {
        {"user@host", "~b@host.example", "bob", "~b@host.example"},
        {"no user@host", "", "bob", "bob"},
        {"a blank user@host", " \t\x01", "bob", "bob"},
        {"neither", "", " ", "unknown"},
        {"a byte above the space is not blank", "", "\x7F", "\x7F"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MessageSender(row.user_host, row.nick), row.sender);
        EXPECT_FALSE(IsBlankToPlugin(MessageSender(row.user_host, row.nick)));
    }
}

}  // namespace
}  // namespace biocompat::host
