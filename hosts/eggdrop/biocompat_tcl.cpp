// biocompat as a Tcl extension, for Eggdrop's scripts (biocompat.tcl) and
// any other Tcl program: commands in the ::biocompat namespace that make a
// chat message one Answer call and give back the raw line to send. The
// interpreter's strings are UTF-8; Eggdrop has already decoded the network's
// bytes into them.
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/common/chat_adapter.h"
#include "hosts/common/module_location.h"
#include "hosts/common/plugin_library.h"

namespace {

using biocompat::host::ChatAdapter;

struct Loaded {
    std::string path;
    std::unique_ptr<biocompat::host::PluginLibrary> library;
    std::unique_ptr<ChatAdapter> adapter;
    // The reading's line last given to the script, until Eggdrop reports it
    // sent (biocompat::sent).
    std::string unsent;
};
// One plug-in per process, as the library is loaded once.
Loaded loaded;

int Fail(Tcl_Interp* interp, const std::string& message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), static_cast<int>(message.size())));
    return TCL_ERROR;
}

int Line(Tcl_Interp* interp, const std::string& line)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(line.c_str(), static_cast<int>(line.size())));
    return TCL_OK;
}

// Lines to send, as a Tcl list.
int Lines(Tcl_Interp* interp, const std::vector<biocompat::host::RoutedLine>& lines)
{
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& outgoing : lines) {
        if (outgoing.role == biocompat::host::LineRole::Reading) loaded.unsent = outgoing.line;
        Tcl_ListObjAppendElement(
            interp, list, Tcl_NewStringObj(outgoing.line.c_str(), static_cast<int>(outgoing.line.size())));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

std::string Text(Tcl_Obj* object)
{
    int length = 0;
    const char* text = Tcl_GetStringFromObj(object, &length);
    return {text, static_cast<std::size_t>(length)};
}

void Installed() {}

// biocompat::open ?path?: loads the plug-in (by default the installed one).
int Open(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (objc > 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?path?");
        return TCL_ERROR;
    }
    // Installed in lib/tcltk/biocompat/, two folders below the plug-in.
    std::string path = objc == 2 ? Text(objv[1]) : "";
    if (path.empty())
        path = biocompat::host::InstalledPluginFor(reinterpret_cast<const void*>(&Installed), 2);
    if (loaded.library) {
        if (path == loaded.path) return Line(interp, path);
        return Fail(interp, "the plug-in is already loaded from " + loaded.path);
    }
    try {
        loaded.library = std::make_unique<biocompat::host::PluginLibrary>(path);
    } catch (const biocompat::host::PluginError& error) {
        return Fail(interp, error.what());
    }
    loaded.path = path;
    loaded.adapter = std::make_unique<ChatAdapter>(
        [library = loaded.library.get()](const biocompat::host::PluginCall& call) {
            return library->Call(call);
        },
        // Eggdrop's queues may hold one line and not the next: a reading's
        // next line is given only once the last has gone (biocompat::sent).
        ChatAdapter::Clock::now(), biocompat::host::DriverSettings{.fair = {}, .host_reports_sent = true});
    return Line(interp, path);
}

bool IsOpen(Tcl_Interp* interp)
{
    if (loaded.adapter) return true;
    Fail(interp, "the plug-in is not loaded: call biocompat::open first");
    return false;
}

// Eggdrop is on one network: every line goes there.
const std::string Route = "irc";

bool NoArguments(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (objc == 1) return IsOpen(interp);
    Tcl_WrongNumArgs(interp, 1, objv, "");
    return false;
}

// biocompat::message destination nick user@host text ?account? ?voiced
// in_channel?: the lines to send now, a list: the reply, and a reading's
// first line from the idle call made right after. account: the sender's
// services account, where Eggdrop knows it; voiced: 1 for voice or more in
// a channel shared with the bot; in_channel: how many seconds they have been
// in one (the longest), "before" when there before the bot joined, or empty.
int Message(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (objc != 5 && objc != 6 && objc != 8) {
        Tcl_WrongNumArgs(interp, 1, objv, "destination nick user@host text ?account? ?voiced in_channel?");
        return TCL_ERROR;
    }
    if (!IsOpen(interp)) return TCL_ERROR;
    const std::string destination = Text(objv[1]), nick = Text(objv[2]), user_host = Text(objv[3]),
                      text = Text(objv[4]), account = objc >= 6 ? Text(objv[5]) : std::string();
    const auto now = ChatAdapter::Clock::now();
    int voiced = 0;
    std::optional<ChatAdapter::Clock::time_point> since;
    if (objc == 8) {
        if (Tcl_GetBooleanFromObj(interp, objv[6], &voiced) != TCL_OK) return TCL_ERROR;
        const std::string in_channel = Text(objv[7]);
        if (in_channel == "before") {
            since = ChatAdapter::SinceJoined;
        } else if (!in_channel.empty()) {
            Tcl_WideInt seconds = 0;
            if (Tcl_GetWideIntFromObj(interp, objv[7], &seconds) != TCL_OK) return TCL_ERROR;
            since = now - std::chrono::seconds(std::clamp<Tcl_WideInt>(seconds, 0, 10LL * 365 * 86400));
        }
    }
    return Lines(interp, loaded.adapter->OnMessage({.text = text,
                                                    .destination = destination,
                                                    .nick = nick,
                                                    .user_host = user_host,
                                                    .account = account,
                                                    .trusted = voiced != 0,
                                                    .in_channel_since = since},
                                                   Route, now));
}

// biocompat::network key value: one ISUPPORT token of the network
// (CASEMAPPING, CHANTYPES): how it folds nicks and tells channels.
int Network(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "key value");
        return TCL_ERROR;
    }
    if (!IsOpen(interp)) return TCL_ERROR;
    loaded.adapter->NetworkSays(Route, Text(objv[1]), Text(objv[2]));
    return TCL_OK;
}

// biocompat::sent line: Eggdrop has sent line (from "bind out"): 1 if it was
// the reading's line given last, whose next one may now come a gap later
// (ask biocompat::next_idle again), else 0.
int Sent(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "line");
        return TCL_ERROR;
    }
    if (!IsOpen(interp)) return TCL_ERROR;
    std::string line = Text(objv[1]);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const bool reading = !loaded.unsent.empty() && line == loaded.unsent;
    if (reading) {
        loaded.unsent.clear();
        loaded.adapter->LineSent(ChatAdapter::Clock::now());
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(reading ? 1 : 0));
    return TCL_OK;
}

// biocompat::idle: an idle call, and a waiting request handed over once the
// plug-in is free; the lines to send, a list.
int Idle(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (!NoArguments(interp, objc, objv)) return TCL_ERROR;
    return Lines(interp, loaded.adapter->OnIdle(ChatAdapter::Clock::now()));
}

// biocompat::next_idle: milliseconds until the next idle call is due (0:
// now), or -1 while no answer is on its way.
int NextIdle(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (!NoArguments(interp, objc, objv)) return TCL_ERROR;
    const auto next = loaded.adapter->NextIdle();
    long long wait = -1;
    if (next) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - ChatAdapter::Clock::now());
        wait = std::max<long long>(left.count(), 0);
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(wait));
    return TCL_OK;
}

// biocompat::reading_line: the reading's line given last and not yet
// reported sent, or "".
int ReadingLine(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (!NoArguments(interp, objc, objv)) return TCL_ERROR;
    return Line(interp, loaded.unsent);
}

// biocompat::stop: the script stops (a rehash): the reading going out ends.
int Stop(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (!NoArguments(interp, objc, objv)) return TCL_ERROR;
    loaded.adapter->EndRoute(Route);
    loaded.unsent.clear();
    return TCL_OK;
}

}  // namespace

// What "load biocompat_tcl.so" calls (Tcl takes the name from the file).
extern "C" __attribute__((visibility("default"))) int Biocompat_tcl_Init(Tcl_Interp* interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) return TCL_ERROR;
    if (Tcl_Eval(interp, "namespace eval ::biocompat {}") != TCL_OK) return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "::biocompat::open", Open, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::biocompat::message", Message, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::biocompat::idle", Idle, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::biocompat::next_idle", NextIdle, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::biocompat::stop", Stop, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::biocompat::network", Network, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::biocompat::sent", Sent, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::biocompat::reading_line", ReadingLine, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "biocompat", BIOCOMPAT_VERSION);
}
