// biocompat-console: the plug-in in a terminal, without an IRC server.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <variant>

#include "hosts/common/locale_warning.h"
#include "hosts/common/plugin_library.h"
#include "hosts/console/console_loop.h"
#include "hosts/console/console_options.h"

namespace {

using namespace biocompat;

// --raw wins over everything, NO_COLOR and the terminal check included. Otherwise colours need all
// three: no --plain, NO_COLOR unset or empty, and standard output on a terminal.
console::OutputMode ChooseOutputMode(const console::ConsoleOptions& options)
{
    if (options.raw) return console::OutputMode::Raw;
    const char* no_color = std::getenv("NO_COLOR");
    const bool colours_refused = no_color != nullptr && *no_color != '\0';
    if (options.plain || colours_refused || !isatty(STDOUT_FILENO)) return console::OutputMode::Plain;
    return console::OutputMode::Ansi;
}

}  // namespace

// Parses, loads the plug-in and hands over to RunConsole, whose result becomes the exit status.
// plugin and settings live in this scope because RunConsole takes both by reference.
int main(int argc, char** argv)
{
    // A closed output pipe is a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        auto parsed = console::ParseConsoleOptions(argc, argv);
        // A status here means parsing has already printed the help, the version or the error, so
        // nothing more is written and no plug-in is loaded.
        if (const int* status = std::get_if<int>(&parsed)) return *status;
        const auto& options = std::get<console::ConsoleOptions>(parsed);

        const std::string path = options.plugin.empty() ? host::DefaultPluginPath() : options.plugin;
        host::UseSeparatorLocale(options.locale);
        if (const auto warning = host::SeparatorLocaleWarning())
            std::fprintf(stderr, "biocompat-console: warning: %s\n", warning->c_str());
        host::PluginLibrary plugin(path);
        const console::ConsoleSettings settings{options.identity, ChooseOutputMode(options)};
        // The greeting is for someone typing: piped input skips it, and on stderr it stays out of
        // redirected replies.
        if (isatty(STDIN_FILENO))
            std::fprintf(stderr,
                         "biocompat-console: you are %s in %s. Try: !cp 11.11.1981 12.12.1980\n"
                         "(/msg TEXT talks to %s privately, Ctrl-D ends; %s --help lists the options)\n",
                         options.identity.nick.c_str(), options.identity.channel.c_str(),
                         options.identity.bot_nick.c_str(), argv[0]);
        return console::RunConsole(plugin, settings, STDIN_FILENO, stdout);
    } catch (const host::PluginError& error) {
        // 2 is also the status of a command-line mistake; other exceptions give 1.
        std::fprintf(stderr, "biocompat-console: %s\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "biocompat-console: %s\n", error.what());
        return 1;
    }
}
