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
#include <znc/IRCSock.h>
#include <znc/Modules.h>
#include <znc/Query.h>
#include <znc/User.h>
#include <znc/znc.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "hosts/common/chat_adapter.h"
#include "hosts/common/module_location.h"
#include "hosts/common/plugin_library.h"

namespace {

using biocompat::host::ChatAdapter;
using biocompat::host::ChatMessage;
using biocompat::host::JoinTimes;
using biocompat::host::RoutedLine;
using Clock = ChatAdapter::Clock;

class BiocompatModule;
class IdleTimer;

// A request the user sent from a client: answered once it has gone to the
// server, so that the answer follows it.
struct OwnRequest {
    std::string text, target, nick, user_host, route;
};

// A line sent while ZNC handles the message it answers, shown to the user's
// clients and put in the playback buffer only once ZNC has done so with that
// message, so that both keep the order of what happened.
struct Echo {
    std::string route, line;
};

// What the networks' module instances share.
struct Shared {
    std::string path;
    std::unique_ptr<biocompat::host::PluginLibrary> library;
    std::unique_ptr<ChatAdapter> adapter;
    std::vector<BiocompatModule*> instances;
    std::vector<OwnRequest> own_requests;
    std::vector<Echo> echoes;
    // The reading's line given to PutIRC and not yet sent by ZNC's flood
    // queue: the driver asks for the next one only a gap after it went.
    std::optional<RoutedLine> in_queue;
    IdleTimer* timer = nullptr;
    BiocompatModule* timer_owner = nullptr;
    Clock::time_point timer_at{};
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

CIRCNetwork* NetworkOf(const std::string& route)
{
    const auto slash = route.find('/');
    if (slash == std::string::npos) return nullptr;
    CUser* user = CZNC::Get().FindUser(route.substr(0, slash));
    return user ? user->FindNetwork(route.substr(slash + 1)) : nullptr;
}

// A line the module sent, to the user's clients and the playback buffer as
// their own.
void EchoNow(const Echo& echo)
{
    CIRCNetwork* network = NetworkOf(echo.route);
    if (network == nullptr) return;
    const CString line = echo.line;
    const CString target = line.Token(1), text = line.Token(2, true).TrimPrefix_n(":");
    const CString mask = network->GetIRCNick().GetNickMask();
    network->PutUser(":" + mask + " " + line);
    const CString format = ":" + _NAMEDFMT(mask) + " " + line.Token(0) + " " + _NAMEDFMT(target) + " :{text}";
    if (CChan* chan = network->FindChan(target)) {
        if (!chan->AutoClearChanBuffer() || !network->IsUserOnline()) chan->AddBuffer(format, text);
    } else if (!network->GetUser()->AutoClearQueryBuffer() || !network->IsUserOnline()) {
        if (CQuery* query = network->AddQuery(target)) query->AddBuffer(format, text);
    }
}

// To the network the line belongs to, if it is still there, and to its
// user as their own line (later, when deferred). A line to the user's own
// nick (the busy notice to their own request) is not sent to the server,
// which would only send it back to them, a second time, and it would take a
// turn of the flood queue between two lines of a reading: the clients see it
// from the module, in where (the channel they asked in; empty: the nick).
void Send(const RoutedLine& outgoing, bool deferred, const std::string& where = {})
{
    const bool reading = outgoing.role == biocompat::host::LineRole::Reading;
    CIRCNetwork* network = outgoing.line.empty() ? nullptr : NetworkOf(outgoing.route);
    if (network == nullptr) {
        if (reading) shared.adapter->LineSent(Clock::now());  // it will never be
        return;
    }
    const CString line = outgoing.line;
    const CString target = line.Token(1), text = line.Token(2, true).TrimPrefix_n(":");
    if (target.Equals(network->GetIRCNick().GetNick())) {
        const CString from = network->GetUser()->GetStatusPrefix() + "biocompat!znc@znc.in";
        network->PutUser(":" + from + " NOTICE " + (where.empty() ? target : CString(where)) + " :" + text);
        if (reading) shared.adapter->LineSent(Clock::now());
        return;
    }
    // Before PutIRC: with room in the flood queue it sends at once, and says so.
    if (reading) shared.in_queue = outgoing;
    network->PutIRC(outgoing.line);
    Echo echo{outgoing.route, outgoing.line};
    if (deferred)
        shared.echoes.push_back(std::move(echo));
    else
        EchoNow(echo);
}

void SendAll(const std::vector<RoutedLine>& lines, bool deferred, const std::string& where = {})
{
    for (const RoutedLine& outgoing : lines) Send(outgoing, deferred, where);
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
                Clock::now(), biocompat::host::DriverSettings{.fair = {}, .host_reports_sent = true});
        }
        shared.instances.push_back(this);
        TellNames();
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
        if (shared.in_queue && shared.in_queue->route == route) shared.in_queue.reset();
        // ZNC deletes this module's timers with it.
        if (shared.timer_owner == this) {
            shared.timer = nullptr;
            shared.timer_owner = nullptr;
        }
        if (shared.instances.empty()) {
            shared.own_requests.clear();
            shared.echoes.clear();
            shared.in_queue.reset();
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

    // Who is logged in to what: the server's account tag on each message,
    // else what its ACCOUNT messages and extended JOINs said.
    bool OnServerCapAvailable(const CString& cap) override
    {
        return cap == "account-tag" || cap == "account-notify" || cap == "extended-join";
    }

    EModRet OnRawMessage(CMessage& message) override
    {
        if (message.GetCommand().Equals("ACCOUNT"))
            SetAccount(message.GetNick().GetNick(), message.GetParam(0));
        return CONTINUE;
    }

    void OnJoinMessage(CJoinMessage& message) override
    {
        // JOIN #channel account :real name, with extended-join.
        if (message.GetParams().size() >= 3) SetAccount(message.GetNick().GetNick(), message.GetParam(1));
        // Who joins from now is timed; who is there as ZNC joins was there before.
        const std::string channel = Fold(message.GetTarget());
        if (message.GetNick().NickEquals(GetNetwork()->GetIRCNick().GetNick()))
            joins_.Forget(channel);
        else
            joins_.Joined(channel, Fold(message.GetNick().GetNick()), Clock::now());
    }

    void OnPartMessage(CPartMessage& message) override
    {
        joins_.Left(Fold(message.GetTarget()), Fold(message.GetNick().GetNick()));
        ForgetAccountUnlessSeen(message.GetNick().GetNick(), message.GetTarget());
    }

    void OnKickMessage(CKickMessage& message) override
    {
        joins_.Left(Fold(message.GetTarget()), Fold(message.GetKickedNick()));
        ForgetAccountUnlessSeen(message.GetKickedNick(), message.GetTarget());
    }

    void OnNickMessage(CNickMessage& message, const std::vector<CChan*>&) override
    {
        joins_.Renamed(Fold(message.GetOldNick()), Fold(message.GetNewNick()));
        const auto it = accounts_.find(Fold(message.GetOldNick()));
        if (it == accounts_.end()) return;
        const std::string account = it->second;
        accounts_.erase(it);
        SetAccount(message.GetNewNick(), account);
    }

    void OnQuitMessage(CQuitMessage& message, const std::vector<CChan*>&) override
    {
        accounts_.erase(Fold(message.GetNick().GetNick()));
        joins_.Quit(Fold(message.GetNick().GetNick()));
    }

    void OnIRCDisconnected() override
    {
        accounts_.clear();
        joins_.Forget({});
    }

    // ZNC's flood queue sends a line now: if it is the reading's, the
    // driver may ask for the next one a gap from now.
    EModRet OnSendToIRCMessage(CMessage& message) override
    {
        if (!shared.in_queue || shared.in_queue->route != Route() || !message.GetCommand().Equals("PRIVMSG"))
            return CONTINUE;
        const CString line = shared.in_queue->line;
        if (message.GetParam(0) == line.Token(1) &&
            message.GetParam(1) == line.Token(2, true).TrimPrefix_n(":")) {
            shared.in_queue.reset();
            shared.adapter->LineSent(Clock::now());
            ScheduleIdle();
        }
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

    // The timer's job: the clients' view of lines sent while ZNC handled a
    // message, the user's own requests, then the idle call if due.
    void RunIdle()
    {
        shared.timer = nullptr;
        shared.timer_owner = nullptr;
        for (const Echo& echo : std::exchange(shared.echoes, {})) EchoNow(echo);
        const auto own = std::exchange(shared.own_requests, {});
        for (const OwnRequest& request : own) {
            if (BiocompatModule* module = InstanceFor(request.route)) module->TellNames();
            SendAll(shared.adapter->OnMessage({request.text, request.target, request.nick, request.user_host},
                                              request.route, Clock::now()),
                    false, request.target);
        }
        const auto now = Clock::now();
        if (shared.adapter->NextIdle() && *shared.adapter->NextIdle() <= now)
            SendAll(shared.adapter->OnIdle(now), false);
        ScheduleIdle();
    }

    // A timer for what is due next, on this instance, unless one is set as
    // early.
    void ScheduleIdle()
    {
        if (!shared.adapter) return;
        std::optional<Clock::time_point> next = shared.adapter->NextIdle();
        if (!shared.own_requests.empty() || !shared.echoes.empty()) next = Clock::now();
        if (!next) return;
        if (shared.timer != nullptr) {
            if (shared.timer_at <= *next) return;
            shared.timer_owner->RemTimer(shared.timer);  // deletes it
        }
        const double seconds = std::chrono::duration<double>(*next - Clock::now()).count();
        shared.timer = new IdleTimer(this, std::max(seconds, 0.001));
        shared.timer_owner = this;
        shared.timer_at = *next;
        AddTimer(shared.timer);
    }

    // The network's CASEMAPPING and CHANTYPES, as its server said them.
    void TellNames()
    {
        CIRCNetwork* network = GetNetwork();
        if (CIRCSock* sock = network->GetIRCSock()) {
            const CString casemapping = sock->GetISupport("CASEMAPPING");
            if (!casemapping.empty()) shared.adapter->NetworkSays(Route(), "CASEMAPPING", casemapping);
        }
        if (!network->GetChanPrefixes().empty())
            shared.adapter->NetworkSays(Route(), "CHANTYPES", network->GetChanPrefixes());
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

    // A message ZNC is handling: what is sent for it goes out at once, and
    // to the clients and the playback buffer after it.
    void Answer(CTextMessage& message, const CNick& sender)
    {
        const std::string text = message.GetText(), target = message.GetTarget();
        CString account = message.GetTag("account");
        if (account.empty()) {
            const auto it = accounts_.find(Fold(sender.GetNick()));
            if (it != accounts_.end()) account = it->second;
        }
        TellNames();
        const CString& nick = sender.GetNick();
        const std::string user_host = UserHost(sender);
        ChatMessage chat{text, target, nick, user_host, account};
        Standing(nick, chat);
        SendAll(shared.adapter->OnMessage(chat, Route(), Clock::now()), true);
        ScheduleIdle();
    }

    // What ZNC knows of nick in the channels it is in: voice or more in one
    // of them, and since when in one (the longest).
    void Standing(const CString& nick, ChatMessage& chat) const
    {
        for (const CChan* chan : GetNetwork()->GetChans()) {
            const CNick* member = chan->IsOn() ? chan->FindNick(nick) : nullptr;
            if (member == nullptr) continue;
            if (!member->GetPermStr().empty()) chat.trusted = true;
            const auto since = joins_.Since(Fold(chan->GetName()), Fold(nick));
            if (!chat.in_channel_since || since < *chat.in_channel_since) chat.in_channel_since = since;
        }
    }

    static BiocompatModule* InstanceFor(const std::string& route)
    {
        for (BiocompatModule* module : shared.instances)
            if (module->Route() == route) return module;
        return nullptr;
    }

    std::string Fold(const CString& nick) const
    {
        return shared.adapter->driver().NamesOf(Route()).Fold(nick);
    }

    // The server tells of account changes only for those who share a
    // channel with us: one who left the last of them is no longer followed,
    // and whoever takes the nick next is not taken for them.
    void ForgetAccountUnlessSeen(const CString& nick, const CString& left)
    {
        for (const CChan* chan : GetNetwork()->GetChans())
            if (!chan->GetName().Equals(left) && chan->FindNick(nick) != nullptr) return;
        accounts_.erase(Fold(nick));
    }

    void SetAccount(const CString& nick, const CString& account)
    {
        // "*": logged out. A bounded record: the nicks of the channels seen.
        if (account == "*" || account.empty()) {
            accounts_.erase(Fold(nick));
        } else if (accounts_.size() < 4096 || accounts_.count(Fold(nick)) != 0) {
            accounts_[Fold(nick)] = account;
        }
    }

    std::string Route() const { return GetUser()->GetUsername() + "/" + GetNetwork()->GetName(); }

    std::map<std::string, std::string> accounts_;  // folded nick: account
    JoinTimes joins_;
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
