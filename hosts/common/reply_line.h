// The two forms of line the plug-in replies with: "PRIVMSG target :text" and
// "NOTICE nick :text".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace biocompat::host {

enum class ReplyKind { Privmsg, Notice };

struct ReplyLine {
    ReplyKind kind;
    std::string target;
    std::string text;
};

// Empty for a line of any other form.
std::optional<ReplyLine> ParseReplyLine(std::string_view line);

}  // namespace biocompat::host
