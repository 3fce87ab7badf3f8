/*
 * Turns typed lines into the Windows-1251 strings of a plug-in call, and replies into the lines
 * the console prints. On the way in, "/msg" picks the destination and is cut off before the blank
 * check and the conversion. On the way out, a reply is split as raw bytes first, and its parts are
 * then converted and rendered separately. No state is kept between calls.
 */
#include "hosts/console/chat_view.h"

#include <algorithm>

#include "hosts/common/reply_line.h"
#include "hosts/common/text_encoding.h"
#include "hosts/console/irc_colours.h"

namespace biocompat::console {
namespace {

constexpr std::string_view PrivateMessageCommand = "/msg";

// A typed line of nothing but spaces and tabs says nothing.
bool SaysNothing(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsPrivateMessageLine(std::string_view line)
{
    if (line.size() < PrivateMessageCommand.size()) return false;
    for (std::size_t i = 0; i < PrivateMessageCommand.size(); ++i)
        if (LowerAscii(line[i]) != PrivateMessageCommand[i]) return false;
    // The command must end here or be followed by a space, so "/msgs hi" is ordinary channel text.
    return line.size() == PrivateMessageCommand.size() || line[PrivateMessageCommand.size()] == ' ';
}

std::optional<ChatEvent> ChatEventFor(std::string_view line, const ChatIdentity& identity)
{
    ChatEvent event;
    if (IsPrivateMessageLine(line)) {
        // The extra 1 takes the space too; a bare "/msg" has only 4 characters, hence the min.
        line.remove_prefix(std::min(line.size(), PrivateMessageCommand.size() + 1));
        event.destination = host::Utf8ToCp1251(identity.bot_nick);
    } else {
        event.destination = host::Utf8ToCp1251(identity.channel);
    }
    if (SaysNothing(line)) return std::nullopt;
    event.text = host::Utf8ToCp1251(line);
    event.sender = host::Utf8ToCp1251(identity.nick);
    // The suffix keeps this from being blank even when the nick is empty.
    event.user_host = event.sender + "@console";
    return event;
}

std::string ShowReply(std::string_view reply, OutputMode mode, std::string_view bot_nick)
{
    if (mode == OutputMode::Raw) return std::string(reply) + "\n";
    const Formatting formatting = mode == OutputMode::Ansi ? Formatting::Ansi : Formatting::Plain;
    const auto line = host::ParseReplyLine(reply);
    // A reply in neither known form is still shown, whole and without a target or nick.
    if (!line) return RenderIrcFormatting(host::Cp1251ToUtf8(reply), formatting) + "\n";
    const std::string text = RenderIrcFormatting(host::Cp1251ToUtf8(line->text), formatting);
    if (line->kind == host::ReplyKind::Notice) return "-" + std::string(bot_nick) + "- " + text + "\n";
    const std::string target = RenderIrcFormatting(host::Cp1251ToUtf8(line->target), Formatting::Plain);
    return "[" + target + "] <" + std::string(bot_nick) + "> " + text + "\n";
}

}  // namespace biocompat::console
