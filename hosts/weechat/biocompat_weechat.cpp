// biocompat as a WeeChat plug-in: "!cp" in the channels listed in
// plugins.var.biocompat.channels, and in private messages, is answered as
// the IRC bot answers it. The irc plug-in gives every message already
// decoded to UTF-8; replies go out with /quote, through the server's own
// output queue and its anti-flood delay.
#include <weechat/weechat-plugin.h>

#include <cstdlib>
#include <memory>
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

struct State {
    std::unique_ptr<biocompat::host::PluginLibrary> library;
    std::unique_ptr<ChatAdapter> adapter;
    struct t_hook* timer = nullptr;
    // The server of the latest message: idle replies go there.
    std::string server;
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

void Send(const std::string& line)
{
    if (line.empty() || state->server.empty()) return;
    // The line holds no line break, so /quote sends exactly this one.
    const std::string command = "/quote -server " + state->server + " " + line;
    weechat_command(nullptr, command.c_str());
}

int OnTimer(const void*, void*, int)
{
    const auto now = ChatAdapter::Clock::now();
    Send(state->adapter->OnTick(now));
    if (!state->adapter->WantsTicks(now)) {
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
    state->server = server;
    Send(state->adapter->OnMessage({text, channel, nick, user_host}, ChatAdapter::Clock::now()));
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
    return WEECHAT_RC_OK;
}

extern "C" int weechat_plugin_end(struct t_weechat_plugin*)
{
    delete state;  // WeeChat removes the hooks itself
    state = nullptr;
    return WEECHAT_RC_OK;
}
