/*
 * Builds the command line from what each Add function registers, then runs the measurement whose
 * subcommand was parsed and passes its result on as the exit status. A measurement that cannot run
 * throws, and main turns that into a message on stderr and status 2.
 */
#include "measure.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace biocompat::bench {

void AddBotOptions(CLI::App& command, std::string& bot_program, std::string& plugin)
{
    command.add_option("bot", bot_program, "the biocompat-bot program")->required()->check(CLI::ExistingFile);
    command.add_option("--plugin", plugin, "the plug-in it loads")->required()->check(CLI::ExistingFile);
}

}  // namespace biocompat::bench

int main(int argc, char** argv)
{
    using namespace biocompat::bench;
    std::string running;  // " name" of the measurement under way
    try {
        CLI::App app(
            "biocompat-measure: the hosts measured against their targets, one measurement a subcommand.",
            "biocompat-measure");
        app.require_subcommand(1);
        const std::vector<Measurement> measurements{
            AddPacing(app),
#ifdef BIOCOMPAT_MEASURE_BOT
            AddSideBySide(app), AddReconnect(app), AddJoinBurst(app), AddFairShare(app), AddLoad(app),
#endif
        };
        // On a bad command line or --help this macro returns from main with CLI11's own exit code,
        // so neither reaches the catch below.
        CLI11_PARSE(app, argc, argv);
        for (const Measurement& measurement : measurements) {
            // A CLI::App tests true once it was parsed.
            if (!*measurement.command) continue;
            running = " " + measurement.command->get_name();
            return measurement.run();
        }
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "biocompat-measure%s: %s\n", running.c_str(), error.what());
        return 2;
    }
}
