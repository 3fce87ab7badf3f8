// The console's one loop: typed lines become chat events, and the plug-in
// gets idle calls while an answer may be on its way (host::IdleSchedule);
// the rest of the time the console sleeps until something is typed.
#pragma once

#include <cstdio>

#include "hosts/common/plugin_library.h"
#include "hosts/console/chat_view.h"

namespace biocompat::console {

struct ConsoleSettings {
    ChatIdentity identity;
    OutputMode mode = OutputMode::Plain;
};

// Reads lines from input until it ends, then goes on ticking until the
// plug-in has been quiet for more than 3 seconds, so that every queued line
// is out. SIGINT and SIGTERM end it at once; a second SIGINT while it ends
// leaves the process with status 130. A failed write to output ends it
// with an error message and status 1. Returns the exit status.
int RunConsole(host::PluginLibrary& plugin, const ConsoleSettings& settings, int input, std::FILE* output);

}  // namespace biocompat::console
