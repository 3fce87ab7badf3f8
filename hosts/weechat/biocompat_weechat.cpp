// biocompat as a WeeChat plug-in: "!cp" in the channels listed in
// plugins.var.biocompat.channels (or /biocompat enable), and in private
// messages, is answered as the IRC bot answers it, and so is the user's own
// "!cp" in those channels. The irc plug-in gives every message already
// decoded to UTF-8; replies go out with /msg and /notice, shown in the
// buffer as the user's own, through the server's own output queue and its
// anti-flood delay, on the server the request came in.
#include <weechat/weechat-plugin.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hosts/common/chat_adapter.h"
#include "hosts/common/module_location.h"
#include "hosts/common/plugin_library.h"

// WeeChat finds these by name; everything else stays inside the plug-in.
#pragma GCC visibility push(default)
extern "C" {
WEECHAT_PLUGIN_NAME("biocompat")
WEECHAT_PLUGIN_DESCRIPTION("Compatibility readings for !cp in chosen channels")
WEECHAT_PLUGIN_AUTHOR("biocompat developers")
WEECHAT_PLUGIN_VERSION(BIOCOMPAT_VERSION)
WEECHAT_PLUGIN_LICENSE("see /usr/share/doc/biocompat/copyright")
WEECHAT_PLUGIN_PRIORITY(1000)
struct t_weechat_plugin* weechat_plugin = nullptr;
int weechat_plugin_init(struct t_weechat_plugin* plugin, int argc, char* argv[]);
int weechat_plugin_end(struct t_weechat_plugin* plugin);
}
#pragma GCC visibility pop

namespace {

using biocompat::host::ChatAdapter;
using biocompat::host::ChatMessage;
using biocompat::host::RoutedLine;
using Clock = ChatAdapter::Clock;

// A request the user sent: answered once WeeChat has sent it (and not from
// inside its signal, as WeeChat is still sending then), so that the answer
// follows it.
struct OwnRequest {
    std::string server, channel, text;
};

struct State {
    std::unique_ptr<biocompat::host::PluginLibrary> library;
    std::unique_ptr<ChatAdapter> adapter;
    struct t_hook* timer = nullptr;
    std::vector<OwnRequest> own_requests;
    // The reading's line handed to WeeChat and not yet reported sent: the
    // driver asks for the next one only once WeeChat's queue has sent it.
    std::optional<RoutedLine> in_queue;
    // Lines handed to WeeChat lately, told apart from the user's own when
    // WeeChat reports them sent.
    std::deque<RoutedLine> ours;
    // When each nick was seen joining each channel, per server; who WeeChat
    // lists there but was not seen joining was there before it.
    std::map<std::string, biocompat::host::JoinTimes> joins;
};
State* state = nullptr;

std::string Option(const char* name)
{
    const char* value = weechat_config_get_plugin(name);
    return value ? value : "";
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The comma-separated "server.#channel" items of the channels option.
std::vector<std::string> EnabledChannels()
{
    std::vector<std::string> items;
    std::istringstream list(Option("channels"));
    for (std::string item; std::getline(list, item, ',');)
        if (!Trimmed(item).empty()) items.push_back(Trimmed(item));
    return items;
}

bool ChannelEnabled(const std::string& server, const std::string& channel)
{
    const std::string wanted = server + "." + channel;
    for (const std::string& item : EnabledChannels())
        if (weechat_strcasecmp(item.c_str(), wanted.c_str()) == 0) return true;
    return false;
}

std::string OwnNick(const std::string& server)
{
    char* own = weechat_info_get("irc_nick", server.c_str());
    std::string nick = own ? own : "";
    free(own);
    return nick;
}

// "PRIVMSG target :text": its target and text.
std::pair<std::string, std::string> TargetAndText(const std::string& line)
{
    const auto space = line.find(' '), colon = line.find(" :");
    if (space == std::string::npos || colon == std::string::npos || colon < space) return {};
    return {line.substr(space + 1, colon - space - 1), line.substr(colon + 2)};
}

// A line to the user's own nick (the busy notice to their own request) is
// not sent to the server, which would only send it back, and the notice
// would wait in WeeChat's queue between two lines of a reading: it is shown
// in the buffer where they asked (the server's, when not known).
void ShowToUser(const RoutedLine& outgoing, const std::string& where)
{
    const auto [target, text] = TargetAndText(outgoing.line);
    struct t_gui_buffer* buffer =
        where.empty() ? nullptr : weechat_buffer_search("irc", (outgoing.route + "." + where).c_str());
    if (buffer == nullptr) buffer = weechat_buffer_search("irc", ("server." + outgoing.route).c_str());
    weechat_printf_date_tags(buffer, 0, "notify_none,no_highlight", "%sbiocompat: %s",
                             weechat_prefix("network"), text.c_str());
}

void HandOver(const RoutedLine& outgoing, const std::string& where = {})
{
    const auto [target, text] = TargetAndText(outgoing.line);
    if (target.empty()) return;
    const bool reading = outgoing.role == biocompat::host::LineRole::Reading;
    if (weechat_strcasecmp(target.c_str(), OwnNick(outgoing.route).c_str()) == 0) {
        ShowToUser(outgoing, where);
        if (reading) state->adapter->LineSent(Clock::now());  // it went where it goes
        return;
    }
    // Before handing over: an empty queue sends it at once, and says so.
    if (reading) state->in_queue = outgoing;
    state->ours.push_back(outgoing);
    while (state->ours.size() > 32) state->ours.pop_front();
    // "PRIVMSG target :text" as /msg or /notice, which show it in the buffer;
    // the line holds no line break, so exactly this one is sent.
    const std::string command = outgoing.line.starts_with("PRIVMSG ") ? "/msg" : "/notice";
    const std::string typed = command + " -server " + outgoing.route + " " + target + " " + text;
    weechat_command(nullptr, typed.c_str());
}

int OnTimer(const void*, void*, int);

// One timer, set for whatever is due first: the user's own requests, or the
// plug-in's idle call.
void Schedule()
{
    if (state->timer != nullptr) weechat_unhook(state->timer);
    state->timer = nullptr;
    std::optional<Clock::time_point> next = state->adapter->NextIdle();
    if (!state->own_requests.empty()) next = Clock::now();
    if (!next) return;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
    state->timer = weechat_hook_timer(std::max<long long>(wait, 1), 0, 1, &OnTimer, nullptr, nullptr);
}

void Send(const std::vector<RoutedLine>& lines, const std::string& where = {})
{
    for (const RoutedLine& outgoing : lines) HandOver(outgoing, where);
    Schedule();
}

void NetworkSays(const std::string& server)
{
    for (const char* key : {"CASEMAPPING", "CHANTYPES"}) {
        const std::string query = server + "," + key;
        char* value = weechat_info_get("irc_server_isupport_value", query.c_str());
        if (value != nullptr) state->adapter->NetworkSays(server, key, value);
        free(value);
    }
}

// The account nick is logged in to, as WeeChat knows it from the server
// (account-notify, extended-join): empty when not, or not known.
std::string AccountOf(const std::string& server, const std::string& channel, const std::string& nick)
{
    const std::string arguments = server + "," + channel + "," + nick;
    struct t_infolist* nicks = weechat_infolist_get("irc_nick", nullptr, arguments.c_str());
    if (nicks == nullptr) return {};
    std::string account;
    if (weechat_infolist_next(nicks)) {
        const char* value = weechat_infolist_string(nicks, "account");
        if (value != nullptr && std::string(value) != "*") account = value;
    }
    weechat_infolist_free(nicks);
    return account;
}

std::string Folded(const std::string& server, const std::string& name)
{
    return state->adapter->driver().NamesOf(server).Fold(name);
}

// What WeeChat knows of nick in the channels of server it is in: voice or
// more in one of them (a mode prefix in its nicklist), and since when in one
// (the longest).
void Standing(const std::string& server, const std::string& nick, ChatMessage& chat)
{
    struct t_infolist* channels = weechat_infolist_get("irc_channel", nullptr, server.c_str());
    if (channels == nullptr) return;
    std::vector<std::string> names;
    while (weechat_infolist_next(channels)) {
        const char* name = weechat_infolist_string(channels, "name");
        // type 0: a channel (1: a private buffer); nicks: WeeChat is in it.
        if (name != nullptr && weechat_infolist_integer(channels, "type") == 0 &&
            weechat_infolist_integer(channels, "nicks_count") > 0)
            names.emplace_back(name);
    }
    weechat_infolist_free(channels);
    for (const std::string& channel : names) {
        const std::string arguments = server + "," + channel + "," + nick;
        struct t_infolist* member = weechat_infolist_get("irc_nick", nullptr, arguments.c_str());
        if (member == nullptr) continue;
        if (weechat_infolist_next(member)) {
            const char* prefixes = weechat_infolist_string(member, "prefixes");
            if (prefixes != nullptr && Trimmed(prefixes) != "") chat.trusted = true;
            const auto since = state->joins[server].Since(Folded(server, channel), Folded(server, nick));
            if (!chat.in_channel_since || since < *chat.in_channel_since) chat.in_channel_since = since;
        }
        weechat_infolist_free(member);
    }
}

std::string Field(struct t_hashtable* table, const char* key)
{
    const auto* value = static_cast<const char*>(weechat_hashtable_get(table, key));
    return value ? value : "";
}

struct Parsed {
    std::string nick, user_host, channel, text, account, arguments;
};

Parsed Parse(const std::string& server, const char* line)
{
    struct t_hashtable* request =
        weechat_hashtable_new(8, WEECHAT_HASHTABLE_STRING, WEECHAT_HASHTABLE_STRING, nullptr, nullptr);
    weechat_hashtable_set(request, "message", line);
    weechat_hashtable_set(request, "server", server.c_str());
    struct t_hashtable* parsed = weechat_info_get_hashtable("irc_message_parse", request);
    weechat_hashtable_free(request);
    if (parsed == nullptr) return {};
    // host is "nick!user@host"; the plug-in wants the user@host part.
    const std::string host = Field(parsed, "host");
    const auto bang = host.find('!');
    Parsed result{Field(parsed, "nick"),        bang == std::string::npos ? "" : host.substr(bang + 1),
                  Field(parsed, "channel"),     Field(parsed, "text"),
                  Field(parsed, "tag_account"), Field(parsed, "arguments")};
    weechat_hashtable_free(parsed);
    return result;
}

std::string ServerOf(const char* signal)
{
    const std::string name = signal;
    return name.substr(0, name.find(','));
}

int OnTimer(const void*, void*, int)
{
    state->timer = nullptr;  // a timer of one call is gone once called
    for (const OwnRequest& own : std::exchange(state->own_requests, {})) {
        NetworkSays(own.server);
        const std::string nick = OwnNick(own.server);
        Send(state->adapter->OnMessage({own.text, own.channel, nick, ""}, own.server, Clock::now()),
             own.channel);
    }
    const auto now = Clock::now();
    if (state->adapter->NextIdle() && *state->adapter->NextIdle() <= now) Send(state->adapter->OnIdle(now));
    Schedule();
    return WEECHAT_RC_OK;
}

// signal: "server,irc_out_privmsg"; data: the line as sent, from WeeChat's
// queue if it waited there. Ours, or the user's own message.
int OnSent(const void*, void*, const char* signal, const char*, void* signal_data)
{
    const std::string server = ServerOf(signal);
    std::string line = static_cast<const char*>(signal_data);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // A line too long for one message goes in parts: the first counts.
    const auto is = [&](const RoutedLine& ours) {
        return ours.route == server && ours.line.starts_with(line);
    };
    if (state->in_queue && is(*state->in_queue)) {
        state->in_queue.reset();
        state->adapter->LineSent(Clock::now());
        Schedule();
    }
    if (const auto it = std::find_if(state->ours.begin(), state->ours.end(), is); it != state->ours.end()) {
        state->ours.erase(it);
        return WEECHAT_RC_OK;
    }
    const Parsed own = Parse(server, line.c_str());
    if (own.text.empty() || !ChannelEnabled(server, own.channel)) return WEECHAT_RC_OK;
    state->own_requests.push_back({server, own.channel, own.text});
    Schedule();
    return WEECHAT_RC_OK;
}

// signal: "server,irc_in2_privmsg"; data: the whole line, in UTF-8.
int OnPrivmsg(const void*, void*, const char* signal, const char*, void* signal_data)
{
    const std::string server = ServerOf(signal);
    const Parsed message = Parse(server, static_cast<const char*>(signal_data));
    const bool to_us = weechat_strcasecmp(OwnNick(server).c_str(), message.channel.c_str()) == 0;
    if (!to_us && !ChannelEnabled(server, message.channel)) return WEECHAT_RC_OK;
    if (message.nick.empty() || message.text.empty()) return WEECHAT_RC_OK;
    NetworkSays(server);
    // The message's own account tag, else what WeeChat knows of the nick in
    // the channel.
    const std::string account = !message.account.empty() || to_us
                                    ? message.account
                                    : AccountOf(server, message.channel, message.nick);
    ChatMessage chat{message.text, message.channel, message.nick, message.user_host, account};
    Standing(server, message.nick, chat);
    Send(state->adapter->OnMessage(chat, server, Clock::now()));
    return WEECHAT_RC_OK;
}

// The word of arguments at index (0: the first), without a leading ':'.
std::string Word(const std::string& arguments, std::size_t index)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < index && start != std::string::npos; ++i) {
        start = arguments.find(' ', start);
        if (start != std::string::npos) start = arguments.find_first_not_of(' ', start);
    }
    if (start == std::string::npos) return {};
    std::string word = arguments.substr(start, arguments.find(' ', start) - start);
    if (word.starts_with(':')) word.erase(0, 1);
    return word;
}

// signal: "server,irc_in2_join" (and part, kick, quit, nick): who is in
// which channel since when.
int OnMembers(const void*, void*, const char* signal, const char*, void* signal_data)
{
    const std::string server = ServerOf(signal);
    const std::string command = std::string(signal).substr(server.size() + 9);  // after ",irc_in2_"
    const Parsed message = Parse(server, static_cast<const char*>(signal_data));
    biocompat::host::JoinTimes& joins = state->joins[server];
    const std::string nick = Folded(server, message.nick);
    const std::string channel = Folded(server, Word(message.arguments, 0));
    if (command == "join") {
        if (nick == Folded(server, OwnNick(server)))
            joins.Forget(channel);  // who is there now was there before
        else
            joins.Joined(channel, nick, Clock::now());
    } else if (command == "part") {
        joins.Left(channel, nick);
    } else if (command == "kick") {
        joins.Left(channel, Folded(server, Word(message.arguments, 1)));
    } else if (command == "quit") {
        joins.Quit(nick);
    } else if (command == "nick") {
        joins.Renamed(nick, Folded(server, Word(message.arguments, 0)));
    }
    return WEECHAT_RC_OK;
}

// signal_data: the server's name.
int OnDisconnected(const void*, void*, const char*, const char*, void* signal_data)
{
    state->joins.erase(static_cast<const char*>(signal_data));
    return WEECHAT_RC_OK;
}

// /biocompat enable|disable|list, for the current buffer's channel.
int OnCommand(const void*, void*, struct t_gui_buffer* buffer, int argc, char** argv, char**)
{
    const std::string action = argc > 1 ? argv[1] : "list";
    std::vector<std::string> items = EnabledChannels();
    if (action == "list") {
        std::string all;
        for (const std::string& item : items) all += (all.empty() ? "" : ", ") + item;
        weechat_printf(nullptr, "biocompat: !cp is answered in: %s",
                       all.empty() ? "(no channel)" : all.c_str());
        return WEECHAT_RC_OK;
    }
    if (action != "enable" && action != "disable") return WEECHAT_RC_ERROR;
    const char* server = weechat_buffer_get_string(buffer, "localvar_server");
    const char* channel = weechat_buffer_get_string(buffer, "localvar_channel");
    const char* type = weechat_buffer_get_string(buffer, "localvar_type");
    if (server == nullptr || channel == nullptr || type == nullptr || std::string(type) != "channel") {
        weechat_printf(buffer, "%sbiocompat: run this in a channel's buffer", weechat_prefix("error"));
        return WEECHAT_RC_OK;
    }
    const std::string item = std::string(server) + "." + channel;
    std::erase_if(items,
                  [&](const std::string& x) { return weechat_strcasecmp(x.c_str(), item.c_str()) == 0; });
    if (action == "enable") items.push_back(item);
    std::string value;
    for (const std::string& x : items) value += (value.empty() ? "" : ",") + x;
    weechat_config_set_plugin("channels", value.c_str());
    weechat_printf(buffer, "biocompat: !cp is %sanswered in %s", action == "enable" ? "" : "not ",
                   item.c_str());
    return WEECHAT_RC_OK;
}

// Its address names this file to the loader; weechat_plugin_init's would
// not, as WeeChat loads every plug-in's global and the first one wins.
void Installed() {}

}  // namespace

extern "C" int weechat_plugin_init(struct t_weechat_plugin* plugin, int, char*[])
{
    weechat_plugin = plugin;
    // Empty: the plug-in installed with this one, found each time it loads.
    if (!weechat_config_is_set_plugin("library")) weechat_config_set_plugin("library", "");
    weechat_config_set_desc_plugin(
        "library", "path of libbiocompat.so, read when the plug-in loads (empty: the installed one)");
    if (!weechat_config_is_set_plugin("channels")) weechat_config_set_plugin("channels", "");
    weechat_config_set_desc_plugin(
        "channels", "comma-separated server.#channel list where !cp is answered (none by default)");
    std::string path = Option("library");
    if (path.empty())
        path = biocompat::host::InstalledPluginFor(reinterpret_cast<const void*>(&Installed),
                                                   BIOCOMPAT_FOLDERS_BELOW_LIB);
    try {
        auto library = std::make_unique<biocompat::host::PluginLibrary>(path);
        state = new State;
        state->library = std::move(library);
        state->adapter = std::make_unique<ChatAdapter>(
            [library = state->library.get()](const biocompat::host::PluginCall& call) {
                return library->Call(call);
            },
            Clock::now(), biocompat::host::DriverSettings{.fair = {}, .host_reports_sent = true});
    } catch (const biocompat::host::PluginError& error) {
        weechat_printf(nullptr, "%sbiocompat: %s", weechat_prefix("error"), error.what());
        return WEECHAT_RC_ERROR;
    }
    weechat_hook_signal("*,irc_in2_privmsg", &OnPrivmsg, nullptr, nullptr);
    weechat_hook_signal("*,irc_out_privmsg", &OnSent, nullptr, nullptr);
    for (const char* command : {"join", "part", "kick", "quit", "nick"})
        weechat_hook_signal((std::string("*,irc_in2_") + command).c_str(), &OnMembers, nullptr, nullptr);
    weechat_hook_signal("irc_server_disconnected", &OnDisconnected, nullptr, nullptr);
    weechat_hook_command("biocompat", "answer !cp DATE DATE with a compatibility reading in chosen channels",
                         "enable|disable|list",
                         "enable: answer !cp in the current channel\n"
                         "disable: stop answering !cp in the current channel\n"
                         "   list: the channels where !cp is answered\n\n"
                         "Private messages are always answered. The list is the option "
                         "plugins.var.biocompat.channels (server.#channel, comma-separated); "
                         "plugins.var.biocompat.library names another libbiocompat.so.",
                         "enable|disable|list", &OnCommand, nullptr, nullptr);
    Schedule();  // lines the plug-in may still hold from before go nowhere
    weechat_printf(nullptr, "biocompat: plug-in %s", path.c_str());
    return WEECHAT_RC_OK;
}

extern "C" int weechat_plugin_end(struct t_weechat_plugin*)
{
    delete state;  // WeeChat removes the hooks itself; nothing more of a reading is sent
    state = nullptr;
    return WEECHAT_RC_OK;
}
