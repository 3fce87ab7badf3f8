/*
 * Turns the command line into ConsoleOptions, or into an exit status when the process should stop
 * at once. Names are checked while CLI11 parses, so the options that come back hold only defaults
 * and names that CheckName accepted. CLI11 signals help, version and mistakes by throwing, and the
 * catch clauses turn each of these into a status for main to return.
 */
#include "hosts/console/console_options.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "hosts/common/plugin_library.h"

namespace biocompat::console {
namespace {

constexpr const char* Description =
    "biocompat-console: the biocompat plug-in in a terminal, as in a chat window.\n"
    "Every line you type is a message to the channel; \"/msg TEXT\" sends TEXT to\n"
    "the bot privately. Try: !cp 11.11.1981 12.12.1980";

// The 255 here repeats MaxLineCharacters in input_lines.h and must change with it.
constexpr const char* Footer =
    "Replies are shown as \"[#console] <biocompat> ...\", \"[you] <biocompat> ...\"\n"
    "for a private line and \"-biocompat- ...\" for a notice, with IRC colours on a\n"
    "terminal unless NO_COLOR is set. When the input ends (Ctrl-D, or the end of a\n"
    "pipe), the console waits until the bot has sent its last line, then exits.\n"
    "Ctrl-C ends it at once. A line is cut after 255 characters, as much as the\n"
    "plug-in takes; the rest of a longer line is ignored. When the replies cannot\n"
    "be written (a full disk, a closed pipe), it says so and exits with status 1.";

// The plug-in takes a nick or channel only up to its first byte at or below
// the space, none that begins with ':', and tells a channel from a nick by
// its first character.
std::string CheckName(const std::string& name, bool channel)
{
    if (name.empty()) return "must not be empty";
    if (name[0] == ':') return "must not begin with :";
    // char may be signed: without the cast, the bytes of a UTF-8 name from 0x80 up would be
    // negative, compare below the space and be refused.
    for (const char c : name)
        if (static_cast<unsigned char>(c) <= ' ') return "must not hold spaces or control characters";
    const bool channel_prefix = name[0] == '#' || name[0] == '&';
    // With channel true "#console" passes and "console" fails; with channel false it is the other
    // way round.
    if (channel && !channel_prefix) return "must begin with # or &";
    if (!channel && channel_prefix) return "must not begin with # or &";
    return "";
}

// CLI11 takes a returned text as the error and an empty one as success, which is why CheckName
// returns "" for a good name.
CLI::Validator NameValidator(bool channel)
{
    return CLI::Validator([channel](std::string& name) { return CheckName(name, channel); }, "", "");
}

}  // namespace

std::variant<ConsoleOptions, int> ParseConsoleOptions(int argc, const char* const* argv)
{
    ConsoleOptions options;
    CLI::App app(Description, "biocompat-console");
    app.footer(Footer);
    app.set_version_flag("--version", "biocompat-console " BIOCOMPAT_VERSION);
    // default_str changes only the help text: without --plugin, options.plugin stays empty, and
    // main picks the default path itself.
    app.add_option("--plugin", options.plugin, "The plug-in to load")
        ->type_name("PATH")
        ->default_str(host::DefaultPluginPath());
    app.add_option("--channel", options.identity.channel, "The channel you talk in")
        ->type_name("NAME")
        ->check(NameValidator(true))
        ->capture_default_str();
    app.add_option("--nick", options.identity.nick, "Your nick")
        ->type_name("NAME")
        ->check(NameValidator(false))
        ->capture_default_str();
    app.add_option("--bot-nick", options.identity.bot_nick, "The bot's nick, the target of /msg")
        ->type_name("NAME")
        ->check(NameValidator(false))
        ->capture_default_str();
    app.add_option("--locale", options.locale,
                   "Read dates and write decimals with this locale's separators (default: \".\" and \",\")")
        ->type_name("NAME");
    auto* plain = app.add_flag("--plain", options.plain, "Show replies without colours");
    app.add_flag("--raw", options.raw,
                 "Print each reply as the plug-in wrote it: an IRC line in Windows-1251")
        ->excludes(plain);
    try {
        // The help and version exceptions derive from CLI::ParseError, so their clauses must come
        // before its own; otherwise --help would be reported as a mistake with status 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "biocompat-console: %s\nRun biocompat-console --help for the options.\n",
                     error.what());
        return 2;
    }
    return options;
}

}  // namespace biocompat::console
