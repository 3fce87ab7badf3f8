/*
 * Splits a reply line into kind, target and text, and recognises the busy notice by comparing the
 * whole parsed text.
 */
#include "hosts/common/reply_line.h"

namespace biocompat::host {

std::optional<ReplyLine> ParseReplyLine(std::string_view line)
{
    ReplyLine reply;
    if (line.starts_with("PRIVMSG ")) {
        reply.kind = ReplyKind::Privmsg;
        line.remove_prefix(8);
    } else if (line.starts_with("NOTICE ")) {
        reply.kind = ReplyKind::Notice;
        line.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    // The target may be empty ("PRIVMSG  :text") before any message set it.
    const std::size_t separator = line.find(" :");
    // The first " :" ends the target and later ones stay in the text: "PRIVMSG #a :b :c" gives
    // "#a" and "b :c". A target with a space inside is refused.
    if (separator == std::string_view::npos || line.substr(0, separator).find(' ') != std::string_view::npos)
        return std::nullopt;
    reply.target = line.substr(0, separator);
    reply.text = line.substr(separator + 2);
    return reply;
}

bool IsBusyNotice(std::string_view reply)
{
    const auto line = ParseReplyLine(reply);
    return line && line->kind == ReplyKind::Notice && line->text == BusyNoticeText;
}

}  // namespace biocompat::host
