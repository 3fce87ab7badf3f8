// biocompat as a ZNC network module: "!cp" in the channels enabled with
// "/msg *biocompat enable #channel", and in private messages to the
// network's nick, is answered as the IRC bot answers it. Replies go out with
// PutIRC, through the network's own flood-controlled queue. All networks
// that load it share one plug-in, as the process loads the library once.
#include <znc/Chan.h>
#include <znc/IRCNetwork.h>
#include <znc/Modules.h>
#include <znc/User.h>
#include <znc/znc.h>

#include <memory>

#include "hosts/common/chat_adapter.h"
#include "hosts/common/module_location.h"
#include "hosts/common/plugin_library.h"

namespace {

using biocompat::host::ChatAdapter;
using biocompat::host::Outgoing;

class BiocompatModule;
class TickTimer;

// What the networks' module instances share.
struct Shared {
    std::string path;
    std::unique_ptr<biocompat::host::PluginLibrary> library;
    std::unique_ptr<ChatAdapter> adapter;
    int instances = 0;
    TickTimer* timer = nullptr;
    BiocompatModule* timer_owner = nullptr;
};
Shared shared;

// Ticks the plug-in while an answer may be on its way, then stops itself.
class TickTimer : public CTimer {
public:
    explicit TickTimer(BiocompatModule* module);

protected:
    void RunJob() override;
};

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
        if (shared.instances > 0 && path != shared.path) {
            message = "another network loaded the plug-in from " + shared.path + "; load it from there too";
            return false;
        }
        if (shared.instances == 0) {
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
                });
        }
        ++shared.instances;
        loaded_ = true;
        message = "plug-in " + path;
        return true;
    }

    ~BiocompatModule() override
    {
        // ZNC deletes this module's timers with it.
        if (shared.timer_owner == this) {
            shared.timer = nullptr;
            shared.timer_owner = nullptr;
        }
        if (loaded_ && --shared.instances == 0) {
            shared.adapter.reset();
            shared.library.reset();
        }
    }

    EModRet OnChanTextMessage(CTextMessage& message) override
    {
        if (GetNV(ChannelKey(message.GetTarget())) == "on") Answer(message);
        return CONTINUE;
    }

    EModRet OnPrivTextMessage(CTextMessage& message) override
    {
        Answer(message);
        return CONTINUE;
    }

    void Tick(TickTimer* timer)
    {
        const auto now = ChatAdapter::Clock::now();
        Send(shared.adapter->OnTick(now));
        if (!shared.adapter->WantsTicks(now)) {
            timer->Stop();  // ZNC deletes a stopped timer
            shared.timer = nullptr;
            shared.timer_owner = nullptr;
        }
    }

private:
    static void Installed() {}

    static CString ChannelKey(const CString& channel) { return "channel:" + channel.AsLower(); }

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

    void Answer(CTextMessage& message)
    {
        const CNick& sender = message.GetNick();
        const std::string text = message.GetText(), target = message.GetTarget(), nick = sender.GetNick(),
                          user_host = sender.GetIdent() + "@" + sender.GetHost();
        Send(shared.adapter->OnMessage({text, target, nick, user_host}, Route(), ChatAdapter::Clock::now()));
        if (shared.timer == nullptr) {
            shared.timer = new TickTimer(this);
            shared.timer_owner = this;
            AddTimer(shared.timer);
        }
    }

    std::string Route() const { return GetUser()->GetUsername() + "/" + GetNetwork()->GetName(); }

    // To the network the line belongs to, if it is still there.
    static void Send(const Outgoing& outgoing)
    {
        if (outgoing.line.empty()) return;
        const auto slash = outgoing.route.find('/');
        if (slash == std::string::npos) return;
        CUser* user = CZNC::Get().FindUser(outgoing.route.substr(0, slash));
        CIRCNetwork* network = user ? user->FindNetwork(outgoing.route.substr(slash + 1)) : nullptr;
        if (network != nullptr) network->PutIRC(outgoing.line);
    }

    bool loaded_ = false;
};

TickTimer::TickTimer(BiocompatModule* module)
    : CTimer(module, 1, 0, "biocompat-tick", "paces the plug-in's lines")
{
    // CTimer counts whole seconds; the underlying cron takes fractions.
    Start(std::chrono::duration<double>(ChatAdapter::TickInterval).count());
}

void TickTimer::RunJob() { static_cast<BiocompatModule*>(GetModule())->Tick(this); }

}  // namespace

template <>
void TModInfo<BiocompatModule>(CModInfo& info)
{
    info.SetHasArgs(true);
    info.SetArgsHelpText("Path of libbiocompat.so (empty: the installed one)");
}

NETWORKMODULEDEFS(BiocompatModule, "Compatibility readings for !cp in chosen channels")
