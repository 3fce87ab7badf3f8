// biocompat as a ZNC network module: "!cp" in the channels enabled with
// "/msg *biocompat enable #channel", and in private messages to the
// network's nick, is answered as the IRC bot answers it; so is the user's
// own "!cp" sent from a client into an enabled channel. Replies go out with
// PutIRC, through the network's own flood-controlled queue, and to the
// attached clients and the playback buffer as the user's own lines. All
// networks that load it share one plug-in, as the process loads the library
// once; a network that unloads it gets nothing more of its reading.
#include <znc/Chan.h>
#include <znc/IRCNetwork.h>
#include <znc/Modules.h>
#include <znc/Query.h>
#include <znc/User.h>
#include <znc/znc.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "hosts/common/chat_adapter.h"
#include "hosts/common/module_location.h"
#include "hosts/common/plugin_library.h"

namespace {

using biocompat::host::ChatAdapter;
using biocompat::host::RoutedLine;
using Clock = ChatAdapter::Clock;

class BiocompatModule;
class IdleTimer;

// A request the user sent from a client: answered once it has gone to the
// server, so that the answer follows it.
struct OwnRequest {
    std::string text, target, nick, user_host, route;
};

// What the networks' module instances share.
struct Shared {
    std::string path;
    std::unique_ptr<biocompat::host::PluginLibrary> library;
    std::unique_ptr<ChatAdapter> adapter;
    std::vector<BiocompatModule*> instances;
    std::vector<OwnRequest> own_requests;
    IdleTimer* timer = nullptr;
    BiocompatModule* timer_owner = nullptr;
};
Shared shared;

// One idle call (and the user's own requests) at the time it was set for.
class IdleTimer : public CTimer {
public:
    IdleTimer(BiocompatModule* module, double seconds);

private:
    static inline unsigned long long timers_made = 0;

protected:
    void RunJob() override;
};

// To the network the line belongs to, if it is still there, and to its
// user as their own line.
void Send(const RoutedLine& outgoing)
{
    const auto slash = outgoing.route.find('/');
    if (outgoing.line.empty() || slash == std::string::npos) return;
    CUser* user = CZNC::Get().FindUser(outgoing.route.substr(0, slash));
    CIRCNetwork* network = user ? user->FindNetwork(outgoing.route.substr(slash + 1)) : nullptr;
    if (network == nullptr) return;
    network->PutIRC(outgoing.line);
    const CString line = outgoing.line;
    const CString target = line.Token(1), text = line.Token(2, true).TrimPrefix_n(":");
    const CString mask = network->GetIRCNick().GetNickMask();
    network->PutUser(":" + mask + " " + line);
    const CString format = ":" + _NAMEDFMT(mask) + " " + line.Token(0) + " " + _NAMEDFMT(target) + " :{text}";
    if (CChan* chan = network->FindChan(target)) {
        if (!chan->AutoClearChanBuffer() || !network->IsUserOnline()) chan->AddBuffer(format, text);
    } else if (!user->AutoClearQueryBuffer() || !network->IsUserOnline()) {
        if (CQuery* query = network->AddQuery(target)) query->AddBuffer(format, text);
    }
}

void SendAll(const std::vector<RoutedLine>& lines)
{
    for (const RoutedLine& outgoing : lines) Send(outgoing);
}

class BiocompatModule : public CModule {
public:
    MODCONSTRUCTOR(BiocompatModule)
    {
        AddHelpCommand();
        AddCommand("Enable", t_d("<#channel>"), t_d("Answer !cp in a channel"),
                   [this](const CString& line) { SetChannel(line.Token(1), true); });
        AddCommand("Disable", t_d("<#channel>"), t_d("Stop answering !cp in a channel"),
                   [this](const CString& line) { SetChannel(line.Token(1), false); });
        AddCommand("List", t_d(""), t_d("The channels where !cp is answered"),
                   [this](const CString&) { ListChannels(); });
    }

    bool OnLoad(const CString& args, CString& message) override
    {
        // Installed in lib/znc/, one folder below the plug-in.
        const std::string path = args.Trim_n().empty() ? biocompat::host::InstalledPluginFor(
                                                             reinterpret_cast<const void*>(&Installed), 1)
                                                       : std::string(args.Trim_n());
        if (!shared.instances.empty() && path != shared.path) {
            message = "another network loaded the plug-in from " + shared.path + "; load it from there too";
            return false;
        }
        if (shared.instances.empty()) {
            try {
                shared.library = std::make_unique<biocompat::host::PluginLibrary>(path);
            } catch (const biocompat::host::PluginError& error) {
                message = error.what();
                return false;
            }
            shared.path = path;
            shared.adapter = std::make_unique<ChatAdapter>(
                [library = shared.library.get()](const biocompat::host::PluginCall& call) {
                    return library->Call(call);
                },
                Clock::now());
        }
        shared.instances.push_back(this);
        ScheduleIdle();
        message = "plug-in " + path;
        return true;
    }

    ~BiocompatModule() override
    {
        const auto it = std::find(shared.instances.begin(), shared.instances.end(), this);
        if (it == shared.instances.end()) return;
        shared.instances.erase(it);
        const std::string route = Route();
        std::erase_if(shared.own_requests, [&](const OwnRequest& own) { return own.route == route; });
        // ZNC deletes this module's timers with it.
        if (shared.timer_owner == this) {
            shared.timer = nullptr;
            shared.timer_owner = nullptr;
        }
        if (shared.instances.empty()) {
            shared.own_requests.clear();
            shared.adapter.reset();
            shared.library.reset();
            return;
        }
        shared.adapter->EndRoute(route);
        shared.instances.front()->ScheduleIdle();
    }

    EModRet OnChanTextMessage(CTextMessage& message) override
    {
        if (Enabled(message.GetTarget())) Answer(message, message.GetNick());
        return CONTINUE;
    }

    EModRet OnPrivTextMessage(CTextMessage& message) override
    {
        Answer(message, message.GetNick());
        return CONTINUE;
    }

    EModRet OnUserTextMessage(CTextMessage& message) override
    {
        if (!Enabled(message.GetTarget()) || GetNetwork()->FindChan(message.GetTarget()) == nullptr)
            return CONTINUE;
        const CNick& own = GetNetwork()->GetIRCNick();
        shared.own_requests.push_back(
            {message.GetText(), message.GetTarget(), own.GetNick(), UserHost(own), Route()});
        ScheduleIdle();
        return CONTINUE;
    }

    // The timer's job: the user's own requests, then the idle call if due.
    void RunIdle()
    {
        shared.timer = nullptr;
        shared.timer_owner = nullptr;
        const auto own = std::exchange(shared.own_requests, {});
        for (const OwnRequest& request : own)
            SendAll(shared.adapter->OnMessage({request.text, request.target, request.nick, request.user_host},
                                              request.route, Clock::now()));
        const auto now = Clock::now();
        if (shared.adapter->NextIdle() && *shared.adapter->NextIdle() <= now)
            SendAll(shared.adapter->OnIdle(now));
        ScheduleIdle();
    }

    // A timer for what is due next, on this instance, unless one is set.
    void ScheduleIdle()
    {
        if (shared.timer != nullptr || !shared.adapter) return;
        std::optional<Clock::time_point> next = shared.adapter->NextIdle();
        if (!shared.own_requests.empty()) next = Clock::now();
        if (!next) return;
        const double seconds = std::chrono::duration<double>(*next - Clock::now()).count();
        shared.timer = new IdleTimer(this, std::max(seconds, 0.001));
        shared.timer_owner = this;
        AddTimer(shared.timer);
    }

private:
    static void Installed() {}

    static CString ChannelKey(const CString& channel) { return "channel:" + channel.AsLower(); }
    static std::string UserHost(const CNick& nick) { return nick.GetIdent() + "@" + nick.GetHost(); }

    bool Enabled(const CString& channel) { return GetNV(ChannelKey(channel)) == "on"; }

    void SetChannel(const CString& channel, bool on)
    {
        if (channel.empty()) {
            PutModule(t_s("Name a channel, as in: Enable #channel"));
            return;
        }
        if (on) {
            SetNV(ChannelKey(channel), "on");
            PutModule(t_f("!cp is answered in {1}")(channel));
        } else {
            DelNV(ChannelKey(channel));
            PutModule(t_f("!cp is not answered in {1}")(channel));
        }
    }

    void ListChannels()
    {
        CString list;
        for (auto it = BeginNV(); it != EndNV(); ++it)
            if (it->first.StartsWith("channel:") && it->second == "on") list += " " + it->first.substr(8);
        PutModule(list.empty() ? t_s("No channel is enabled") : t_s("Enabled:") + list);
    }

    void Answer(CTextMessage& message, const CNick& sender)
    {
        const std::string text = message.GetText(), target = message.GetTarget();
        SendAll(shared.adapter->OnMessage({text, target, sender.GetNick(), UserHost(sender)}, Route(),
                                          Clock::now()));
        ScheduleIdle();
    }

    std::string Route() const { return GetUser()->GetUsername() + "/" + GetNetwork()->GetName(); }
};

IdleTimer::IdleTimer(BiocompatModule* module, double seconds)
    // A new name each time: ZNC refuses a timer named as one still there,
    // and the one that runs is still there when it sets the next.
    : CTimer(module, 1, 1, "biocompat-idle-" + CString(++timers_made), "paces the plug-in's lines")
{
    // CTimer counts whole seconds; the underlying cron takes fractions.
    StartMaxCycles(seconds, 1);
}

void IdleTimer::RunJob() { static_cast<BiocompatModule*>(GetModule())->RunIdle(); }

}  // namespace

template <>
void TModInfo<BiocompatModule>(CModInfo& info)
{
    info.SetHasArgs(true);
    info.SetArgsHelpText("Path of libbiocompat.so (empty: the installed one)");
}

NETWORKMODULEDEFS(BiocompatModule, "Compatibility readings for !cp in chosen channels")
