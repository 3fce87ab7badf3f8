// The built biocompat-console as a child process with real pipes, the way a
// shell runs it: input on a pipe, output on a pipe or a terminal, errors on
// a pipe of their own.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

namespace biocompat::testing {

// The environment is the test's own without its locale variables and
// NO_COLOR, so that the plug-in uses the Russian conventions its texts are
// written for; `environment` adds NAME=VALUE entries.
Process StartConsole(const std::vector<std::string>& arguments,
                     ProcessOptions::Output output = ProcessOptions::Output::Pipe,
                     const std::vector<std::string>& environment = {});

}  // namespace biocompat::testing
