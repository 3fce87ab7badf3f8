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

// "Подождите, выполняется предыдущий запрос!" in Windows-1251: the text of
// the plug-in's busy notice, which hosts recognise and pass on unchanged.
inline constexpr std::string_view BusyNoticeText =
    "\xcf\xee\xe4\xee\xe6\xe4\xe8\xf2\xe5\x2c\x20\xe2\xfb\xef\xee\xeb\xed\xff\xe5\xf2\xf1\xff\x20\xef\xf0"
    "\xe5\xe4\xfb\xe4\xf3\xf9\xe8\xe9\x20\xe7\xe0\xef\xf0\xee\xf1\x21";

// Whether a reply of the plug-in is its busy notice ("NOTICE nick :please
// wait").
bool IsBusyNotice(std::string_view reply);

}  // namespace biocompat::host
