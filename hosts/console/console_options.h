// The console's command line.
#pragma once

#include <string>
#include <variant>

#include "hosts/console/chat_view.h"

namespace biocompat::console {

struct ConsoleOptions {
    std::string plugin;  // empty: the default plug-in
    std::string locale;  // of the date and decimal separators; empty: the plug-in's own
    ChatIdentity identity;
    bool plain = false;
    bool raw = false;
};

// The options, or the status to exit with at once: after --help or
// --version (0), or after a mistake, which has been reported on stderr (2).
std::variant<ConsoleOptions, int> ParseConsoleOptions(int argc, const char* const* argv);

}  // namespace biocompat::console
