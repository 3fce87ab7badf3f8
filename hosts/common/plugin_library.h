// Loads the plug-in at run time, as any host does, and calls its Answer.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host_interface/answer.h"
#include "hosts/common/sealed_copy.h"

namespace biocompat::host {

// A one-line message for the user: the library is missing, is no shared
// object this program can load, or has no Answer.
class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The six inputs of one call, in Windows-1251; each is cut to 255 bytes.
// An idle tick has every one empty. Hosts fill command and prefix as an
// IRC program would, though the plug-in reads neither.
struct PluginCall {
    std::string_view text, destination, sender;
    // The kind of event, as the IRC command that brought it: "PRIVMSG" (the
    // console leaves it empty). The plug-in's Fifth.
    std::string_view command;
    // Who sent it: user@host, else the nick (MessageSender, plugin_text.h).
    // Never blank in a message, since the plug-in takes a call with a blank
    // one for an idle tick. The plug-in's Sixth.
    std::string_view user_host;
    // The sender's whole prefix as the line gave it, nick!user@host (the
    // console leaves it empty). The plug-in's Seventh.
    std::string_view prefix;
};

// One call of Answer (PluginLibrary::Call, or a fake in tests).
using AnswerCall = std::function<std::string(const PluginCall&)>;

class PluginLibrary {
public:
    // PATH with a '/' names a file, which is read once and checked, and
    // those bytes are loaded from a sealed copy in memory (see
    // sealed_copy.h), so the file may change while the plug-in runs; a bare
    // name is looked up by the loader, as dlopen does.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(PluginLibrary&& other) noexcept;
    PluginLibrary& operator=(PluginLibrary&&) = delete;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // The plug-in's reply in Windows-1251 without a line end; empty when
    // there is nothing to send.
    std::string Call(const PluginCall& call);
    // An idle tick: every string empty.
    std::string Idle();

private:
    void Unload();

    void* handle_ = nullptr;
    AnswerFunction answer_ = nullptr;
    std::optional<SealedCopy> copy_;
};

// The variable the plug-in reads when it loads: the locale whose date and
// decimal separators it takes instead of its Russian "." and ",".
inline constexpr const char* SeparatorLocaleVariable = "BIOCOMPAT_LOCALE";
// Names that locale for the plug-in loaded after this call (nothing when the
// name is empty, so a locale named in the environment stays).
void UseSeparatorLocale(const std::string& name);
// The checks of the constructor that need no loading, the search for
// Answer in the file's symbol table, and the sealed copy it would load:
// PATH is read once, none of its code is run (its constructors included).
// Throws PluginError as the constructor does.
void CheckPluginWithoutLoading(const std::string& path);

// The plug-in installed beside the running program (../lib/libbiocompat.so),
// or, for a program run from the build tree, the one built with it.
std::string DefaultPluginPath();

}  // namespace biocompat::host
