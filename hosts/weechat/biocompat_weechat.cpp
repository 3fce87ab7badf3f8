// biocompat as a WeeChat plug-in: "!cp" in the channels listed in
// plugins.var.biocompat.channels, and in private messages, is answered as
// the IRC bot answers it. The irc plug-in gives every message already
// decoded to UTF-8; replies go out with /quote, through the server's own
// output queue and its anti-flood delay, on the server the request came in.
#include <weechat/weechat-plugin.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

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
using biocompat::host::Outgoing;
using Clock = ChatAdapter::Clock;

// WeeChat's anti-flood queue sends on a one-second timer; a line handed to
// it while it holds another goes out on that timer's beat, which can be a
// hair under 2 s after the one before. So each line of a reading is handed
// over only once WeeChat has sent the one before, and 2 s have passed since.
constexpr auto LineGap = std::chrono::milliseconds(2050);
// Should WeeChat never report a line sent (a server gone), stop waiting at
// last; its queue may hold a line for a good while after a paste.
constexpr auto GiveUpWaiting = std::chrono::seconds(60);

struct State {
    std::unique_ptr<biocompat::host::PluginLibrary> library;
    std::unique_ptr<ChatAdapter> adapter;
    struct t_hook* timer = nullptr;
    std::deque<Outgoing> held;
    // The reading's line handed to WeeChat and not yet reported sent.
    std::optional<Outgoing> in_queue;
    Clock::time_point handed_at{}, last_sent{};
};
State* state = nullptr;

std::string Option(const char* name)
{
    const char* value = weechat_config_get_plugin(name);
    return value ? value : "";
}

// Whether "server.#channel" is in the comma-separated channels option.
bool ChannelEnabled(const std::string& server, const std::string& channel)
{
    std::istringstream list(Option("channels"));
    const std::string wanted = server + "." + channel;
    for (std::string item; std::getline(list, item, ',');) {
        const auto first = item.find_first_not_of(' ');
        const auto last = item.find_last_not_of(' ');
        if (first == std::string::npos) continue;
        if (weechat_strcasecmp(item.substr(first, last - first + 1).c_str(), wanted.c_str()) == 0)
            return true;
    }
    return false;
}

void HandOver(const Outgoing& outgoing)
{
    // The line holds no line break, so /quote sends exactly this one.
    const std::string command = "/quote -server " + outgoing.route + " " + outgoing.line;
    weechat_command(nullptr, command.c_str());
}

void SendHeld(Clock::time_point now)
{
    if (state->in_queue && now - state->handed_at > GiveUpWaiting) state->in_queue.reset();
    while (!state->held.empty()) {
        const Outgoing& next = state->held.front();
        const bool paced = next.line.starts_with("PRIVMSG ");
        if (paced && (state->in_queue || now < state->last_sent + LineGap)) return;
        if (paced) {
            // Before handing over: an empty queue sends it at once, and says so.
            state->in_queue = next;
            state->handed_at = now;
        }
        HandOver(next);
        state->held.pop_front();
    }
}

bool Busy(Clock::time_point now)
{
    return state->adapter->WantsTicks(now) || !state->held.empty() || state->in_queue.has_value();
}

int OnTimer(const void*, void*, int)
{
    const auto now = Clock::now();
    Outgoing released = state->adapter->OnTick(now);
    if (!released.line.empty() && !released.route.empty()) state->held.push_back(std::move(released));
    SendHeld(now);
    if (!Busy(now)) {
        weechat_unhook(state->timer);
        state->timer = nullptr;
    }
    return WEECHAT_RC_OK;
}

void StartTicking()
{
    if (state->timer != nullptr) return;
    state->timer = weechat_hook_timer(ChatAdapter::TickInterval.count(), 0, 0, &OnTimer, nullptr, nullptr);
}

// signal: "server,irc_out_privmsg"; data: the line as sent.
int OnSent(const void*, void*, const char* signal, const char*, void* signal_data)
{
    if (!state->in_queue) return WEECHAT_RC_OK;
    const std::string name = signal;
    std::string line = static_cast<const char*>(signal_data);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (name.substr(0, name.find(',')) == state->in_queue->route && line == state->in_queue->line) {
        state->in_queue.reset();
        state->last_sent = Clock::now();
    }
    return WEECHAT_RC_OK;
}

std::string Field(struct t_hashtable* table, const char* key)
{
    const auto* value = static_cast<const char*>(weechat_hashtable_get(table, key));
    return value ? value : "";
}

// signal: "server,irc_in2_privmsg"; data: the whole line, in UTF-8.
int OnPrivmsg(const void*, void*, const char* signal, const char*, void* signal_data)
{
    const std::string name = signal;
    const std::string server = name.substr(0, name.find(','));
    struct t_hashtable* request =
        weechat_hashtable_new(8, WEECHAT_HASHTABLE_STRING, WEECHAT_HASHTABLE_STRING, nullptr, nullptr);
    weechat_hashtable_set(request, "message", static_cast<const char*>(signal_data));
    weechat_hashtable_set(request, "server", server.c_str());
    struct t_hashtable* parsed = weechat_info_get_hashtable("irc_message_parse", request);
    weechat_hashtable_free(request);
    if (parsed == nullptr) return WEECHAT_RC_OK;
    const std::string nick = Field(parsed, "nick"), host = Field(parsed, "host"),
                      channel = Field(parsed, "channel"), text = Field(parsed, "text");
    weechat_hashtable_free(parsed);

    char* own = weechat_info_get("irc_nick", server.c_str());
    const bool to_us = own != nullptr && weechat_strcasecmp(own, channel.c_str()) == 0;
    free(own);
    if (!to_us && !ChannelEnabled(server, channel)) return WEECHAT_RC_OK;
    if (nick.empty() || text.empty()) return WEECHAT_RC_OK;

    // host is "nick!user@host"; the plug-in wants the user@host part.
    const auto bang = host.find('!');
    const std::string user_host = bang == std::string::npos ? std::string() : host.substr(bang + 1);
    const auto now = Clock::now();
    Outgoing reply = state->adapter->OnMessage({text, channel, nick, user_host}, server, now);
    if (!reply.line.empty()) state->held.push_back(std::move(reply));
    SendHeld(now);
    StartTicking();
    return WEECHAT_RC_OK;
}

}  // namespace

extern "C" int weechat_plugin_init(struct t_weechat_plugin* plugin, int, char*[])
{
    weechat_plugin = plugin;
    if (!weechat_config_is_set_plugin("library")) {
        const std::string installed = biocompat::host::InstalledPluginFor(
            reinterpret_cast<const void*>(&weechat_plugin_init), BIOCOMPAT_FOLDERS_BELOW_LIB);
        weechat_config_set_plugin("library", installed.c_str());
    }
    weechat_config_set_desc_plugin("library", "path of libbiocompat.so (read when the plug-in loads)");
    if (!weechat_config_is_set_plugin("channels")) weechat_config_set_plugin("channels", "");
    weechat_config_set_desc_plugin(
        "channels", "comma-separated server.#channel list where !cp is answered (none by default)");
    try {
        auto library = std::make_unique<biocompat::host::PluginLibrary>(Option("library"));
        state = new State;
        state->library = std::move(library);
        state->adapter = std::make_unique<ChatAdapter>(
            [library = state->library.get()](const biocompat::host::PluginCall& call) {
                return library->Call(call);
            });
    } catch (const biocompat::host::PluginError& error) {
        weechat_printf(nullptr, "%sbiocompat: %s", weechat_prefix("error"), error.what());
        return WEECHAT_RC_ERROR;
    }
    weechat_hook_signal("*,irc_in2_privmsg", &OnPrivmsg, nullptr, nullptr);
    weechat_hook_signal("*,irc_out_privmsg", &OnSent, nullptr, nullptr);
    return WEECHAT_RC_OK;
}

extern "C" int weechat_plugin_end(struct t_weechat_plugin*)
{
    delete state;  // WeeChat removes the hooks itself
    state = nullptr;
    return WEECHAT_RC_OK;
}
