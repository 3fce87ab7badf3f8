/*
 * Starts the built console with the caller's arguments and returns the running process, with pipes
 * for input and errors.
 */
#include "console_process.h"

namespace biocompat::testing {

Process StartConsole(const std::vector<std::string>& arguments, ProcessOptions::Output output,
                     const std::vector<std::string>& environment)
{
    std::vector<std::string> argv{BIOCOMPAT_CONSOLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.output = output;
    options.errors = ProcessOptions::Errors::Pipe;
    options.input = true;
    options.environment = environment;
    // These leave the inherited environment; a NO_COLOR=1 passed by the caller still reaches the
    // console.
    options.unset = {"LANG=", "LANGUAGE=", "LC_", "NO_COLOR=", "BIOCOMPAT_LOCALE=", "LOCPATH="};
    return Process(std::move(argv), std::move(options));
}

}  // namespace biocompat::testing
